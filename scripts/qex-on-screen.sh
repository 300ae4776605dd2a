# Sourced by the scripts that take pictures of the real window: start_qex
# starts qex.exe under Wine on an Xvfb screen of its own (1280 x 800), stopped
# when the script ends, and sets main_window to its X window once it shows;
# window_of NAME waits for a window of that title and prints it.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

# sample DIRECTORY NAME TIME CONTENT: a zone's file, with its last-write time.
sample() {
    printf '%s' "$4" >"$1/$2"
    touch -d "$3" "$1/$2"
}

# The path Wine's programs read for a Unix one: drive Z: and backslashes.
windows() { echo "Z:${1//\//\\}"; }

# type_zones MAIN SECONDARY: types both directories into the window as an
# operator does (the focus starts in the main directory's box; Tab goes on to
# the next box and to 合并) and presses 合并 with Space.
type_zones() {
    xdotool windowfocus --sync "$main_window" 2>/dev/null || true
    xdotool type --delay 20 "$(windows "$1")"
    xdotool key Tab
    xdotool type --delay 20 "$(windows "$2")"
    xdotool key Tab space
}

window_of() {
    for _ in $(seq 150); do
        xdotool search --name "$1" 2>/dev/null | head -1 && return 0
        sleep 0.1
    done
    return 1
}

start_qex() {
    local qex="$QEX_ROOT/build/win32/qex.exe"
    [[ -f $qex ]] || { echo "build first ($qex is missing)" >&2; return 1; }
    QEX_SCREEN=1280x800x24 start_xvfb
    trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
    wine "$qex" </dev/null >/dev/null 2>&1 &
    main_window=$(window_of "QEX") || { echo "the window did not appear" >&2; return 1; }
    sleep 1  # until it is painted
}
