#!/bin/sh
# Checks the systemd unit with systemd-analyze verify: no error and no
# warning (an unknown or misspelt setting is only a warning to systemd); and
# that the service keeps no capability; and its sandbox with systemd-analyze
# security: an exposure of at most 3.0.
# verify wants the program to exist, so a copy of the unit starts the built
# one instead of /usr/bin/mirant-nox. Exits 77 (skipped) without systemd-analyze.
#
# verify also looks up the manual pages the unit names (Documentation=man:):
# the built ones, in the folder given third.
#
#   verify_unit.sh packaging/mirant.service build/bin/mirant-nox build/packaging/man
set -u
unit=$1
program=$(realpath "$2")
# The service keeps no capability (/usr, its program included, is read-only).
if ! grep -qx "CapabilityBoundingSet=" "$unit" || grep -v "^#" "$unit" | grep -q "CAP_"; then
    echo "the unit grants capabilities"
    exit 1
fi
export MANPATH="$3"
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: no systemd-analyze"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
copy=$folder/mirant.service
sed "s|^ExecStart=/usr/bin/mirant-nox |ExecStart=$program |" "$unit" >"$copy"
if ! grep -q "^ExecStart=$program --headless " "$copy"; then
    echo "the unit does not start /usr/bin/mirant-nox --headless"
    exit 1
fi
output=$(systemd-analyze verify "$copy" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "systemd-analyze verify (exit $status):"
    echo "$output"
    exit 1
fi
# The sandbox's exposure as systemd rates it (0 to 10): at most 3.0.
if ! exposure=$(systemd-analyze security --offline=true --threshold=30 "$copy" 2>&1); then
    echo "systemd-analyze security rates the unit above 3.0:"
    echo "$exposure" | grep -E "✗|Overall"
    exit 1
fi
echo "$exposure" | tail -1
echo "verified: $unit"
