#!/usr/bin/env bash
# `cmake --install` into a staging folder: the program in its own folder, a
# link on PATH that leads to it, the tools, the unit starting that same
# program, the desktop entry and its icon, the receive buffer setting, the
# rotation of Log.dat.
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
         /usr/share/doc/mirant/docs/siblings.md /usr/lib/sysctl.d/60-mirant.conf \
         /etc/logrotate.d/mirant; do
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
grep -qx "ExecStart=$program_dir/mirant --headless" "$stage$unit_dir/mirant.service" ||
  fail "the unit does not start $program_dir/mirant --headless"
grep -qx "Exec=mirant" "$stage/usr/share/applications/mirant.desktop" ||
  fail "the desktop entry does not start mirant"
grep -qx "Icon=mirant" "$stage/usr/share/applications/mirant.desktop" ||
  fail "the desktop entry names another icon"
# The kernel may grant the 32 MiB receive buffers the program asks for.
grep -qx "net.core.rmem_max = 33554432" "$stage/usr/lib/sysctl.d/60-mirant.conf" ||
  fail "60-mirant.conf does not raise net.core.rmem_max to 32 MiB"
# The rotation of Log.dat names the capture beside the program, rotates by
# renaming (Mirant makes the next file itself) and reads as logrotate wants.
rotation=$stage/etc/logrotate.d/mirant
grep -q "^$program_dir/Log.dat {" "$rotation" || fail "the rotation does not name $program_dir/Log.dat"
grep -qxE "[[:space:]]*copytruncate" "$rotation" && fail "the rotation copies and truncates Log.dat"
grep -qxE "[[:space:]]*nocreate" "$rotation" || fail "the rotation creates Log.dat itself"
if command -v logrotate >/dev/null; then
  said=$(logrotate -d -s "$stage/logrotate.state" "$rotation" 2>&1) || fail "logrotate refuses it: $said"
  if grep -qi "error" <<<"$said"; then fail "logrotate: $said"; fi
fi
echo "installed layout is complete"
