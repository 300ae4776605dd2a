#!/usr/bin/env bash
# Runs one fuzz target for SECONDS from its seed corpus, on inputs of at most
# 4 KiB, in a scratch corpus of its own (the seeds stay as they are), and
# prints libFuzzer's last status line. A fault leaves its input in the
# working directory (crash-*, leak-*, timeout-*) and fails the run.
#   run.sh FUZZ_PROGRAM SEED_DIRECTORY SECONDS [more libFuzzer options]
set -euo pipefail
program=$1 seeds=$2 seconds=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log="$scratch/log"
status=0
"$program" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$@" "$scratch" "$seeds" >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
if ((status != 0)); then
    tail -n 40 "$log"
fi
exit "$status"
