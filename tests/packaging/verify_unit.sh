#!/bin/sh
# Checks the systemd unit with systemd-analyze verify: no error and no
# warning (an unknown or misspelt setting is only a warning to systemd).
# verify wants the program to exist, so a copy of the unit starts the built
# one instead of /usr/bin/mirant-nox. Exits 77 (skipped) without systemd-analyze.
#
#   verify_unit.sh packaging/mirant.service build/bin/mirant-nox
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
echo "verified: $unit"
