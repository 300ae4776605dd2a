#!/usr/bin/env bash
# The merge benchmark: the engine's merge under Wine against Wine's own
# `xcopy /D /Y /Q` (copies when the source is newer) on identical fresh copies
# of generated trees, alternating rounds, medians; once per tree the whole
# window path (Yes pressed to summary shown); large files against `cp`; and
# the merge's peak memory as the number of files grows. Also timed on the
# trees: the merge keeping a backup (a backup directory beside the main one).
# Then three secondary directories of 20,000 files each (half of each one's
# names shared with the next): one run of all three against three runs one
# after another, with and without a backup, and the memory of a run of three
# as the files grow.
# Usage: bench/run.sh [ROUNDS]   (default 5). Prints a table.
# The trees live in memory (/dev/shm) unless QEX_BENCH_DIR names another
# place: a virtual machine's disk adds noise that is no tool's doing.
# QEX_BENCH_BEFORE names another merge_bench.exe (an earlier build, say) to
# time in the same rounds on the trees, for the cost of a change; the Linux
# part takes QEX_BENCH_BEFORE_NATIVE the same way. QEX_BENCH_COUNTS picks the
# tree sizes (default "4000 20000"). QEX_BENCH_TREES_ONLY=1 times the trees
# (and the window path) alone, for a change's cost: no large files, no
# memory, no Linux part. QEX_BENCH_SEVERAL_ONLY=1 runs the part of three
# secondary directories alone; QEX_BENCH_SEVERAL_COUNT sets its files per
# secondary (default 20000).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${1:-5}

./scripts/setup.sh
source scripts/wine-env.sh
./scripts/wine-prefix.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target merge_bench window_bench >/dev/null

default_dir=build/bench
[[ -d /dev/shm && $(df --output=avail -k /dev/shm | tail -1) -gt $((6 * 1024 * 1024)) ]] && default_dir=/dev/shm/qex-bench
work=$(realpath -m "${QEX_BENCH_DIR:-$default_dir}")
rm -rf "$work"
mkdir -p "$work"
source scripts/xvfb.sh
start_xvfb
trap 'wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
wineserver --persistent=60
echo "trees in $work ($(df --output=fstype "$work" | tail -1))"

windows_path() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Names, sizes and last-write times of a directory's files, for comparing results.
listing() { (cd "$1" && find . -maxdepth 1 -type f -printf '%f %s %T@\n' | sort); }

run_merge_on() {  # DIR [MERGE_BENCH [BACKUP_DIRECTORY]] -> seconds
    local start
    start=$(now)
    ./scripts/wine-run.sh "${2:-build/win32/bench/merge_bench.exe}" "$(windows_path "$1/main")" \
        "$(windows_path "$1/secondary")" ${3:+--backup-dir "$(windows_path "$3")"} | tr -d '\r' >"$1.merge.out"
    echo "$(now) - $start" | bc
}

# The secondary directories of a tree made with --secondaries, in order.
secondaries_of() { ls -d "$1"/secondary* | sort -V; }

run_several_on() {  # DIR [BACKUP_DIRECTORY] -> seconds: one run of every secondary
    local start secondary directories=()
    for secondary in $(secondaries_of "$1"); do directories+=("$(windows_path "$secondary")"); done
    start=$(now)
    ./scripts/wine-run.sh build/win32/bench/merge_bench.exe "$(windows_path "$1/main")" "${directories[@]}" \
        ${2:+--backup-dir "$(windows_path "$2")"} | tr -d '\r' >"$1.merge.out"
    echo "$(now) - $start" | bc
}

run_one_by_one_on() {  # DIR [BACKUP_DIRECTORY [MERGE_BENCH]] -> seconds: a run per secondary, in order, each with a backup of its own
    local start secondary k=0
    start=$(now)
    for secondary in $(secondaries_of "$1"); do
        k=$((k + 1))
        ./scripts/wine-run.sh "${3:-build/win32/bench/merge_bench.exe}" "$(windows_path "$1/main")" \
            "$(windows_path "$secondary")" ${2:+--backup-dir "$(windows_path "$2-$k")"} | tr -d '\r' >>"$1.merge.out"
    done
    echo "$(now) - $start" | bc
}

run_xcopy_on() {  # DIR -> seconds
    local start
    start=$(now)
    ./scripts/wine-run.sh xcopy /D /Y /Q "$(windows_path "$1/secondary")\\*.*" "$(windows_path "$1/main")\\" >/dev/null
    echo "$(now) - $start" | bc
}

tools=(merge xcopy backup)
[[ -n ${QEX_BENCH_BEFORE:-} ]] && tools+=(before)
several_only=${QEX_BENCH_SEVERAL_ONLY:-}
if [[ -z $several_only ]]; then
    printf '%-28s %10s %10s %8s %10s %15s' "case" "merge s" "xcopy s" "ratio" "backup s" "backup/merge"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] && printf ' %10s %14s' "before s" "merge/before"
    echo
fi
for count in $([[ -z $several_only ]] && echo "${QEX_BENCH_COUNTS:-4000 20000}"); do
    tree="$work/tree-$count"
    python3 bench/make_tree.py "$tree" "$count"
    declare -A times=()
    for round in $(seq "$rounds"); do
        for tool in "${tools[@]}"; do
            copy="$work/$tool-$count-$round"
            cp -a "$tree" "$copy"
            case $tool in
                merge) times[$tool]+="$(run_merge_on "$copy") " ;;
                backup) times[$tool]+="$(run_merge_on "$copy" "" "$copy/backup") " ;;
                before) times[$tool]+="$(run_merge_on "$copy" "$QEX_BENCH_BEFORE") " ;;
                xcopy) times[$tool]+="$(run_xcopy_on "$copy") " ;;
            esac
        done
        for tool in "${tools[@]}"; do
            if ! diff -q <(listing "$work/merge-$count-$round/main") <(listing "$work/$tool-$count-$round/main") >/dev/null; then
                echo "bench: merge and $tool left different main directories ($count files, round $round)" >&2
                exit 1
            fi
        done
        for tool in "${tools[@]}"; do rm -rf "$work/$tool-$count-$round"; done
    done
    declare -A medians=()
    for tool in "${tools[@]}"; do
        medians[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    printf '%-28s %10.2f %10.2f %8.2f %10.2f %15.2f' "$count files" "${medians[merge]}" "${medians[xcopy]}" \
        "$(echo "${medians[merge]} / ${medians[xcopy]}" | bc -l)" "${medians[backup]}" \
        "$(echo "${medians[backup]} / ${medians[merge]}" | bc -l)"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] &&
        printf ' %10.2f %14.2f' "${medians[before]}" "$(echo "${medians[merge]} / ${medians[before]}" | bc -l)"
    echo
    unset times medians

    # The window path once: qex.exe started, directories typed, 合并 clicked, Yes to summary.
    copy="$work/window-$count"
    cp -a "$tree" "$copy"
    if ./scripts/wine-run.sh build/win32/bench/window_bench.exe "$(windows_path "$QEX_ROOT/build/win32/qex.exe")" \
        "$(windows_path "$copy/main")" "$(windows_path "$copy/secondary")" >"$copy.window.out"; then
        printf '%-28s %10.2f\n' "$count files, window path" \
            "$(awk '/^window_ms/ { print $2 / 1000 }' "$copy.window.out")"
    else
        echo "$count files, window path: failed: $(grep window_bench "$copy.window.out")"
    fi
    rm -rf "$tree" "$copy"
done

# Three secondary directories: one run of all three against three runs one
# after another (which end alike: a copy keeps its time, so a later run keeps
# the newer file an earlier one brought), with and without a backup.
several=${QEX_BENCH_SEVERAL_COUNT:-20000}
if [[ -z ${QEX_BENCH_TREES_ONLY:-} ]]; then
    tree="$work/several"
    python3 bench/make_tree.py "$tree" "$several" --secondaries 3
    declare -A times=()
    tools=(together one-by-one together-backup one-by-one-backup)
    [[ -n ${QEX_BENCH_BEFORE:-} ]] && tools+=(before)
    for round in $(seq "$rounds"); do
        for tool in "${tools[@]}"; do
            copy="$work/$tool-$round"
            cp -a "$tree" "$copy"
            case $tool in
                together) times[$tool]+="$(run_several_on "$copy") " ;;
                one-by-one) times[$tool]+="$(run_one_by_one_on "$copy") " ;;
                together-backup) times[$tool]+="$(run_several_on "$copy" "$copy/backup") " ;;
                one-by-one-backup) times[$tool]+="$(run_one_by_one_on "$copy" "$copy/backup") " ;;
                before) times[$tool]+="$(run_one_by_one_on "$copy" "" "$QEX_BENCH_BEFORE") " ;;
            esac
        done
        for tool in "${tools[@]}"; do
            if ! diff -q <(listing "$work/together-$round/main") <(listing "$work/$tool-$round/main") >/dev/null; then
                echo "bench: one run and $tool left different main directories (three secondaries, round $round)" >&2
                exit 1
            fi
        done
        for tool in "${tools[@]}"; do rm -rf "$work/$tool-$round"; done
    done
    declare -A medians=()
    for tool in "${tools[@]}"; do
        medians[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    printf '%-28s %10s %10s %8s %10s %10s %8s' "three secondaries" "one run s" "3 runs s" "ratio" "backup s" \
        "3 backups" "ratio"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] && printf ' %12s %10s' "before x3 s" "/before"
    echo
    printf '%-28s %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f' "3 x $several files" "${medians[together]}" \
        "${medians[one-by-one]}" "$(echo "${medians[together]} / ${medians[one-by-one]}" | bc -l)" \
        "${medians[together-backup]}" "${medians[one-by-one-backup]}" \
        "$(echo "${medians[together-backup]} / ${medians[one-by-one-backup]}" | bc -l)"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] &&
        printf ' %12.2f %10.2f' "${medians[before]}" "$(echo "${medians[together]} / ${medians[before]}" | bc -l)"
    echo
    unset times medians
    rm -rf "$tree"

    # The memory of one run of three as the files grow.
    printf '%-28s %14s %14s\n' "memory, three secondaries" "merge heap" "process peak"
    for count in 1000 10000 30000; do
        tree="$work/several-memory-$count"
        python3 bench/make_tree.py "$tree" "$count" --secondaries 3
        run_several_on "$tree" >/dev/null
        printf '%-28s %8s bytes %10s KiB\n' "3 x $count files" \
            "$(awk '/^merge_heap_peak_bytes/ { print $2 }' "$tree.merge.out")" \
            "$(awk '/^peak_working_set_kib/ { print $2 }' "$tree.merge.out")"
        rm -rf "$tree" "$tree.merge.out"
    done
fi
if [[ -n $several_only ]]; then
    echo "machine: $(nproc) cores, $(LC_ALL=C free -g | awk '/^Mem:/ { print $2 }') GiB, $(wine --version), $(date -u +%Y-%m-%d)"
    exit 0
fi

if [[ -n ${QEX_BENCH_TREES_ONLY:-} ]]; then
    echo "machine: $(nproc) cores, $(LC_ALL=C free -g | awk '/^Mem:/ { print $2 }') GiB, $(wine --version), $(date -u +%Y-%m-%d)"
    exit 0
fi

# Large files: a merge of five new 200 MB files against a plain cp of them.
large="$work/large"
python3 bench/make_tree.py "$large" 5 $((200 * 1024 * 1024))
rm -f "$large/main"/*  # all five are new to main
merge_times=() cp_times=()
for round in $(seq "$rounds"); do
    rm -rf "$large/main" "$large/cp" && mkdir -p "$large/main" "$large/cp"
    sync
    merge_times+=("$(run_merge_on "$large")")
    start=$(now)
    cp --preserve=timestamps "$large/secondary"/* "$large/cp/"
    cp_times+=("$(echo "$(now) - $start" | bc)")
done
merge_median=$(printf '%s\n' "${merge_times[@]}" | median)
cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
printf '%-28s %10.2f %10s %8s\n' "5 x 200 MB, merge vs cp" "$merge_median" "$(printf '%.2f' "$cp_median")" \
    "$(printf '%.0f%%' "$(echo "100 * $cp_median / $merge_median" | bc -l)")"
rm -rf "$large"

# Memory as the tree grows: the most heap the merge itself used, and the peak
# of the whole process, which includes Wine's buffers (its directory listing
# reads a whole directory into memory). Every name is in main too: under Wine
# each new name costs a read of the whole main directory, which at 100,000
# files takes most of an hour for xcopy and the merge alike.
printf '%-28s %14s %14s\n' "memory" "merge heap" "process peak"
for count in 1000 10000 100000; do
    tree="$work/memory-$count"
    python3 bench/make_tree.py "$tree" "$count" 0 --no-new
    run_merge_on "$tree" >/dev/null
    printf '%-28s %8s bytes %10s KiB\n' "$count files" \
        "$(awk '/^merge_heap_peak_bytes/ { print $2 }' "$tree.merge.out")" \
        "$(awk '/^peak_working_set_kib/ { print $2 }' "$tree.merge.out")"
    rm -rf "$tree"
done
echo "machine: $(nproc) cores, $(LC_ALL=C free -g | awk '/^Mem:/ { print $2 }') GiB, $(wine --version), $(date -u +%Y-%m-%d)"

echo
echo "== Linux: qexmerge against rsync and cp"
QEX_BENCH_BEFORE=${QEX_BENCH_BEFORE_NATIVE:-} bench/native.sh "$rounds"
