#!/usr/bin/env bash
# The undo of a window merge on a screen of its own: the demonstration's two
# zones merged through the real window (keeping a record), then the window's
# system menu opened (a click on the icon at the title's left) with a picture of it, 撤销上一次合并 chosen
# by its key, the question answered 是, and a picture of the box that tells
# what the undo did (and, with a third file, of the question before it).
# Usage: undo-demo.sh MENU.png BOX.png [QUESTION.png]
set -euo pipefail
menu_picture=$(realpath -m "$1")
box_picture=$(realpath -m "$2")
question_picture=${3:+$(realpath -m "$3")}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/qex-on-screen.sh"

zones="$QEX_ROOT/build/undo-demo"
rm -rf "$zones"
mkdir -p "$zones/main" "$zones/secondary"
sample "$zones/secondary" 3f2a9c41d07b6e85a1c4f9d2b3e6a7c8d9e0f1a2 '2026-12-10 20:15' 'zone 2, new'
sample "$zones/secondary" 0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d '2026-12-11 09:30' 'zone 2, newer'
sample "$zones/main" 0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d '2026-12-01 18:00' 'zone 1, older'

picture() {  # X Y WIDTH HEIGHT OUTPUT
    /usr/bin/import -window root -crop "${3}x${4}+${1}+${2}" +repage "$5"
    echo "undo-demo: $5"
}

start_qex
type_zones "$zones/main" "$zones/secondary"
sleep 1
xdotool key Return  # 是
sleep 1
window_of "信息" >/dev/null || { echo "undo-demo: no summary appeared" >&2; exit 1; }
xdotool key Return  # the summary read
sleep 1

# The system menu, opened with a click on the icon at the title's left.
eval "$(xdotool getwindowgeometry --shell "$main_window")"
xdotool mousemove "$((X + 8))" "$((Y + 8))" click 1
sleep 1
picture "$X" "$Y" 360 300 "$menu_picture"
xdotool key u
sleep 1
question=$(window_of "信息") || { echo "undo-demo: no question appeared" >&2; exit 1; }
if [[ -n $question_picture ]]; then
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$question")"
    picture "$X" "$Y" "$WIDTH" "$HEIGHT" "$question_picture"
fi
xdotool key Return  # 是
sleep 1
box=$(window_of "信息") || { echo "undo-demo: no result appeared" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$box")"
picture "$X" "$Y" "$WIDTH" "$HEIGHT" "$box_picture"
