#!/bin/sh
# Checks the systemd unit with systemd-analyze verify: no error and no
# warning (an unknown or misspelt setting is only a warning to systemd).
# verify wants the program to exist, so a copy of the unit starts the built
# one instead of /opt/mirant/mirant. Exits 77 (skipped) without systemd-analyze.
#
#   verify_unit.sh packaging/mirant.service build/bin/mirant
set -u
unit=$1
program=$(realpath "$2")
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: no systemd-analyze"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
copy=$folder/mirant.service
sed "s|^ExecStart=/opt/mirant/mirant |ExecStart=$program |" "$unit" >"$copy"
if ! grep -q "^ExecStart=$program --headless --metrics 127.0.0.1:9513\$" "$copy"; then
    echo "the unit does not start /opt/mirant/mirant --headless --metrics 127.0.0.1:9513"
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
