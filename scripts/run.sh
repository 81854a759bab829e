#!/usr/bin/env bash
# Builds Mirant and runs it; arguments go to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >&2
exec build/bin/mirant "$@"
