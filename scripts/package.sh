#!/usr/bin/env bash
# Installs the build dependencies that are missing, then builds what ships
# (Release, no tests or benchmarks, Debian's hardening flags) and makes the
# Debian packages with debhelper (debian/):
#   build/package/mirant-nox_<version>_<arch>.deb   the headless relay, the service, the tools
#   build/package/mirant_<version>_<arch>.deb       the operator window (needs mirant-nox)
# and checks them with lintian --pedantic, failing on any error or warning.
# Prints the paths of the two packages, mirant-nox first, as its last lines.
# Install them with `sudo apt install ./build/package/mirant-nox_*.deb` (a
# server) or with both files (a desktop).
#   scripts/package.sh [--version V]   V: the packages' version (tests build a lower one)
set -euo pipefail
cd "$(dirname "$0")/.."
version=""
if [[ ${1:-} == --version ]]; then
  version=$2
else
  # The packages carry the program's own version (the top of CMakeLists.txt).
  program=$(sed -n 's/^project(Mirant VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  packaged=$(dpkg-parsechangelog -S Version)
  [[ $packaged == "$program" ]] || {
    echo "debian/changelog is at $packaged, the program at $program: add a changelog entry" >&2
    exit 1
  }
fi
scripts/install-deps.sh build >&2
dpkg-checkbuilddeps

# ccache, where there is one, keeps a second build short.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
# As dpkg-buildpackage would: one compile job per core.
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
changelog=debian/changelog
if [[ -n $version ]]; then
  # A build of the same tree under another version: a changelog of its own.
  mkdir -p build
  cp debian/changelog build/changelog.saved
  trap 'mv build/changelog.saved debian/changelog' EXIT
  sed -i "1s/([^)]*)/($version)/" debian/changelog
fi
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
mkdir -p build/package
rm -f build/package/mirant{,-nox}_"${version}"_"${arch}".deb
# debhelper's record of what it has done goes, so that every step runs for
# this version; the build folder (build/deb) stays, so nothing is compiled
# again that has not changed. Rules-Requires-Root: no, so no fakeroot.
rm -rf debian/.debhelper debian/debhelper-build-stamp debian/files debian/*.substvars \
       debian/*.debhelper debian/*.debhelper.log debian/mirant debian/mirant-nox debian/tmp
debian/rules build >&2
debian/rules binary >&2
debs=(build/package/mirant-nox_"${version}"_"${arch}".deb build/package/mirant_"${version}"_"${arch}".deb)
echo "== lintian --pedantic" >&2
if ! lintian --pedantic --fail-on error,warning "${debs[@]}" >&2; then
  echo "lintian found errors or warnings" >&2
  exit 1
fi
printf '%s\n' "${debs[@]}"
