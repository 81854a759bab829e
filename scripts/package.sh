#!/usr/bin/env bash
# Installs what is missing, builds (stripped in the package), and makes the Debian package
# build/package/mirant_<version>_<arch>.deb (install it with
# `sudo apt install ./build/package/mirant_*.deb`). The prefix is /usr, so the
# program knows the package's folders (/etc/mirant, /var/lib/mirant).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr
(cd build && cpack -G DEB)
ls build/package/mirant_*.deb
