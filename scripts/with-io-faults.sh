#!/usr/bin/env bash
# Runs a Windows program under Wine with the I/O fault shim preloaded (see
# tests/faults/io_fault_shim.c); the caller's QEX_FAIL_READ*, QEX_VANISH and
# QEX_SWAP variables choose the faults.
# Usage: with-io-faults.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"

shim="$QEX_ROOT/build/io_fault_shim.so"
source_file="$QEX_ROOT/tests/faults/io_fault_shim.c"
if [[ ! -f $shim || $source_file -nt $shim ]]; then
    gcc -m32 -O2 -Wall -shared -fPIC -o "$shim" "$source_file" -ldl
fi
# Under Wine the wineserver opens files for its clients, so it takes the shim
# too: a server of this run's own, ended with it.
wineserver -k 2>/dev/null || true
wineserver -w
LD_PRELOAD="$shim" wineserver --persistent=5
trap 'wineserver -k 2>/dev/null || true' EXIT
QEX_PRELOAD="$shim" "$here/wine-run.sh" "$@"
