#!/usr/bin/env bash
# A short demonstration on a screen of its own: two small sample zone
# directories made on the spot, merged through the real window as an
# operator would (paths typed, 合并 pressed, 是 answered), and a picture of
# the summary box. Usage: demo.sh OUTPUT.png
set -euo pipefail
output=$(realpath -m "$1")
source "$(dirname "${BASH_SOURCE[0]}")/qex-on-screen.sh"

# Two zones: a main one and a secondary one holding names new to it, newer,
# older and of the same time, with one short name that no merge takes.
zones="$QEX_ROOT/build/demo"
rm -rf "$zones"
mkdir -p "$zones/main" "$zones/secondary"
sample "$zones/secondary" 3f2a9c41d07b6e85a1c4f9d2b3e6a7c8d9e0f1a2 '2026-12-10 20:15' 'zone 2, new'
sample "$zones/secondary" 8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c '2026-12-10 20:15' 'zone 2, new'
sample "$zones/secondary" 0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d '2026-12-11 09:30' 'zone 2, newer'
sample "$zones/main" 0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d '2026-12-01 18:00' 'zone 1, older'
sample "$zones/secondary" c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00 '2026-12-01 18:00' 'zone 2, older'
sample "$zones/main" c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00 '2026-12-09 12:00' 'zone 1, newer'
sample "$zones/secondary" 5555aaaa5555aaaa5555aaaa5555aaaa5555aaaa '2026-12-05 08:00' 'zone 2, same time'
sample "$zones/main" 5555aaaa5555aaaa5555aaaa5555aaaa5555aaaa '2026-12-05 08:00' 'zone 1, same time'
sample "$zones/secondary" readme.txt '2026-12-05 08:00' 'not a 40-byte name'

start_qex
type_zones "$zones/main" "$zones/secondary"
sleep 1
xdotool key Return  # Enter answers the question with 是
sleep 1
box=$(window_of "信息") || { echo "demo: no summary box appeared" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$box")"
/usr/bin/import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"
echo "demo: $output"
