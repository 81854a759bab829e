#!/usr/bin/env bash
# Installs the Debian packages Mirant needs to build, test and run. Installs
# only what is missing, so it is cheap to run again.
#   scripts/install-deps.sh          build, test and run
#   scripts/install-deps.sh fuzz     the same, and clang with libFuzzer (scripts/fuzz.sh)
#   scripts/install-deps.sh format   the same, and clang-format (scripts/check-format.sh)
set -euo pipefail

packages=(
  g++ cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libinih-dev libmicrohttpd-dev
  qt6-base-dev libgl-dev libglib2.0-dev pkgconf
  fonts-nanum
  xvfb trayer xdotool
  iproute2 python3
  dpkg-dev desktop-file-utils
  prometheus
)
if [[ ${1:-} == fuzz ]]; then
  packages+=(clang libclang-rt-dev)
elif [[ ${1:-} == format ]]; then
  packages+=(clang-format)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
