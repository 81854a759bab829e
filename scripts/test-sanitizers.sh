#!/usr/bin/env bash
# Builds the core (codec and relay, no Qt) with sanitizers and runs its tests.
#   scripts/test-sanitizers.sh address,undefined
#   scripts/test-sanitizers.sh thread
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=${1:-address,undefined}
dir="build-san-${sanitize//,/-}"
scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRANT_SANITIZE="$sanitize" \
  -DMIRANT_BUILD_APP=OFF -DMIRANT_BUILD_BENCH=OFF
cmake --build "$dir"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$dir" --output-on-failure --timeout 900 -j2 -L core
