#!/bin/sh
# Checks the systemd unit with systemd-analyze verify: no error and no
# warning (an unknown or misspelt setting is only a warning to systemd); and
# that the service keeps no capability and cannot write its own program.
# verify wants the program to exist, so a copy of the unit starts the built
# one instead of /opt/mirant/mirant. Exits 77 (skipped) without systemd-analyze.
#
#   verify_unit.sh packaging/mirant.service build/bin/mirant
set -u
unit=$1
program=$(realpath "$2")
# The service keeps no capability, and cannot rewrite its own program.
if ! grep -qx "CapabilityBoundingSet=" "$unit" || grep -v "^#" "$unit" | grep -q "CAP_"; then
    echo "the unit grants capabilities"
    exit 1
fi
if ! grep -qx "ReadOnlyPaths=/opt/mirant/mirant" "$unit"; then
    echo "the unit lets the service write /opt/mirant/mirant"
    exit 1
fi
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: no systemd-analyze"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
copy=$folder/mirant.service
sed "s|^ExecStart=/opt/mirant/mirant |ExecStart=$program |" "$unit" >"$copy"
if ! grep -q "^ExecStart=$program --headless\$" "$copy"; then
    echo "the unit does not start /opt/mirant/mirant --headless"
    exit 1
fi
output=$(systemd-analyze verify "$copy" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
    echo "systemd-analyze verify (exit $status):"
    echo "$output"
    exit 1
fi
echo "verified: $unit"
