#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, optionally with a system
# tray (trayer) on it, and ends both afterwards.
#   with_xvfb.sh [--tray] -- command [args...]
# Exits 77 (skipped) when Xvfb is not installed.
set -uo pipefail

tray=0
while (($#)); do
    case $1 in
        --tray) tray=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
if ((tray)); then
    command -v trayer >/dev/null || { echo "skipped: trayer is not installed"; exit 77; }
fi

# A display number nobody uses: Xvfb refuses one that is taken, so try a few.
xvfb_pid=""
for n in $(seq $((100 + RANDOM % 300)) 5 $((1000 + RANDOM % 300))); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        [[ -e /tmp/.X11-unix/X$n ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$xvfb_pid" 2>/dev/null && [[ -e /tmp/.X11-unix/X$n ]]; then
        export DISPLAY=":$n"
        break
    fi
    xvfb_pid=""
done
[[ -n $xvfb_pid ]] || { echo "Xvfb did not start"; exit 1; }

tray_pid=""
cleanup() {
    [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT

if ((tray)); then
    # Top left, so that a test knows where the icons are.
    trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel \
        --height 24 --SetDockType false --transparent false >/dev/null 2>&1 &
    tray_pid=$!
fi

export QT_QPA_PLATFORM=xcb
"$@"
