#!/usr/bin/env bash
# A merge into a main directory that cannot be written (made immutable, which
# holds even for root): every entry fails and is named, nothing changes.
# Usage: unwritable_main.sh MERGE_BENCH_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
merge_bench=$1

work=$(mktemp -d "$WINEPREFIX/drive_c/qex-immutable-XXXXXX")
main="$work/main" secondary="$work/secondary"
trap 'chattr -i "$main" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$main" "$secondary"
echo new >"$secondary/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"
echo newer >"$secondary/rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"
touch -d '2024-03-01 10:00:01' "$secondary"/*
echo older >"$main/rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"
touch -d '2024-03-01 10:00:00' "$main"/*
if ! chattr +i "$main" 2>/dev/null; then
    echo "this file system cannot make a directory immutable: skipped"
    exit 77
fi
before=$(ls -la --time-style=full-iso "$main"; md5sum "$main"/*)

windows() { echo "C:\\${1#"$WINEPREFIX/drive_c/"}" | tr / '\\'; }
summary=$("$here/../../scripts/wine-run.sh" "$merge_bench" "$(windows "$main")" "$(windows "$secondary")" |
    iconv -f GBK -t UTF-8)
after=$(ls -la --time-style=full-iso "$main"; md5sum "$main"/*)

status=0
grep -q '处理失败的数量为:2' <<<"$summary" || { echo "FAIL: expected 2 failures in: $summary"; status=1; }
grep -q '移动未重名数量为:0' <<<"$summary" || { echo "FAIL: a copy was counted: $summary"; status=1; }
[[ $before == "$after" ]] || { echo "FAIL: the main directory changed"; status=1; }
[[ $status == 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
