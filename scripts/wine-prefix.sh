#!/usr/bin/env bash
# Makes the project's Wine prefix once; later calls return at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot --init >/dev/null 2>&1 </dev/null
    # Wine draws the windows' frames and title bars itself, as Windows would:
    # the test screens have no window manager to do it.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
    wineserver --wait
fi

# Wine draws the caption buttons with the Marlett font, which it does not find
# under a Chinese locale unless the prefix holds it: the buttons then show as
# the letters "0 1 r".
fonts="$WINEPREFIX/drive_c/windows/Fonts"
for font in /usr/share/wine/fonts/marlett.ttf; do
    [[ -f $font && ! -f $fonts/${font##*/} ]] && mkdir -p "$fonts" && cp "$font" "$fonts/"
done
true
