#!/usr/bin/env bash
# Builds with sanitizers and runs the tests.
#   scripts/test-sanitizers.sh address,undefined   the core (codec and relay, no Qt)
#   scripts/test-sanitizers.sh thread              the core, and the console, host
#                                                  and app tests around it
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=${1:-address,undefined}
dir="build-san-${sanitize//,/-}"
# The threads meet Qt in the console, the control channel and the form, so
# ThreadSanitizer builds the program too; the other sanitizers keep to the core.
if [[ $sanitize == *thread* ]]; then
  app=ON labels='core|app'
else
  app=OFF labels=core
fi
scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIRANT_SANITIZE="$sanitize" \
  -DMIRANT_BUILD_APP="$app" -DMIRANT_BUILD_BENCH=OFF
cmake --build "$dir"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt and GLib are not instrumented: what they do inside their own calls
# (copies, frees, their threads' waits) is not checked, so that their
# internals raise no reports; every access of our own code still is.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
ctest --test-dir "$dir" --output-on-failure --timeout 900 -j2 -L "$labels"
