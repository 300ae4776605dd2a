#!/usr/bin/env bash
# A merge killed with SIGKILL in the middle of copying a large file: every
# 40-byte name in the main directory still holds either its old content or the
# whole new one, and at most one temporary file is left, never 40 bytes long.
# Usage: kill_during_copy.sh MERGE_BENCH_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
merge_bench=$1

work=$(mktemp -d "$WINEPREFIX/drive_c/qex-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT
main="$work/main" secondary="$work/secondary"
mkdir -p "$main" "$secondary"
new=nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn
newer=rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr
head -c $((400 * 1024 * 1024)) /dev/urandom >"$secondary/$new"
cp "$secondary/$new" "$secondary/$newer"
touch -d '2024-03-01 10:00:01' "$secondary/$newer" "$secondary/$new"
echo "the older main file" >"$main/$newer"
touch -d '2024-03-01 10:00:00' "$main/$newer"
old_sum=$(md5sum <"$main/$newer")
new_sum=$(md5sum <"$secondary/$new")

wineserver --persistent=10 2>/dev/null || true
windows() { echo "C:\\${1#"$WINEPREFIX/drive_c/"}" | tr / '\\'; }
/usr/lib/wine/wine "$merge_bench" "$(windows "$main")" "$(windows "$secondary")" >/dev/null 2>&1 </dev/null &
merge=$!

# Kill once a temporary copy has grown past 50 MB.
for _ in $(seq 3000); do
    size=$(find "$main" -name '*.tmp' -printf '%s\n' 2>/dev/null | head -1)
    [[ -n $size && $size -gt $((50 * 1024 * 1024)) ]] && break
    sleep 0.01
done
[[ -n ${size:-} ]] || { echo "FAIL: no temporary copy appeared"; kill -9 "$merge"; exit 1; }
kill -9 "$merge"
wait "$merge" 2>/dev/null || true
wineserver -w

status=0
for name in "$new" "$newer"; do
    [[ -e $main/$name ]] || continue
    sum=$(md5sum <"$main/$name")
    if [[ $sum != "$new_sum" && $sum != "$old_sum" ]]; then
        echo "FAIL: $name holds neither its old content nor the whole new one"
        status=1
    fi
done
[[ ! -e $main/$new || $(md5sum <"$main/$new") == "$new_sum" ]] || status=1
if [[ $(md5sum <"$main/$newer") == "$old_sum" ]]; then
    [[ $(stat -c %Y "$main/$newer") == $(date -d '2024-03-01 10:00:00' +%s) ]] ||
        { echo "FAIL: the older file's time changed"; status=1; }
fi
leftovers=$(find "$main" -type f ! -name "$new" ! -name "$newer")
if [[ $(printf '%s' "$leftovers" | grep -c .) -gt 1 ]]; then
    echo "FAIL: more than one file left behind: $leftovers"
    status=1
fi
for leftover in $leftovers; do
    [[ ${#leftover##*/} -ne 40 ]] || { echo "FAIL: a 40-byte leftover: $leftover"; status=1; }
done
echo "killed at $((size / 1024 / 1024)) MB of 400; left behind: ${leftovers:-nothing}"
[[ $status == 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
