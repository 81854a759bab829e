#!/usr/bin/env bash
# Builds the packages (scripts/package.sh: lintian --pedantic must find no
# error and no warning), and a second pair from the same tree under a lower
# version, then goes through their life on this machine as an installer
# would (scripts/package-lifecycle.sh): install the lower version, edit the
# configuration, upgrade, check that the installed headless program relays,
# remove, purge. systemd need not run: a stand-in records what the
# maintainer scripts ask of it. Installs packages system-wide: meant for CI
# and throw-away machines (root, or a user with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

echo "== the packages under a lower version, to upgrade from"
mapfile -t old < <(scripts/package.sh --version 1.7.0.13 | tail -2)
echo "== the packages"
mapfile -t new < <(scripts/package.sh | tail -2)
ls -l "${old[@]}" "${new[@]}"

trap '$sudo dpkg --purge mirant mirant-nox >/dev/null 2>&1 || true' EXIT
# A mount namespace of its own, so that the stand-in's /run/systemd/system
# (which tells the maintainer scripts that systemd runs) is seen by nobody
# else.
$sudo unshare -m bash "$PWD/scripts/package-lifecycle.sh" "${old[@]/#/$PWD/}" "${new[@]/#/$PWD/}"
echo "== package test passed"
