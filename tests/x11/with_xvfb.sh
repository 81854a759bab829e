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

# Xvfb picks a free display number itself and writes it to descriptor 3, so
# that runs started side by side never race for the same number.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    # The number is complete once its line ends.
    (($(wc -l <"$number_file") >= 1)) && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
number=$(tr -dc '0-9' <"$number_file")
rm -f "$number_file"
if [[ -z $number ]] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    echo "Xvfb did not start"
    exit 1
fi
export DISPLAY=":$number"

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
