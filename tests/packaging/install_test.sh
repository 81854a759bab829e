#!/usr/bin/env bash
# `cmake --install` into a staging folder, with the prefix the build was
# configured with (/usr for the package, /usr/local by default): the programs
# on PATH, VortanSvr.ini with its comments in <etc>/mirant, the data folder
# <var>/lib/mirant, the unit, the desktop entry and its icon, the receive
# buffer setting, the rotation of Log.dat. The installed
# program's defaults are those folders. Nothing goes to /opt.
#   install_test.sh <build dir>
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null

fail() { echo "install test: $*"; exit 1; }
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
if [[ $prefix == /usr ]]; then etc=/etc var=/var; else etc=$prefix/etc var=$prefix/var; fi
bin=$prefix/bin
unit_dir=/lib/systemd/system
for f in "$bin/mirant" "$bin/mirant-nox" "$bin/mirant-sender" "$bin/mirant-frames" "$etc/mirant/VortanSvr.ini" \
         "$unit_dir/mirant.service" "$prefix/share/applications/mirant.desktop" \
         "$prefix/share/icons/hicolor/scalable/apps/mirant.svg" "$prefix/share/doc/mirant/README.md" \
         "$prefix/share/doc/mirant/docs/siblings.md" /usr/lib/sysctl.d/60-mirant.conf \
         "$etc/logrotate.d/mirant" "$prefix/share/mirant/prometheus/mirant-rules.yml"; do
  [[ -e $stage$f ]] || fail "not installed: $f"
done
[[ -d $stage$var/lib/mirant ]] || fail "no data folder $var/lib/mirant"
[[ ! -e $stage/opt ]] || fail "something was installed under /opt"
[[ ! -L $stage$bin/mirant ]] || fail "$bin/mirant is a link, not the program"
[[ $("$stage$bin/mirant" --version) == "Mirant v"* ]] || fail "the program does not run"
for tool in mirant-sender mirant-frames; do
  "$stage$bin/$tool" --help >/dev/null || fail "$tool --help failed"
done
# The installed program's defaults (its --help) are the installed folders.
help=$("$stage$bin/mirant" --help)
grep -q "installed program $var/lib/mirant)" <<<"$help" || fail "the installed default folder is not $var/lib/mirant"
grep -q "installed program: $etc/mirant/VortanSvr.ini)" <<<"$help" ||
  fail "the installed default configuration is not $etc/mirant/VortanSvr.ini"

# The shipped configuration is what the program reads: comments and all
# three addresses, with nothing the reader would report.
ini=$stage$etc/mirant/VortanSvr.ini
grep -q '^;' "$ini" || fail "VortanSvr.ini carries no comments"
for section in CONTENTS OTHERSVR MSGSVR; do
  grep -qx "\[$section\]" "$ini" || fail "VortanSvr.ini has no [$section]"
done

# The unit and the desktop entry start the installed program; the unit names
# the package's folders (prefix /usr).
unit=$stage$unit_dir/mirant.service
grep -qx "ExecStart=/usr/bin/mirant-nox --headless --folder /var/lib/mirant --config /etc/mirant/VortanSvr.ini --metrics 127.0.0.1:9513" "$unit" ||
  fail "the unit does not start /usr/bin/mirant-nox --headless with the package's folders"
grep -qx "Exec=mirant" "$stage$prefix/share/applications/mirant.desktop" ||
  fail "the desktop entry does not start mirant"
grep -qx "Icon=mirant" "$stage$prefix/share/applications/mirant.desktop" ||
  fail "the desktop entry names another icon"
# The kernel may grant the 32 MiB receive buffers the program asks for.
grep -qx "net.core.rmem_max = 33554432" "$stage/usr/lib/sysctl.d/60-mirant.conf" ||
  fail "60-mirant.conf does not raise net.core.rmem_max to 32 MiB"
# The rotation of Log.dat names the capture in the data folder, rotates by
# renaming (Mirant makes the next file itself) and reads as logrotate wants.
rotation=$stage$etc/logrotate.d/mirant
grep -q "^$var/lib/mirant/Log.dat {" "$rotation" || fail "the rotation does not name $var/lib/mirant/Log.dat"
grep -qxE "[[:space:]]*copytruncate" "$rotation" && fail "the rotation copies and truncates Log.dat"
grep -qxE "[[:space:]]*nocreate" "$rotation" || fail "the rotation creates Log.dat itself"
if command -v logrotate >/dev/null; then
  said=$(logrotate -d -s "$stage/logrotate.state" "$rotation" 2>&1) || fail "logrotate refuses it: $said"
  if grep -qi "error" <<<"$said"; then fail "logrotate: $said"; fi
fi
echo "installed layout is complete"
