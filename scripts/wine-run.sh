#!/usr/bin/env bash
# Runs a Windows program under Wine and passes on its output and exit code.
# Wine's helper processes inherit pipes and outlive the program, so the output
# goes through a file rather than straight to the caller's pipe.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
exit "$status"
