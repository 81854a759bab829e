#!/usr/bin/env bash
# Fails when a C++ file git tracks is not formatted as .clang-format says.
#   scripts/check-format.sh          list the files that differ, exit 1 if any
#   scripts/check-format.sh --fix    format them in place
# One clang-format version formats the tree: another major version lays some
# constructs out differently, and the check would then fail on one machine
# and pass on the next.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=clang-format-14
command -v "$clang_format" >/dev/null || scripts/install-deps.sh format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  "$clang_format" "$f" | cmp -s - "$f" || unformatted+=("$f")
done
if ((${#unformatted[@]} > 0)); then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says ($("$clang_format" --version))"
