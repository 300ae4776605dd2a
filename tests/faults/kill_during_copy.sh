#!/usr/bin/env bash
# A merge killed with SIGKILL in the middle of copying a large file, once for
# a name new to the main directory and once for a replacement of an older
# file: the name then holds nothing or the older file, unchanged with its old
# time, and at most one temporary file is left, never 40 bytes long, which the
# next run clears.
# Usage: kill_during_copy.sh MERGE_BENCH_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
merge_bench=$1
name=kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk
failed_cases=()
fail() {
    echo "FAIL ($case): $*"
    [[ " ${failed_cases[*]} " == *" $case "* ]] || failed_cases+=("$case")
}
# Name, size, last-write time and checksum of each file directly in a directory.
files_of() {
    find "$1" -maxdepth 1 -type f -printf '%f %s %T@ ' -exec sh -c 'md5sum <"$1"' _ {} \; | sort
}
windows() { echo "C:\\${1#"$WINEPREFIX/drive_c/"}" | tr / '\\'; }
wineserver --persistent=10 2>/dev/null || true

for case in new replacement; do
    work=$(mktemp -d "$WINEPREFIX/drive_c/qex-kill-XXXXXX")
    main="$work/main" secondary="$work/secondary"
    mkdir -p "$main" "$secondary"
    head -c $((300 * 1024 * 1024)) /dev/zero >"$secondary/$name"
    touch -d '2024-03-01 10:00:01' "$secondary/$name"
    if [[ $case == replacement ]]; then
        echo "the older main file" >"$main/$name"
        touch -d '2024-03-01 10:00:00' "$main/$name"
    fi
    before=$(files_of "$main")

    /usr/lib/wine/wine "$merge_bench" "$(windows "$main")" "$(windows "$secondary")" >/dev/null 2>&1 </dev/null &
    merge=$!
    size=""
    for _ in $(seq 3000); do  # until the temporary copy has passed 30 MB
        size=$(find "$main" -name '*.tmp' -printf '%s\n' 2>/dev/null | head -1)
        [[ -n $size && $size -gt $((30 * 1024 * 1024)) ]] && break
        sleep 0.01
    done
    kill -9 "$merge" 2>/dev/null || true
    wait "$merge" 2>/dev/null || true
    [[ -n $size && $size -lt $((300 * 1024 * 1024)) ]] || fail "the copy was not caught in the middle (${size:-no temporary file})"

    after=$(files_of "$main")
    [[ $after == "$before" ]] || fail "the main directory's files changed:"$'\n'"$after"
    leftovers=$(find "$main/.qex-staging" -type f ! -name lock 2>/dev/null || true)
    [[ $(printf '%s' "$leftovers" | grep -c .) -le 1 ]] || fail "more than one file left behind: $leftovers"
    for leftover in $leftovers; do
        base=${leftover##*/}
        [[ ${#base} -ne 40 ]] || fail "a 40-byte leftover: $leftover"
    done
    echo "$case: killed at $((${size:-0} / 1024 / 1024)) MB of 300; left behind: ${leftovers##*/}"

    /usr/lib/wine/wine "$merge_bench" "$(windows "$main")" "$(windows "$secondary")" >/dev/null 2>&1 </dev/null ||
        fail "the next run failed"
    [[ ! -e $main/.qex-staging ]] || fail "the next run did not clear the work directory: $(ls -A "$main/.qex-staging")"
    [[ $(files_of "$main") == "$(files_of "$secondary")" ]] || fail "the next run did not finish the merge"
    rm -rf "$work"
done
echo "$((2 - ${#failed_cases[@]})) passed, ${#failed_cases[@]} failed"
[[ ${#failed_cases[@]} == 0 ]]
