#!/usr/bin/env bash
# Builds the .deb, installs it on this machine and checks the installed copy:
# the files are where they belong, the unit is well formed, and the installed
# program starts headless and relays (mirant-sender feeds it, mirant-frames
# --check checks every frame, mirant --status reports the count). The
# package is purged at the end. Installs a package system-wide: meant for CI
# and throw-away machines (root, or a user with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(scripts/package.sh | tail -1)
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi

echo "== installing $deb"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "./$deb"
trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -q mirant >/dev/null || true' EXIT

for f in /usr/bin/mirant /usr/bin/mirant-sender /usr/bin/mirant-frames /etc/mirant/VortanSvr.ini \
         /var/lib/mirant /lib/systemd/system/mirant.service /usr/share/applications/mirant.desktop \
         /usr/share/icons/hicolor/scalable/apps/mirant.svg; do
  [[ -e $f ]] || { echo "missing after install: $f"; exit 1; }
done
if command -v systemd-analyze >/dev/null; then
  # verify exits 0 on unknown keys; anything it says about the unit is a fault.
  said=$(systemd-analyze verify /lib/systemd/system/mirant.service 2>&1 | grep mirant.service || true)
  [[ -z $said ]] || { echo "$said"; exit 1; }
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/mirant.desktop
fi

echo "== the installed program relays"
# In namespaces of its own (network, mounts, processes), so nothing on this
# machine's ports or in its /dev/shm is touched.
$sudo unshare -n -m -p -f --mount-proc bash "$PWD/scripts/package-check-relay.sh"
echo "== package test passed"
