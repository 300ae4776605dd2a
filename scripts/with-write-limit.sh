#!/usr/bin/env bash
# Runs a Windows program under Wine with a file-size limit, so that writes past
# the limit fail (EFBIG) instead of killing the process. A file of 1 MiB,
# written before the limit, waits at C:\qex-write-limit\big (QEX_BIG_FILE) for
# tests that need more data than they may write.
# Usage: with-write-limit.sh KIBIBYTES PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/wine-env.sh"
limit=$1
shift

fixture="$WINEPREFIX/drive_c/qex-write-limit"
rm -rf "$fixture"
mkdir -p "$fixture"
trap 'rm -rf "$fixture"' EXIT
head -c 1048576 /dev/zero | tr '\0' x >"$fixture/big"
export QEX_BIG_FILE='C:\qex-write-limit\big'

# The wineserver writes the prefix's registry: start it before the limit.
wineserver --persistent=10 2>/dev/null || true  # fails harmlessly when one is running
(
    trap '' XFSZ
    ulimit -f "$limit"
    "$here/wine-run.sh" "$@"
)
