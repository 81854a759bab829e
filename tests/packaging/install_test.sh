#!/usr/bin/env bash
# `cmake --install` into a staging folder: the program in its own folder, a
# link on PATH that leads to it, the tools, the unit starting that same
# program, the desktop entry and its icon.
#   install_test.sh <build dir>
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

fail() { echo "install test: $*"; exit 1; }
program_dir=/opt/mirant
unit_dir=/lib/systemd/system
for f in "$program_dir/mirant" /usr/bin/mirant /usr/bin/mirant-sender /usr/bin/mirant-frames \
         "$unit_dir/mirant.service" /usr/share/applications/mirant.desktop \
         /usr/share/icons/hicolor/scalable/apps/mirant.svg /usr/share/doc/mirant/README.md \
         /usr/share/doc/mirant/docs/siblings.md /usr/share/mirant/prometheus/mirant-rules.yml; do
  [[ -e $stage$f ]] || fail "not installed: $f"
done

# The link is relative, so it leads to the program in the stage as it will
# on the machine; the program started through it finds its own folder.
[[ -L $stage/usr/bin/mirant ]] || fail "/usr/bin/mirant is not a link"
[[ $(readlink -f "$stage/usr/bin/mirant") == "$(readlink -f "$stage$program_dir/mirant")" ]] ||
  fail "/usr/bin/mirant does not lead to $program_dir/mirant"
[[ $("$stage/usr/bin/mirant" --version) == "Mirant v"* ]] || fail "the linked program does not run"
for tool in mirant-sender mirant-frames; do
  "$stage/usr/bin/$tool" --help >/dev/null || fail "$tool --help failed"
done

# The unit and the desktop entry start the installed program.
grep -qx "ExecStart=$program_dir/mirant --headless --metrics 127.0.0.1:9513" "$stage$unit_dir/mirant.service" ||
  fail "the unit does not start $program_dir/mirant --headless"
grep -qx "Exec=mirant" "$stage/usr/share/applications/mirant.desktop" ||
  fail "the desktop entry does not start mirant"
grep -qx "Icon=mirant" "$stage/usr/share/applications/mirant.desktop" ||
  fail "the desktop entry names another icon"
echo "installed layout is complete"
