#!/usr/bin/env bash
# Installs the Debian packages Mirant needs. Installs only what is missing,
# so it is cheap to run again.
#   scripts/install-deps.sh          build, test and run (a developer's machine)
#   scripts/install-deps.sh build    what the package build needs (scripts/package.sh)
#   scripts/install-deps.sh run      what the installed programs need
#   scripts/install-deps.sh test     build and test (the same as no argument)
#   scripts/install-deps.sh fuzz     build and test, and clang with libFuzzer (scripts/fuzz.sh)
#   scripts/install-deps.sh format   clang-format alone, the version scripts/check-format.sh runs
set -euo pipefail

# What the installed programs load; apt works this out from the packages too.
run=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6xml6 qt6-qpa-plugins libglib2.0-0 libmicrohttpd12
  fonts-nanum)
# What the packages are built with (debian/control's Build-Depends, and the
# tools that run the build and check the packages).
build=(
  g++ cmake ninja-build pkgconf
  libcli11-dev libinih-dev libmicrohttpd-dev qt6-base-dev libgl-dev libglib2.0-dev
  scdoc debhelper dpkg-dev lintian
)
# The tests, the benchmarks and the checks of the tree on top of that.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-nanum xvfb trayer xdotool openbox x11-utils
  iproute2 python3 desktop-file-utils logrotate prometheus
)

case ${1:-test} in
  run) packages=("${run[@]}") ;;
  build) packages=("${build[@]}") ;;
  test) packages=("${build[@]}" "${test[@]}") ;;
  fuzz) packages=("${build[@]}" "${test[@]}" clang libclang-rt-dev) ;;
  format) packages=(clang-format-14) ;;
  *) echo "usage: $0 [run|build|test|fuzz|format]" >&2; exit 2 ;;
esac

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
