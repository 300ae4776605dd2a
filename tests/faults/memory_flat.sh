#!/usr/bin/env bash
# A merge's memory does not grow with the number of files: the most heap the
# merge uses for 10,000 files is within a few KiB of what it uses for 3,000
# (enough for the three batches that a merge holds at most: one reported
# once flushed, one taking its names, one being copied),
# and each summary's counts add up to the number of 40-byte files. So it is
# for one run of three secondary directories of 3,000 and of 10,000 files
# each, half of each one's names shared with the next (the choice among
# them holds a name filter of fixed size per directory, and no name). The
# whole process's peak is shown too: it grows, because Wine's directory
# listing reads a whole directory into memory. (bench/run.sh goes up to
# 100,000, and to three of 30,000.)
# Usage: memory_flat.sh MERGE_BENCH_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
merge_bench=$1
work=$(mktemp -d /dev/shm/qex-memory-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
wineserver --persistent=10 2>/dev/null || true

windows() { echo "Z:${1//\//\\}"; }

declare -A peak heap
status=0
for tree in 3000 10000 3x3000 3x10000; do
    count=${tree#3x}
    if [[ $tree == 3x* ]]; then
        python3 "$here/../../bench/make_tree.py" "$work/$tree" "$count" --secondaries 3
        names=$((count * 2))  # each secondary shares half its names with the next
        secondaries=("$(windows "$work/$tree/secondary")" "$(windows "$work/$tree/secondary2")"
            "$(windows "$work/$tree/secondary3")")
    else
        python3 "$here/../../bench/make_tree.py" "$work/$tree" "$count"
        names=$count
        secondaries=("$(windows "$work/$tree/secondary")")
    fi
    out=$("$here/../../scripts/wine-run.sh" "$merge_bench" "$(windows "$work/$tree/main")" "${secondaries[@]}" |
        iconv -f GBK -t UTF-8 | tr -d '\r')
    peak[$tree]=$(awk '/^peak_working_set_kib/ { print $2 }' <<<"$out")
    heap[$tree]=$(awk '/^merge_heap_peak_bytes/ { print $2 }' <<<"$out")
    total=$(grep -oE ':[0-9]+' <<<"$out" | tr -d : | paste -sd+ | bc)
    echo "$tree files: counts add up to $total, merge heap peak ${heap[$tree]} bytes," \
        "process peak ${peak[$tree]} KiB"
    [[ $total == "$names" ]] || { echo "FAIL: the counts of $tree files add up to $total, not $names"; status=1; }
    rm -rf "${work:?}/$tree"
done
for pair in "3000 10000" "3x3000 3x10000"; do
    read -r small large <<<"$pair"
    limit=$((heap[$small] + 8192))
    [[ ${heap[$large]} -le $limit ]] ||
        { echo "FAIL: a heap peak of ${heap[$large]} bytes for $large files exceeds $limit"; status=1; }
done
[[ $status == 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
