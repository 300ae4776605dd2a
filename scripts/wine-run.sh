#!/usr/bin/env bash
# Runs a Windows program under Wine and passes on its output and exit code.
# Wine's helper processes inherit pipes and outlive the program, so the output
# goes through a file rather than straight to the caller's pipe.
# QEX_PRELOAD names a 32-bit library to preload into the program; the 32-bit
# loader is then started directly, since the `wine` command is a script and
# 64-bit programs cannot take such a library.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

output=$(mktemp)
trap 'rm -f "$output"' EXIT
if [[ -n ${QEX_PRELOAD:-} ]]; then
    LD_PRELOAD="$QEX_PRELOAD" /usr/lib/wine/wine "$@" </dev/null >"$output" 2>&1
else
    wine "$@" </dev/null >"$output" 2>&1
fi
status=$?
cat "$output"
exit "$status"
