#!/usr/bin/env bash
# Saves a picture of the real window: qex.exe under Wine on an Xvfb screen of
# its own, cropped to the window. Usage: screenshot.sh OUTPUT.png
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
output=$(realpath -m "$1")
source "$here/wine-env.sh"
source "$here/xvfb.sh"

qex="$QEX_ROOT/build/win32/qex.exe"
[[ -f $qex ]] || { echo "screenshot: build first ($qex is missing)" >&2; exit 1; }

QEX_SCREEN=1280x800x24 start_xvfb
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT

wine "$qex" </dev/null >/dev/null 2>&1 &
# Wait until the window is mapped and painted.
for _ in $(seq 100); do
    xdotool search --name "QEX" >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 1
# No window manager draws a title bar here: the picture is the client area,
# 615 x 217 at the centre of the 1280 x 800 screen.
/usr/bin/import -window root -crop 621x246+329+277 +repage "$output"
echo "screenshot: $output"
