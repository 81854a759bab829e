#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, optionally with a window
# manager (openbox) and a system tray (trayer) on it, and ends them afterwards.
#   with_xvfb.sh [--wm] [--tray] -- command [args...]
# Exits 77 (skipped) when Xvfb, or what was asked for, is not installed.
set -uo pipefail

tray=0
wm=0
while (($#)); do
    case $1 in
        --tray) tray=1; shift ;;
        --wm) wm=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
if ((tray)); then
    command -v trayer >/dev/null || { echo "skipped: trayer is not installed"; exit 77; }
fi
if ((wm)); then
    for tool in openbox xprop; do
        command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
fi

# A display number nobody uses. Xvfb writes the number to descriptor 3 only
# once it serves it, so a number another server took first (it exits then)
# never passes for ours.
number_file=$(mktemp)
xvfb_pid=""
for n in $(seq $((100 + RANDOM % 300)) 7 999); do
    [[ -e /tmp/.X$n-lock ]] && continue
    : >"$number_file"
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        (($(wc -l <"$number_file") >= 1)) && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ $(tr -dc '0-9' <"$number_file") == "$n" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
        export DISPLAY=":$n"
        break
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
done
rm -f "$number_file"
[[ -n $xvfb_pid ]] || { echo "Xvfb did not start"; exit 1; }

tray_pid=""
wm_pid=""
wm_home=""
cleanup() {
    [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null
    [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    [[ -n $wm_home ]] && rm -rf "$wm_home"
}
trap cleanup EXIT

if ((wm)); then
    # Its own empty configuration folder, so a user's openbox settings do not
    # change where windows go. It manages the display once it has put up its
    # check window on the root.
    wm_home=$(mktemp -d)
    XDG_CONFIG_HOME=$wm_home openbox --sm-disable >/dev/null 2>"$wm_home/stderr" &
    wm_pid=$!
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
        { echo "openbox did not start:"; cat "$wm_home/stderr"; exit 1; }
fi

if ((tray)); then
    # Top left, so that a test knows where the icons are.
    trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel \
        --height 24 --SetDockType false --transparent false >/dev/null 2>&1 &
    tray_pid=$!
fi

export QT_QPA_PLATFORM=xcb
"$@"
