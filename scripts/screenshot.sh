#!/usr/bin/env bash
# Saves a picture of the real window: qex.exe under Wine on an Xvfb screen of
# its own, cropped to the window. Usage: screenshot.sh OUTPUT.png
set -euo pipefail
output=$(realpath -m "$1")
source "$(dirname "${BASH_SOURCE[0]}")/qex-on-screen.sh"
start_qex
# Wine draws the frame itself (there is no window manager here): the picture
# is the whole 621 x 246 window at the centre of the 1280 x 800 screen.
/usr/bin/import -window root -crop 621x246+329+277 +repage "$output"
echo "screenshot: $output"
