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

# Fonts the window's frame needs under a Chinese locale, given once to each
# prefix (new or made before this step). Wine draws the caption buttons with
# the Marlett font, which it does not find unless the prefix holds it: the
# buttons then show as the letters "0 1 r". Wine 10 writes the title in
# Tahoma, which has no Chinese characters: a font link lets the characters it
# lacks come from a Chinese font. (Wine 8 picks a Chinese font by itself.)
if [[ ! -f $WINEPREFIX/.qex-fonts ]]; then
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for font in /usr/share/wine/fonts/marlett.ttf; do
        [[ -f $font ]] && cp "$font" "$fonts/"
    done
    links='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    for face in Tahoma 'Tahoma Bold'; do
        wine reg add "$links" /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f \
            >/dev/null 2>&1 </dev/null
    done
    wineserver --wait
    touch "$WINEPREFIX/.qex-fonts"
fi
