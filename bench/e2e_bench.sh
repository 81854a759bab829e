#!/usr/bin/env bash
# End-to-end load run: the built relay against two baselines, on loopback
# inside a network (and mount) namespace of its own, in one go, one table.
#
#   sudo bench/e2e_bench.sh [BUILD_DIR]        (default BUILD_DIR: build)
#
# Needs BUILD_DIR/bin/{udp_load,udp_sink,udp_mini_relay}; the relay phases
# also need BUILD_DIR/bin/mirant (override with MIRANT=/path/to/mirant).
# E2E_KEEP=1 keeps the work folder (tool outputs, the relay's log).
# Every phase is bounded in count and time; the whole run takes about two
# minutes.
set -uo pipefail

if [[ $EUID -ne 0 ]]; then
    echo "e2e_bench: needs root (it runs in its own network namespace)" >&2
    exit 2
fi

BUILD_DIR=${1:-build}
BUILD_DIR=$(cd "$BUILD_DIR" 2>/dev/null && pwd) || {
    echo "e2e_bench: no build folder ${1:-build}" >&2
    exit 2
}

# Re-enter in a fresh network namespace, with a private mount namespace so
# that the relay's shared-memory blocks stay out of the host's /dev/shm.
if [[ -z ${MIRANT_E2E_INSIDE:-} ]]; then
    export MIRANT_E2E_INSIDE=1
    exec unshare --net --mount --propagation private -- "$0" "$BUILD_DIR"
fi

ip link set lo up
mount -t tmpfs -o size=16m tmpfs /dev/shm 2>/dev/null || true

BIN=$BUILD_DIR/bin
MIRANT=${MIRANT:-$BIN/mirant}
for tool in udp_load udp_sink udp_mini_relay; do
    if [[ ! -x $BIN/$tool ]]; then
        echo "e2e_bench: $BIN/$tool missing; build first (cmake --build $BUILD_DIR)" >&2
        exit 2
    fi
done

WORK=$(mktemp -d /tmp/mirant-e2e.XXXXXX)
# The relay's instance lock and control socket (and those its --send asks)
# in the run's own folder, away from any relay of the host.
export MIRANT_RUNTIME_DIR=$WORK/control
mkdir -m 700 "$MIRANT_RUNTIME_DIR"
PIDS=()   # children still running: the only processes cleanup may signal
MPID=""   # the relay process itself
TPID=""   # its time-bound wrapper

cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    if [[ -n ${E2E_KEEP:-} ]]; then
        echo "work folder kept: $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$(readlink -f "$0")")/bench_common.sh"

# --- kernel receive buffer limit --------------------------------------------
raise_rmem_max "; the tools use SO_RCVBUFFORCE"

# --- helpers -----------------------------------------------------------------
ROWS=()
row() { ROWS+=("$(printf '%-22s %-20s %9s %9s %8s %11s %9s %9s %8s  %s' "$@")"); }


# One measured run: a sink, then the generator, then the figures.
#   phase PATH TEST SINK_PORT SINK_MODE PACKETS COUNT SECONDS LOAD_PORT [udp_load args...]
# PACKETS: packet groups every frame must have (0: not checked).
# SECONDS: the generator's time bound; the sink stops 1.5 s after the last
# datagram, and never later than SECONDS + 10 s.
phase() {
    local path=$1 test=$2 sinkport=$3 mode=$4 packets=$5 count=$6 seconds=$7 loadport=$8
    shift 8
    local sink_out=$WORK/sink.$sinkport.out load_out=$WORK/load.out
    rm -f "$WORK/ready" "$sink_out" "$load_out"
    timeout -k 2 $((seconds + 15)) "$BIN/udp_sink" -p "$sinkport" -m "$mode" --packets "$packets" \
        --expect "$count" --wait-ms 4000 --idle-ms 1500 -t $((seconds + 10)) \
        --ready-file "$WORK/ready" >"$sink_out" 2>>"$WORK/tools.err" &
    local sp=$!
    PIDS+=("$sp")
    if ! wait_file "$WORK/ready" 5; then
        row "$path" "$test" - - - - - - - "sink did not start"
        return
    fi
    local drops_before
    drops_before=$(udp_drops "$loadport")
    timeout -k 2 $((seconds + 5)) "$BIN/udp_load" -p "$loadport" -n "$count" -t "$seconds" "$@" \
        >"$load_out" 2>>"$WORK/tools.err"
    wait "$sp"
    forget "$sp"
    local drops=$(($(udp_drops "$loadport") - drops_before))

    local sent unique rate p50 p99 malformed sinkdrops
    sent=$(kv sent "$load_out")
    unique=$(kv unique "$sink_out")
    rate=$(kv rate "$sink_out")
    p50=$(kv p50_us "$sink_out")
    p99=$(kv p99_us "$sink_out")
    malformed=$(kv malformed "$sink_out")
    sinkdrops=$(kv sink_drops "$sink_out")
    if [[ -z $sent || -z $unique ]]; then
        row "$path" "$test" "${sent:--}" - - - - - - "tool failed (see E2E_KEEP=1 logs)"
        return
    fi
    local loss note=""
    loss=$(awk -v s="$sent" -v u="$unique" 'BEGIN { printf "%.3f", (s > 0) ? 100 * (s - u) / s : 0 }')
    [[ $unique == 0 ]] && rate=0 && p50=- && p99=-
    # Under a flood the figure is the sink's queueing time, not the relay's
    # latency: show latency for paced runs only.
    [[ " $* " == *" -r "* ]] || { p50=- && p99=-; }
    [[ $p50 == -1.0 ]] && p50=-
    [[ $p99 == -1.0 ]] && p99=-
    ((${malformed:-0} > 0)) && note+="malformed=$malformed "
    ((${sinkdrops:-0} > 0)) && note+="sink-drops=$sinkdrops "
    [[ $(kv timed_out "$load_out") == 1 ]] && note+="send-time-bound "
    [[ -n ${CHECK_ZERO_LOSS:-} ]] && { [[ $unique == "$sent" ]] && note+="0-loss PASS " || note+="0-loss FAIL "; }
    row "$path" "$test" "$sent" "$unique" "$loss" "$rate" "$p50" "$p99" "$drops" "$note"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo -; }

MIRANT_RUNS=0
MIRANT_LOG=""
start_mirant() {
    MPID=""
    MIRANT_RUNS=$((MIRANT_RUNS + 1))
    MIRANT_LOG=$WORK/mirant.$MIRANT_RUNS.log
    [[ -x $MIRANT ]] || return 1
    rm -rf "$WORK/relay"
    mkdir -p "$WORK/relay"
    cp "$MIRANT" "$WORK/relay/mirant"
    # Skeleton forwarding off (0.0.0.0), so the peer copy does not share the
    # loopback with the measured traffic.
    printf '[CONTENTS]\nSVRIP=127.0.0.1\n[OTHERSVR]\nSVRIP=0.0.0.0\n[MSGSVR]\nSVRIP=127.0.0.1\n' \
        >"$WORK/relay/VortanSvr.ini"
    (cd "$WORK/relay" && exec timeout -k 2 280 ./mirant --headless --no-skip) \
        >"$MIRANT_LOG" 2>&1 &
    TPID=$!
    PIDS+=("$TPID")
    local i
    for ((i = 0; i < 20; i++)); do
        MPID=$(pgrep -P "$TPID" | head -1)
        [[ -n $MPID ]] && break
        sleep 0.05
    done
    [[ -n $MPID ]] && PIDS+=("$MPID")
    for ((i = 0; i < 100; i++)); do
        mirant_alive || return 1
        udp_bound 7500 && udp_bound 7502 && { sleep 0.2; return 0; }
        sleep 0.1
    done
    return 1
}

stop_mirant() {
    [[ -n $TPID ]] || return 0
    [[ -n $MPID ]] && kill -TERM "$MPID" 2>/dev/null
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$TPID" 2>/dev/null || break
        sleep 0.1
    done
    # Still running after 5 s: end the relay itself; its wrapper follows.
    [[ -n $MPID ]] && kill -0 "$MPID" 2>/dev/null && kill -KILL "$MPID" 2>/dev/null
    wait "$TPID" 2>/dev/null
    forget "$TPID"
    [[ -n $MPID ]] && forget "$MPID"
    MPID=""
    TPID=""
}

START_TIME=$SECONDS
RAW=(--size 310)

# --- direct: generator straight to the sink ------------------------------------
phase "direct (baseline)" "flood" 9001 raw 0 1000000 5 9001 "${RAW[@]}"
phase "direct (baseline)" "paced 100k/s" 9001 raw 0 300000 5 9001 "${RAW[@]}" -r 100000
phase "direct (baseline)" "latency @10k/s" 9001 raw 0 20000 5 9001 "${RAW[@]}" -r 10000

# --- minimal batch relay: recvmmsg -> sendmmsg ---------------------------------
relay_pid=""
start_mini() { # extra args
    rm -f "$WORK/mini.ready"
    timeout -k 2 120 "$BIN/udp_mini_relay" -l 9002 --to 9003 --ready-file "$WORK/mini.ready" -t 110 "$@" \
        >"$WORK/mini.out" 2>>"$WORK/tools.err" &
    relay_pid=$!
    PIDS+=("$relay_pid")
    wait_file "$WORK/mini.ready" 5
}
stop_mini() {
    kill -TERM "$relay_pid" 2>/dev/null
    wait "$relay_pid" 2>/dev/null
    forget "$relay_pid"
}

start_mini
phase "mini relay (baseline)" "flood" 9003 raw 0 1000000 5 9002 "${RAW[@]}"
phase "mini relay (baseline)" "paced 100k/s" 9003 raw 0 300000 5 9002 "${RAW[@]}" -r 100000
phase "mini relay (baseline)" "latency @10k/s" 9003 raw 0 20000 5 9002 "${RAW[@]}" -r 10000
stop_mini
start_mini --frames
phase "mini relay + codec" "skel-1 flood" 9003 frame 1 300000 5 9002 --skeleton 1
phase "mini relay + codec" "skel-8 flood" 9003 frame 8 100000 5 9002 --skeleton 8
CHECK_ZERO_LOSS=1 phase "mini relay + codec" "skel-8 @10k/s" 9003 frame 8 20000 5 9002 --skeleton 8 -r 10000
stop_mini

# --- the relay -----------------------------------------------------------------
MIRANT_NOTE=""
if [[ ! -x $MIRANT ]]; then
    MIRANT_NOTE="not built ($MIRANT)"
elif ! start_mirant; then
    if mirant_alive; then
        MIRANT_NOTE="did not listen on UDP 7500 and 7502 within 10 s"
    else
        MIRANT_NOTE="ended before listening on UDP 7500 and 7502"
    fi
    MIRANT_NOTE+="; its last output: $(tail -n 3 "$MIRANT_LOG" 2>/dev/null | tr '\n' ' ')"
    stop_mirant
fi

mirant_phase() {
    if ! mirant_alive; then
        row "$1" "$2" - - - - - - - "mirant not running${MIRANT_NOTE:+ (see below)}"
        return
    fi
    phase "$@"
}

RSS_ROWS=()
if mirant_alive; then RSS_ROWS+=("idle after start: VmRSS $(rss_kb "$MPID") kB"); fi
mirant_phase "mirant raw 7502->8091" "latency @10k/s" 8091 raw 0 20000 5 7502 "${RAW[@]}" -r 10000
mirant_phase "mirant raw 7502->8091" "flood" 8091 raw 0 1000000 5 7502 "${RAW[@]}"
mirant_phase "mirant raw 7502->8091" "paced 100k/s" 8091 raw 0 300000 5 7502 "${RAW[@]}" -r 100000
mirant_phase "mirant skel 7500->8090" "skel-1 flood" 8090 frame 1 300000 5 7500 --skeleton 1
mirant_phase "mirant skel 7500->8090" "skel-1 @10k/s" 8090 frame 1 20000 5 7500 --skeleton 1 -r 10000
mirant_phase "mirant skel 7500->8090" "skel-8 flood" 8090 frame 8 100000 5 7500 --skeleton 8
CHECK_ZERO_LOSS=1 mirant_phase "mirant skel 7500->8090" "skel-8 @10k/s" 8090 frame 8 20000 5 7500 --skeleton 8 -r 10000
if mirant_alive; then RSS_ROWS+=("after the runs above: VmRSS $(rss_kb "$MPID") kB, VmHWM $(hwm_kb "$MPID") kB"); fi
stop_mirant

# --- memory: a fresh relay, 10,000 then 1,000,000 skeleton datagrams -----------
if [[ -z $MIRANT_NOTE ]] && start_mirant; then
    RSS_ROWS+=("fresh relay, idle: VmRSS $(rss_kb "$MPID") kB")
    phase "mirant memory" "10k skel-1 @10k/s" 8090 frame 1 10000 5 7500 --skeleton 1 -r 10000 --seed 5
    RSS_ROWS+=("after 10,000 datagrams: VmRSS $(rss_kb "$MPID") kB")
    phase "mirant memory" "990k skel-1 flood" 8090 frame 1 990000 10 7500 --skeleton 1 --seed 6
    RSS_ROWS+=("after 1,000,000 datagrams: VmRSS $(rss_kb "$MPID") kB, VmHWM $(hwm_kb "$MPID") kB")
    mirant_alive || RSS_ROWS+=("mirant exited during the memory run")
    stop_mirant
else
    RSS_ROWS+=("not measured: mirant did not start")
fi

# --- report --------------------------------------------------------------------
echo
echo "Mirant end-to-end load run ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r))"
echo "relay under test (\"mirant\" rows): $MIRANT"
echo "$RMEM_NOTE; raw datagrams 310 bytes; skel-N = N-packet skeleton datagrams, --no-skip"
echo
printf '%-22s %-20s %9s %9s %8s %11s %9s %9s %8s  %s\n' \
    path test sent delivered "loss %" "deliv./s" "p50 us" "p99 us" in-drops note
for r in "${ROWS[@]}"; do echo "$r"; done
[[ -n $MIRANT_NOTE ]] && echo "mirant: $MIRANT_NOTE"
echo
echo "Relay memory (/proc/PID/status):"
for r in "${RSS_ROWS[@]}"; do echo "  $r"; done
echo
echo "in-drops: overflow drops of the receiving socket on the generator's target port"
echo "(the relay's input, or the sink's for direct). Latency: send stamp to sink receive."
echo "Total time: $((SECONDS - START_TIME)) s"
