#!/usr/bin/env bash
# Sets up, builds and opens the tool's window under Wine: on your display when
# DISPLAY is set; otherwise on an Xvfb screen of its own, saving a picture of
# it and of the summary of a short demonstration merge.
# On a fresh Debian 12 machine, run as root: it installs what it needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/setup.sh
source scripts/wine-env.sh
./scripts/wine-prefix.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target qex

if [[ -n ${DISPLAY:-} ]]; then
    echo "run: opening build/win32/qex.exe on $DISPLAY"
    exec ./scripts/wine-run.sh build/win32/qex.exe
fi

echo "run: no DISPLAY; showing the window on a screen of its own"
./scripts/screenshot.sh build/qex-window.png
echo "run: a short demonstration: two sample zones in build/demo merged through the window"
./scripts/demo.sh build/qex-summary.png
echo "run: the window as it appeared is in build/qex-window.png,"
echo "run: the summary of the demonstration's merge in build/qex-summary.png"
