#!/usr/bin/env bash
# Takes docs/window.png: the real program on a virtual X display with a tray,
# fed with three walking bodies by mirant-sender, Disp and View on.
#   docs/take_screenshot.sh [path/to/mirant]
set -euo pipefail
cd "$(dirname "$0")/.."
mirant=${1:-build/bin/mirant}
command -v import >/dev/null || {
    echo "Installing imagemagick for the screenshot"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends imagemagick
}
exec tests/x11/with_xvfb.sh --tray -- bash -c '
    set -euo pipefail
    work=$(mktemp -d)
    trap "rm -rf $work" EXIT
    cp "$1" "$work/mirant"
    (cd "$work" && ./mirant --disp --view --no-skip --save 2>"$work/stderr") &
    pid=$!
    sleep 2
    "$(dirname "$1")/mirant-sender" --bodies 3 --rate 60 --duration 6 --quiet
    # The main window is the one with a real size (the tray icon shares its name).
    id=""
    for w in $(xdotool search --name "^Mirant v"); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if ((WIDTH > 300)); then id=$w; break; fi
    done
    [[ -n $id ]] || { echo "no window"; exit 1; }
    xdotool windowmap "$id" windowraise "$id"
    sleep 0.5
    import -window root "$work/screen.png"
    eval "$(xdotool getwindowgeometry --shell "$id")"
    convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage docs/window.png
    "$work/mirant" --send 1224
    wait "$pid"
    echo "docs/window.png written; the program ended with $?"
' screenshot "$mirant"
