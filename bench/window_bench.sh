#!/usr/bin/env bash
# Does the operator window keep up? The program under a steady skeleton load
# three times: with its window (on a private Xvfb display) showing the packet
# grid and the skeleton preview, headless, and with the window but both views
# off; meanwhile control requests measure how quickly its UI thread answers.
# Everything runs on loopback inside a network (and mount) namespace of its
# own; one table at the end.
#
#   sudo bench/window_bench.sh [BUILD_DIR]     (default BUILD_DIR: build)
#
# Needs BUILD_DIR/bin/{mirant,udp_load,udp_sink} and Xvfb (without it the
# window phases are skipped); python3 for the direct socket round trip
# (without it those rows stay empty). MIRANT=/path/to/mirant runs another
# binary; WINDOW_KEEP=1 keeps the work folder (tool outputs, the program's
# logs, every sample); WINDOW_PERF=1 also samples the UI thread with perf for
# 5 s of the first phase and prints where its time goes. WINDOW_RATE
# (datagrams/s, default 10000) and WINDOW_SECONDS (1..60, default 15) set
# the load. Every loop is bounded in count and time; the whole run takes
# about a minute.
set -uo pipefail

if [[ $EUID -ne 0 ]]; then
    echo "window_bench: needs root (it runs in its own network namespace)" >&2
    exit 2
fi

BUILD_DIR=${1:-build}
BUILD_DIR=$(cd "$BUILD_DIR" 2>/dev/null && pwd) || {
    echo "window_bench: no build folder ${1:-build}" >&2
    exit 2
}

# Re-enter in a fresh network namespace: the relay's ports and the X server's
# abstract socket belong to the network namespace, so program, display and
# tools must share this one. The private mount
# namespace keeps shared memory and the X socket folder off the host.
if [[ -z ${MIRANT_WINDOW_INSIDE:-} ]]; then
    export MIRANT_WINDOW_INSIDE=1
    exec unshare --net --mount --propagation private -- "$0" "$BUILD_DIR"
fi

ip link set lo up
mount -t tmpfs -o size=16m tmpfs /dev/shm 2>/dev/null || true
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777,size=1m tmpfs /tmp/.X11-unix 2>/dev/null || true

BIN=$BUILD_DIR/bin
MIRANT=${MIRANT:-$BIN/mirant}
for tool in udp_load udp_sink; do
    if [[ ! -x $BIN/$tool ]]; then
        echo "window_bench: $BIN/$tool missing; build first (cmake --build $BUILD_DIR)" >&2
        exit 2
    fi
done
if [[ ! -x $MIRANT ]]; then
    echo "window_bench: $MIRANT missing; build first (cmake --build $BUILD_DIR)" >&2
    exit 2
fi

RATE=${WINDOW_RATE:-10000}
LOAD_SECONDS=${WINDOW_SECONDS:-15}
if ! [[ $RATE =~ ^[0-9]+$ && $LOAD_SECONDS =~ ^[0-9]+$ ]] || ((RATE < 1 || LOAD_SECONDS < 1 || LOAD_SECONDS > 60)); then
    echo "window_bench: WINDOW_RATE must be a whole number >= 1, WINDOW_SECONDS 1..60" >&2
    exit 2
fi
COUNT=$((RATE * LOAD_SECONDS))
PACKETS=8
PROBE_MS=200   # period of the UI round-trip probe

WORK=$(mktemp -d /tmp/mirant-window.XXXXXX)
# The relay's instance lock and control socket (and those its --send asks)
# in the run's own folder, away from any relay of the host.
export MIRANT_RUNTIME_DIR=$WORK/control
mkdir -m 700 "$MIRANT_RUNTIME_DIR"
PIDS=()   # children still running: the only processes cleanup may signal
MPID=""   # the program itself
TPID=""   # its time-bound wrapper
XPID=""   # Xvfb
STOP=$WORK/stop   # tells the sampling loops to end

cleanup() {
    local pid
    touch "$STOP"
    [[ -n $PROBE_CHILD ]] && kill -TERM "$PROBE_CHILD" 2>/dev/null
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [[ -n ${WINDOW_KEEP:-} ]]; then
        echo "work folder kept: $WORK" >&2
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$(readlink -f "$0")")/bench_common.sh"

# --- kernel receive buffer limit --------------------------------------------
raise_rmem_max ""

# --- helpers -----------------------------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
# utime + stime in clock ticks of a stat file; the name field may hold spaces,
# so count the fields after its closing parenthesis.
stat_ticks() { sed 's/.*) //' "$1" 2>/dev/null | awk '{ print $12 + $13 }'; }
# Every thread of a process: "tid ticks name", one a line.
thread_ticks() {
    local t
    for t in /proc/"$1"/task/*; do
        [[ -r $t/stat ]] || continue
        echo "${t##*/} $(stat_ticks "$t/stat") $(tr ' ' '_' <"$t/comm" 2>/dev/null)"
    done
}
HZ=$(getconf CLK_TCK)
# Share of one core between two tick readings `seconds` apart.
cpu_pct() { # ticks_before ticks_after seconds
    if [[ -n $1 && -n $2 ]]; then
        awk -v a="$1" -v b="$2" -v s="$3" -v hz="$HZ" 'BEGIN { printf "%.0f", 100 * (b - a) / hz / s }'
    else
        echo -
    fi
}

# Nearest-rank percentile of the numbers in a file, one a line.
pct() { # file p
    sort -n "$1" | awk -v p="$2" '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        i = int(p / 100 * NR + 0.999999); if (i < 1) i = 1; if (i > NR) i = NR
        printf "%.2f", v[i] }'
}
fmax() { sort -n "$1" | tail -1 | awk '{ printf "%.2f", $1 }'; }

# One control request; its wall time in ms goes to the file, or "fail rc".
# The request runs as a job of its own so that a loop's TERM trap (and the
# cleanup) can end it instead of leaving it waiting for an answer.
PROBE_CHILD=""
probe_once() { # out_file
    local t0 t1 rc
    t0=$(now_us)
    timeout -k 1 12 "$MIRANT" --send 1226 >/dev/null 2>&1 &
    PROBE_CHILD=$!
    wait "$PROBE_CHILD"
    rc=$?
    PROBE_CHILD=""
    t1=$(now_us)
    if ((rc == 0)); then
        awk -v d=$((t1 - t0)) 'BEGIN { printf "%.2f\n", d / 1000 }' >>"$1"
    else
        echo "fail $rc" >>"$1.fail"
    fi
}

# A pause the sampling loops' TERM trap can cut short.
NAP=""
nap() {
    sleep "$1" &
    NAP=$!
    wait "$NAP"
    NAP=""
}
# Run first thing in a background loop: on TERM, end what it is waiting for.
loop_trap() {
    trap '[[ -n $PROBE_CHILD ]] && kill -TERM "$PROBE_CHILD" 2>/dev/null
          [[ -n $NAP ]] && kill -TERM "$NAP" 2>/dev/null
          exit 0' TERM
}

# Probes every PROBE_MS until told to stop; never more than `max` of them.
probe_loop() { # out_file max
    loop_trap
    local i t0 left
    for ((i = 0; i < $2; i++)); do
        [[ -e $STOP ]] && break
        t0=$(now_us)
        probe_once "$1"
        left=$((PROBE_MS * 1000 - ($(now_us) - t0)))
        ((left > 0)) && nap "$(printf '0.%06d' "$left")"
    done
}

# VmRSS once a second until told to stop; never more than `max` samples.
rss_loop() { # out_file max
    loop_trap
    local i
    for ((i = 0; i < $2; i++)); do
        [[ -e $STOP ]] && break
        rss_kb "$MPID" >>"$1"
        nap 1
    done
}

# The same request straight over the control socket, from one long-lived
# process: no program start in the figure, only the UI thread's own delay.
# Every PERIOD ms until told to stop, never more than `max` requests, never
# longer than `seconds`; a request unanswered for 2 s counts as failed.
SOCK_PROBE=""
command -v python3 >/dev/null && SOCK_PROBE=python3
# It replaces the shell it runs in: call it in a subshell or as a job.
sock_loop() { # out_file max seconds period_ms
    [[ -n $SOCK_PROBE ]] || exit 0
    exec "$SOCK_PROBE" - "$1" "$STOP" "$2" "$3" "$4" <<'PY'
import os, socket, sys, time
out, stop, count, seconds, period = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]) / 1000
path = os.path.join(os.environ["MIRANT_RUNTIME_DIR"], "VortanSvr")
end = time.monotonic() + seconds
with open(out, "a") as f, open(out + ".fail", "a") as fail:
    for _ in range(count):
        # The stop file, or its folder gone with the run.
        if os.path.exists(stop) or not os.path.isdir(os.path.dirname(stop)) or time.monotonic() > end:
            break
        t0 = time.monotonic()
        # One connection per request, as the relay takes them.
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(2)
        try:
            s.connect(path)
            s.send(b"1226\n")
            if s.recv(16) != b"OK\n":
                raise OSError("no OK")
            f.write("%.3f\n" % ((time.monotonic() - t0) * 1000))
        except OSError as e:
            fail.write("fail %s\n" % e)
        finally:
            s.close()
        time.sleep(max(0.0, period - (time.monotonic() - t0)))
PY
}

# --- the display ---------------------------------------------------------------
XNOTE=""
start_xvfb() {
    command -v Xvfb >/dev/null || { XNOTE="Xvfb not installed"; return 1; }
    # Xvfb picks a free display number itself and writes it once it accepts
    # clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/xdisplay" \
        >"$WORK/xvfb.log" 2>&1 &
    XPID=$!
    PIDS+=("$XPID")
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s $WORK/xdisplay ]] && break
        kill -0 "$XPID" 2>/dev/null || break
        sleep 0.05
    done
    if [[ ! -s $WORK/xdisplay ]] || ! kill -0 "$XPID" 2>/dev/null; then
        XNOTE="Xvfb did not start"
        return 1
    fi
    DISPLAY_NAME=":$(head -1 "$WORK/xdisplay")"
}

# --- the program -----------------------------------------------------------------
RUN=0
LOG=""
START_NOTE=""
start_mirant() { # face (window|headless) extra args...
    local face=$1
    shift
    MPID=""
    RUN=$((RUN + 1))
    LOG=$WORK/mirant.$RUN.log
    START_NOTE=""
    rm -rf "$WORK/relay"
    mkdir -p "$WORK/relay"
    cp "$MIRANT" "$WORK/relay/mirant"
    # Skeleton forwarding off (0.0.0.0), as in e2e_bench.sh, so that no peer
    # copy shares the loopback with the measured traffic.
    printf '[CONTENTS]\nSVRIP=127.0.0.1\n[OTHERSVR]\nSVRIP=0.0.0.0\n[MSGSVR]\nSVRIP=127.0.0.1\n' \
        >"$WORK/relay/VortanSvr.ini"
    if [[ $face == window ]]; then
        (cd "$WORK/relay" && exec env -u WAYLAND_DISPLAY DISPLAY="$DISPLAY_NAME" \
            QT_QPA_PLATFORM=xcb timeout -k 2 120 ./mirant "$@") >"$LOG" 2>&1 &
    else
        (cd "$WORK/relay" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            timeout -k 2 120 ./mirant --headless "$@") >"$LOG" 2>&1 &
    fi
    TPID=$!
    PIDS+=("$TPID")
    local i
    for ((i = 0; i < 40; i++)); do
        MPID=$(pgrep -P "$TPID" | head -1)
        [[ -n $MPID ]] && break
        sleep 0.05
    done
    [[ -n $MPID ]] && PIDS+=("$MPID")
    # START is pressed by the program about a second after it starts.
    for ((i = 0; i < 100; i++)); do
        mirant_alive || { START_NOTE="ended at start: $(tail -n 2 "$LOG" | tr '\n' ' ')"; return 1; }
        udp_bound 7500 && break
        sleep 0.1
    done
    udp_bound 7500 || { START_NOTE="UDP 7500 not bound within 10 s"; return 1; }
    sleep 0.3
    if [[ $face == window ]] && grep -q "running headless" "$LOG"; then
        START_NOTE="fell back to headless: $(grep "running headless" "$LOG" | head -1)"
        return 1
    fi
    # One stamped datagram through the skeleton path before the load.
    rm -f "$WORK/ready"
    timeout -k 1 6 "$BIN/udp_sink" -p 8090 -m frame --packets $PACKETS --expect 1 \
        --wait-ms 3000 -t 4 --ready-file "$WORK/ready" >"$WORK/probe.out" 2>>"$WORK/tools.err" &
    local sp=$!
    PIDS+=("$sp")
    wait_file "$WORK/ready" 3
    timeout -k 1 5 "$BIN/udp_load" -p 7500 -n 1 --skeleton $PACKETS --seed 7 >/dev/null 2>>"$WORK/tools.err"
    wait "$sp"
    forget "$sp"
    [[ $(kv unique "$WORK/probe.out") == 1 ]] || { START_NOTE="probe frame did not reach 8090"; return 1; }
    return 0
}

# Closes the program the way its siblings do, and records how that went.
STOP_NOTE=""
stop_mirant() {
    STOP_NOTE=""
    [[ -n $TPID ]] || return 0
    local rc i
    if mirant_alive; then
        timeout -k 1 12 "$MIRANT" --send 1224 >/dev/null 2>>"$WORK/tools.err"
        rc=$?
        ((rc == 0)) || STOP_NOTE="--send 1224 exit $rc; "
    fi
    for ((i = 0; i < 100; i++)); do
        kill -0 "$TPID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$TPID" 2>/dev/null; then
        STOP_NOTE+="still running 10 s after 1224, ended with SIGTERM; "
        [[ -n $MPID ]] && kill -TERM "$MPID" 2>/dev/null
        sleep 3
        [[ -n $MPID ]] && kill -0 "$MPID" 2>/dev/null && kill -KILL "$MPID" 2>/dev/null
    fi
    wait "$TPID" 2>/dev/null
    rc=$?
    ((rc == 0)) || STOP_NOTE+="program exit $rc; "
    forget "$TPID"
    [[ -n $MPID ]] && forget "$MPID"
    MPID=""
    TPID=""
}

# --- one phase ---------------------------------------------------------------------
# Figures of a phase, by name, read back for the table: R[<phase>.<key>].
declare -A R
PHASES=()
DETAILS=()

run_phase() { # name face extra-args...
    local name=$1 face=$2
    shift 2
    PHASES+=("$name")
    if [[ $face == window && -z $XPID ]]; then
        R[$name.note]="skipped: $XNOTE"
        return
    fi
    if ! start_mirant "$face" "$@"; then
        R[$name.note]="did not start: $START_NOTE"
        stop_mirant
        return
    fi
    local p=$WORK/p$RUN
    mkdir -p "$p"
    local args="$*"
    [[ $face == headless ]] && args="--headless $args"
    R[$name.args]=$args
    if [[ $face == window ]] && command -v xwininfo >/dev/null; then
        local wins
        wins=$(DISPLAY=$DISPLAY_NAME timeout 5 xwininfo -root -children 2>/dev/null | grep -c '"Mirant' || true)
        R[$name.windows]=$wins
    fi

    # UI round trip with the program running but idle.
    local i
    for ((i = 0; i < 10; i++)); do
        probe_once "$p/idle"
        sleep 0.1
    done
    rm -f "$STOP"
    (sock_loop "$p/sidle" 100 2 20)

    # The load, with the samplers alongside.
    rm -f "$STOP" "$WORK/ready"
    R[$name.rss0]=$(rss_kb "$MPID")
    timeout -k 2 $((LOAD_SECONDS + 20)) "$BIN/udp_sink" -p 8090 -m frame --packets $PACKETS \
        --expect $COUNT --wait-ms 4000 --idle-ms 1500 -t $((LOAD_SECONDS + 15)) \
        --ready-file "$WORK/ready" >"$p/sink.out" 2>>"$WORK/tools.err" &
    local sp=$!
    PIDS+=("$sp")
    if ! wait_file "$WORK/ready" 5; then
        R[$name.note]="sink did not start"
        stop_mirant
        return
    fi
    local drops0 ui0 all0 x0 t0
    drops0=$(udp_drops 7500)
    thread_ticks "$MPID" >"$p/threads0"
    ui0=$(stat_ticks "/proc/$MPID/task/$MPID/stat")
    all0=$(stat_ticks "/proc/$MPID/stat")
    [[ $face == window ]] && x0=$(stat_ticks "/proc/$XPID/stat")
    t0=$(now_us)
    probe_loop "$p/load" $((LOAD_SECONDS * 1000 / PROBE_MS + 20)) &
    local pl=$!
    PIDS+=("$pl")
    rss_loop "$p/rss" $((LOAD_SECONDS + 20)) &
    local rl=$!
    PIDS+=("$rl")
    sock_loop "$p/sload" $((LOAD_SECONDS * 1000 / 50 + 100)) $((LOAD_SECONDS + 10)) 50 &
    local sl=$!
    PIDS+=("$sl")
    local perfp=""
    if [[ -n ${WINDOW_PERF:-} && $RUN == 1 ]] && command -v perf >/dev/null; then
        timeout -k 1 10 perf record -q -t "$MPID" -o "$WORK/perf.data" -- sleep 5 >/dev/null 2>&1 &
        perfp=$!
        PIDS+=("$perfp")
    fi

    timeout -k 2 $((LOAD_SECONDS + 5)) "$BIN/udp_load" -p 7500 -n $COUNT -r "$RATE" \
        -t $((LOAD_SECONDS + 2)) --skeleton $PACKETS --seed 11 >"$p/load.out" 2>>"$WORK/tools.err"

    local t1 ui1 all1 x1
    t1=$(now_us)
    ui1=$(stat_ticks "/proc/$MPID/task/$MPID/stat")
    all1=$(stat_ticks "/proc/$MPID/stat")
    [[ $face == window ]] && x1=$(stat_ticks "/proc/$XPID/stat")
    thread_ticks "$MPID" >"$p/threads1"
    R[$name.rss1]=$(rss_kb "$MPID")
    touch "$STOP"
    wait "$pl"; forget "$pl"
    wait "$rl"; forget "$rl"
    wait "$sl"; forget "$sl"
    [[ -n $perfp ]] && { wait "$perfp"; forget "$perfp"; }
    # Once the load is over: does the UI thread answer at once again?
    probe_once "$p/after"
    wait "$sp"
    forget "$sp"
    R[$name.drops]=$(($(udp_drops 7500) - drops0))
    R[$name.hwm]=$(hwm_kb "$MPID")
    mirant_alive || R[$name.note]+="program ended during the load; "

    local secs
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
    R[$name.ui_cpu]=$(cpu_pct "$ui0" "$ui1" "$secs")
    R[$name.all_cpu]=$(cpu_pct "$all0" "$all1" "$secs")
    [[ $face == window ]] && R[$name.x_cpu]=$(cpu_pct "$x0" "$x1" "$secs")

    local sent unique
    sent=$(kv sent "$p/load.out")
    unique=$(kv unique "$p/sink.out")
    R[$name.sent]=${sent:--}
    R[$name.frames]=${unique:--}
    R[$name.send_rate]=$(kv rate "$p/load.out")
    R[$name.recv_rate]=$(kv rate "$p/sink.out")
    R[$name.loss]=$(awk -v s="${sent:-0}" -v u="${unique:-0}" 'BEGIN { printf "%.2f", (s > 0) ? 100 * (s - u) / s : 0 }')
    R[$name.lat]="$(kv p50_us "$p/sink.out" | awk '{ printf "%.2f", $1 / 1000 }') / $(kv p99_us "$p/sink.out" | awk '{ printf "%.1f", $1 / 1000 }')"
    local m
    m=$(kv malformed "$p/sink.out")
    ((${m:-0} > 0)) && R[$name.note]+="malformed=$m; "
    [[ $(kv timed_out "$p/load.out") == 1 ]] && R[$name.note]+="generator hit its time bound; "

    touch "$p/idle" "$p/load" "$p/after" "$p/sidle" "$p/sload"
    if [[ -n $SOCK_PROBE ]]; then
        R[$name.sidle]="$(pct "$p/sidle" 50) / $(fmax "$p/sidle")"
        R[$name.srtt]="$(pct "$p/sload" 50) / $(pct "$p/sload" 99) / $(fmax "$p/sload")"
        local sfail=0
        [[ -f $p/sload.fail ]] && sfail=$(wc -l <"$p/sload.fail")
        R[$name.sprobes]="$(wc -l <"$p/sload") ok, $sfail failed"
    fi
    R[$name.idle]="$(pct "$p/idle" 50) / $(fmax "$p/idle")"
    R[$name.rtt]="$(pct "$p/load" 50) / $(pct "$p/load" 99) / $(fmax "$p/load")"
    R[$name.after]=$(fmax "$p/after")
    local nfail=0
    [[ -f $p/load.fail ]] && nfail=$(wc -l <"$p/load.fail")
    R[$name.probes]="$(wc -l <"$p/load") ok, $nfail failed"
    R[$name.rssmax]=$(printf '%s\n' "${R[$name.rss0]}" "${R[$name.rss1]}" | cat - "$p/rss" 2>/dev/null |
        sort -n | tail -1)

    # Where the process's CPU went, thread by thread (busiest first).
    DETAILS+=("$name: CPU by thread over the load (% of one core), from /proc/$MPID/task:")
    DETAILS+=("$(awk -v s="$secs" -v hz="$HZ" -v ui="$MPID" 'NR == FNR { a[$1] = $2; next }
            { d = ($1 in a) ? $2 - a[$1] : $2
              printf "%6.1f %%  %-16s %s\n", 100 * d / hz / s, $3, ($1 == ui) ? "(UI thread)" : "" }' \
            "$p/threads0" "$p/threads1" | sort -rn | awk '$1 >= 0.1' | head -6 | sed 's/^/    /')")

    stop_mirant
    R[$name.note]+=$STOP_NOTE
}

START_TIME=$SECONDS
start_xvfb

# --- the phases ----------------------------------------------------------------------
run_phase "window disp+view" window --disp --view --no-skip
run_phase "headless" headless --disp --view --no-skip
run_phase "window, disp/view off" window --no-skip

PERF_TEXT=""
if [[ -f $WORK/perf.data ]]; then
    # By library first: that says whether the time is the program's own or
    # the toolkit's painting; then the busiest functions.
    PERF_TEXT=$(perf report -i "$WORK/perf.data" --stdio --no-children --sort dso -g none 2>/dev/null |
        grep -v '^#' | grep '%' | head -10
        echo "    ---"
        perf report -i "$WORK/perf.data" --stdio --no-children --sort sym -g none 2>/dev/null |
        grep -v '^#' | grep '%' | head -12)
fi

# --- report ------------------------------------------------------------------------------
echo
echo "Mirant operator window under load ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, kernel $(uname -r))"
echo "program: $MIRANT; $RMEM_NOTE"
echo "load: $COUNT skeleton datagrams of $PACKETS packets at $RATE/s to UDP 7500, frames counted on 8090"
for ph in "${PHASES[@]}"; do
    [[ -n ${R[$ph.sent]:-} ]] && R[$ph.rates]="${R[$ph.send_rate]:--} / ${R[$ph.recv_rate]:--}"
    [[ -n ${R[$ph.rss0]:-} ]] && R[$ph.rss]="${R[$ph.rss0]} / ${R[$ph.rss1]:--} / ${R[$ph.rssmax]:--}"
done
echo
printf '%-34s' ""
for ph in "${PHASES[@]}"; do printf ' %-24s' "$ph"; done
echo
line() { # label key
    printf '%-34s' "$1"
    local ph
    for ph in "${PHASES[@]}"; do printf ' %-24s' "${R[$ph.$2]:--}"; done
    echo
}
line "datagrams sent" sent
line "frames received" frames
line "loss %" loss
line "sent / received per s" rates
line "in-drops on 7500" drops
line "frame latency p50 / p99 ms" lat
line "--send 1226 idle p50 / max ms" idle
line "--send 1226 load p50/p99/max ms" rtt
line "--send 1226 probes under load" probes
line "--send 1226 right after load ms" after
line "socket 1226 idle p50 / max ms" sidle
line "socket 1226 load p50/p99/max ms" srtt
line "socket 1226 requests under load" sprobes
line "VmRSS start / end / max kB" rss
line "VmHWM kB" hwm
line "UI thread CPU %" ui_cpu
line "whole process CPU %" all_cpu
line "Xvfb CPU %" x_cpu
line "top-level windows (xwininfo)" windows
echo
for ph in "${PHASES[@]}"; do
    [[ -n ${R[$ph.note]:-} ]] && echo "note, $ph: ${R[$ph.note]}"
    [[ -n ${R[$ph.args]:-} ]] && echo "args, $ph: ${R[$ph.args]}"
done
echo
for d in "${DETAILS[@]}"; do echo "$d"; done
if [[ -n $PERF_TEXT ]]; then
    echo
    echo "UI thread, 5 s of perf samples during the first phase (self time by library, then by function):"
    while IFS= read -r l; do echo "    $l"; done <<<"$PERF_TEXT"
fi
echo
echo "CPU % is of one core over the load's wall time (2 cores = 200 %)."
echo "Total time: $((SECONDS - START_TIME)) s"
