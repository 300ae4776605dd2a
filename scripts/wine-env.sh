# Sourced by the scripts that run Windows programs: one Wine prefix of the
# project's own, Simplified Chinese (ANSI code page 936) and a fixed time zone.
QEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$QEX_ROOT/build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8
export TZ=Asia/Shanghai
