#!/usr/bin/env bash
# A merge's memory does not grow with the number of files: the most heap the
# merge uses for 10,000 files is within a few KiB of what it uses for 3,000
# (enough for the three batches that a merge holds at most: one reported
# once flushed, one taking its names, one being copied),
# and each summary's counts add up to the number of 40-byte files. The whole
# process's peak is shown too: it grows, because Wine's directory listing
# reads a whole directory into memory. (bench/run.sh goes up to 100,000.)
# Usage: memory_flat.sh MERGE_BENCH_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
merge_bench=$1
work=$(mktemp -d /dev/shm/qex-memory-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
wineserver --persistent=10 2>/dev/null || true

declare -A peak heap
status=0
for count in 3000 10000; do
    python3 "$here/../../bench/make_tree.py" "$work/$count" "$count"
    out=$("$here/../../scripts/wine-run.sh" "$merge_bench" "Z:${work//\//\\}\\$count\\main" \
        "Z:${work//\//\\}\\$count\\secondary" | iconv -f GBK -t UTF-8 | tr -d '\r')
    peak[$count]=$(awk '/^peak_working_set_kib/ { print $2 }' <<<"$out")
    heap[$count]=$(awk '/^merge_heap_peak_bytes/ { print $2 }' <<<"$out")
    total=$(grep -oE ':[0-9]+' <<<"$out" | tr -d : | paste -sd+ | bc)
    echo "$count files: counts add up to $total, merge heap peak ${heap[$count]} bytes," \
        "process peak ${peak[$count]} KiB"
    [[ $total == "$count" ]] || { echo "FAIL: the counts of $count files add up to $total"; status=1; }
    rm -rf "${work:?}/$count"
done
limit=$((heap[3000] + 8192))
[[ ${heap[10000]} -le $limit ]] || { echo "FAIL: a heap peak of ${heap[10000]} bytes for 10,000 files exceeds $limit"; status=1; }
[[ $status == 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
