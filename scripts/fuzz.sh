#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs each for a bounded time.
#   scripts/fuzz.sh                 3 seconds per target (what CI runs)
#   scripts/fuzz.sh 600             10 minutes per target
#   scripts/fuzz.sh 60 fuzz_echo_lines fuzz_raw_relay    only these
# Each target runs on its corpus in build-fuzz/corpus/<target>/, which starts
# as a copy of the seeds in fuzz/corpus/<target>/ and keeps what the runs
# add; the repository's seeds are never written. A crash, leak, timeout or
# out-of-memory leaves its input in build-fuzz/artifacts/<target>/ and makes
# the script exit non-zero once every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2
  exit 2
fi

scripts/install-deps.sh fuzz
dir=$PWD/build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DMIRANT_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DMIRANT_BUILD_TESTS=OFF -DMIRANT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target mirant_fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Longest input per target: a datagram handler gets its setup byte and up to
# one receive buffer (8192 bytes); the echo gets enough for a line past the
# longest allowed.
declare -A max_len=(
  [fuzz_skeleton_ingress]=8193 [fuzz_peer_ingress]=8193 [fuzz_raw_relay]=8193
  [fuzz_str_message_relay]=8193 [fuzz_msg_relay]=8193 [fuzz_echo_lines]=20000
  [fuzz_control_request]=256 [fuzz_text_block]=1024
  [fuzz_server_config]=4096 [fuzz_calibration_import]=4096
)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t"
  artifacts="$dir/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  if [[ -d fuzz/corpus/$t ]]; then cp -r fuzz/corpus/"$t"/. "$corpus"/; fi
  echo "== $t (${seconds}s)"
  if ! "$dir/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$t]:-4096}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" >"$dir/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$dir/$t.log"
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$dir/$t.log" || true
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]} (inputs in $dir/artifacts/)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, nothing found"
