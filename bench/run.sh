#!/usr/bin/env bash
# The merge benchmark: the window's merge under Wine against Wine's own
# `xcopy /D /Y /Q` (copies when the source is newer) on identical fresh copies
# of generated trees, alternating rounds, medians. The window's merge is
# timed three ways, from Yes to the summary box: with the records turned off
# in its system menu, with its record on the main directory's volume (kept
# files are second names there), and with its record on another volume
# (kept files are copies); beside it the floor of the last: the files the
# merge replaces copied to that volume and flushed there (bench/record_floor),
# then `xcopy /D`. Also timed in the rounds: the engine's merge alone
# (merge_bench, no record). Then large files against `cp`, and the merge's
# peak memory as the number of files grows.
# Then three secondary directories of 20,000 files each (half of each one's
# names shared with the next), by the engine alone (merge_bench): one run of
# all three against three runs one after another, with and without a
# backup, and the memory of a run of three as the files grow.
# Usage: bench/run.sh [ROUNDS]   (default 5). Prints a table.
# The trees live in memory (/dev/shm) unless QEX_BENCH_DIR names another
# place: a virtual machine's disk adds noise that is no tool's doing.
# The window keeps its records in the local application data: for the rounds
# the prefix's "Local AppData" folder is pointed beside the trees (main's
# volume) or to QEX_BENCH_ELSEWHERE (a Windows path, default C:\qex-bench,
# on the disk inside Wine's prefix), and put back at the end.
# QEX_BENCH_BEFORE names another merge_bench.exe (an earlier build, say) to
# time in the same rounds, and QEX_BENCH_BEFORE_QEX another qex.exe, timed
# with its record on the other volume, for the cost of a change; the Linux
# part takes QEX_BENCH_BEFORE_NATIVE the same way. QEX_BENCH_COUNTS picks the
# tree sizes (default "4000 20000"), QEX_BENCH_MIXED=1 makes them of mixed
# sizes (bench/make_tree.py --mixed). QEX_BENCH_TREES_ONLY=1 times the trees
# alone, for a change's cost: no large files, no memory, no Linux part.
# QEX_BENCH_SEVERAL_ONLY=1 runs the part of three secondary directories
# alone; QEX_BENCH_SEVERAL_COUNT sets its files per secondary (default 20000),
# QEX_BENCH_SEVERAL_MEMORY the sizes its memory is measured at (default
# "1000 10000 30000"). Under Wine each new name reads its whole directory, so
# a main directory of tens of thousands of files makes every tool slow there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${1:-5}

./scripts/setup.sh
source scripts/wine-env.sh
./scripts/wine-prefix.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target merge_bench window_bench record_floor >/dev/null

default_dir=build/bench
[[ -d /dev/shm && $(df --output=avail -k /dev/shm | tail -1) -gt $((6 * 1024 * 1024)) ]] && default_dir=/dev/shm/qex-bench.$$  # of this run alone: other checkouts may bench at once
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

# Where the window keeps its records: the prefix's "Local AppData", pointed
# elsewhere for a round and put back as it was when the benchmark ends.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
local_appdata=$(wine reg query "$shell_folders" /v 'Local AppData' 2>/dev/null | tr -d '\r' |
    awk -F'    ' '/Local AppData/ { print $4 }')
[[ -n $local_appdata ]] || { echo "bench: cannot read the prefix's Local AppData folder" >&2; exit 1; }
point_local_appdata() {  # WINDOWS_PATH
    wine reg add "$shell_folders" /v 'Local AppData' /t REG_EXPAND_SZ /d "$1" /f >/dev/null 2>&1
}
elsewhere=${QEX_BENCH_ELSEWHERE:-'C:\qex-bench'}
elsewhere_unix=$(winepath -u "$elsewhere" 2>/dev/null)
rm -rf "$elsewhere_unix"
mkdir -p "$elsewhere_unix"
trap 'point_local_appdata "$local_appdata"; rm -rf "$elsewhere_unix"; wineserver -k 2>/dev/null || true;
      kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "records elsewhere in $elsewhere ($(df --output=fstype "$elsewhere_unix" | tail -1))"

run_window_on() {  # DIR RECORDS_FOLDER|off [QEX_EXE] -> seconds from Yes to the summary
    local records=()
    if [[ $2 == off ]]; then
        records=(--no-records)
    else
        point_local_appdata "$2"
    fi
    ./scripts/wine-run.sh build/win32/bench/window_bench.exe "$(windows_path "$(realpath "${3:-build/win32/qex.exe}")")" \
        "$(windows_path "$1/main")" "$(windows_path "$1/secondary")" "${records[@]}" | tr -d '\r' >"$1.window.out" ||
        { echo "bench: the window's merge failed: $(grep window_bench "$1.window.out")" >&2; exit 1; }
    awk '/^window_ms/ { print $2 / 1000 }' "$1.window.out"
}

run_floor_on() {  # DIR RECORD_WINDOWS_PATH -> seconds: the kept files copied and flushed, then xcopy /D
    local kept
    ./scripts/wine-run.sh build/win32/bench/record_floor.exe "$(windows_path "$1/main")" \
        "$(windows_path "$1/secondary")" "$2" | tr -d '\r' >"$1.floor.out" ||
        { echo "bench: the floor failed (exit code $?): $(cat "$1.floor.out")" >&2; exit 1; }
    kept=$(awk '/^floor_ms/ { print $2 / 1000 }' "$1.floor.out")
    echo "$kept + $(run_xcopy_on "$1")" | bc
}

# How the record of a round kept the files it replaced: as second names (the
# main files' own inodes, listed before the merge) or as copies.
kept_as() {  # RECORDS_UNIX_FOLDER INODES_FILE
    local record
    record=$(find "$1" -name journal -printf '%h\n' | head -1)
    [[ -n $record ]] || { echo "no record"; return; }
    find "$record" -maxdepth 1 -type f -name '????????????????????????????????????????' -printf '%i\n' | sort >"$2.kept"
    echo "$(comm -12 "$2" "$2.kept" | wc -l) links, $(comm -13 "$2" "$2.kept" | wc -l) copies"
}

tools=(xcopy merge window-off window-same window-other floor)
[[ -n ${QEX_BENCH_BEFORE:-} ]] && tools+=(before)
[[ -n ${QEX_BENCH_BEFORE_QEX:-} ]] && tools+=(window-before)
describe() {
    case $1 in
        xcopy) echo "xcopy /D" ;;
        merge) echo "engine alone, no record" ;;
        window-off) echo "window, records off" ;;
        window-same) echo "window, record on main's volume" ;;
        window-other) echo "window, record on another volume" ;;
        floor) echo "floor: kept copies + xcopy /D" ;;
        before) echo "engine alone, build before" ;;
        window-before) echo "window before, record elsewhere" ;;
    esac
}
several_only=${QEX_BENCH_SEVERAL_ONLY:-}
for count in $([[ -z $several_only ]] && echo "${QEX_BENCH_COUNTS:-4000 20000}"); do
    tree="$work/tree-$count"
    python3 bench/make_tree.py "$tree" "$count" 0 ${QEX_BENCH_MIXED:+--mixed}
    declare -A times=() kept=()
    load_before=$(cut -d' ' -f1-3 /proc/loadavg)
    for round in $(seq "$rounds"); do
        for tool in "${tools[@]}"; do
            copy="$work/$tool-$count-$round"
            cp -a "$tree" "$copy"
            case $tool in
                xcopy) times[$tool]+="$(run_xcopy_on "$copy") " ;;
                merge) times[$tool]+="$(run_merge_on "$copy") " ;;
                before) times[$tool]+="$(run_merge_on "$copy" "$QEX_BENCH_BEFORE") " ;;
                window-off) times[$tool]+="$(run_window_on "$copy" off) " ;;
                window-same | window-other | window-before)
                    if [[ $tool == window-same ]]; then
                        records_unix="$copy.appdata"
                        mkdir -p "$records_unix"
                        records=$(windows_path "$records_unix")
                    else
                        records="$elsewhere\\$tool-$count-$round"
                        records_unix=$(winepath -u "$records")
                    fi
                    find "$copy/main" -type f -printf '%i\n' | sort >"$copy.inodes"
                    qex=build/win32/qex.exe
                    [[ $tool == window-before ]] && qex=$QEX_BENCH_BEFORE_QEX
                    times[$tool]+="$(run_window_on "$copy" "$records" "$qex") "
                    kept[$tool]=$(kept_as "$records_unix" "$copy.inodes")
                    rm -rf "$records_unix"
                    ;;
                floor)
                    times[$tool]+="$(run_floor_on "$copy" "$elsewhere\\floor-$count-$round") "
                    kept[$tool]="$(awk '/^kept/ { print $2 }' "$copy.floor.out") copies"
                    rm -rf "$(winepath -u "$elsewhere\\floor-$count-$round")"
                    ;;
            esac
        done
        for tool in "${tools[@]}"; do
            if ! diff -q <(listing "$work/xcopy-$count-$round/main") <(listing "$work/$tool-$count-$round/main") >/dev/null; then
                echo "bench: xcopy and $tool left different main directories ($count files, round $round)" >&2
                exit 1
            fi
        done
        for tool in "${tools[@]}"; do rm -rf "$work/$tool-$count-$round"*; done
    done
    declare -A medians=()
    for tool in "${tools[@]}"; do
        medians[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    printf '%s files%s, %s rounds (load %s before, %s after)\n' "$count" "${QEX_BENCH_MIXED:+ of mixed sizes}" \
        "$rounds" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
    printf '  %-36s %9s %9s  %s\n' "" "median s" "/ xcopy" "each round; files kept"
    for tool in "${tools[@]}"; do
        printf '  %-36s %9.2f %9.2f  %s%s\n' "$(describe "$tool")" "${medians[$tool]}" \
            "$(echo "${medians[$tool]} / ${medians[xcopy]}" | bc -l)" \
            "$(for t in ${times[$tool]}; do printf '%.2f ' "$t"; done)" "${kept[$tool]:+; ${kept[$tool]}}"
    done
    printf '  %-36s %9.2f\n' "record elsewhere / its floor" "$(echo "${medians[window-other]} / ${medians[floor]}" | bc -l)"
    printf '  %-36s %9.2f\n' "record elsewhere / records off" \
        "$(echo "${medians[window-other]} / ${medians[window-off]}" | bc -l)"
    printf '  %-36s %9.2f\n' "record on main's volume / records off" \
        "$(echo "${medians[window-same]} / ${medians[window-off]}" | bc -l)"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] &&
        printf '  %-36s %9.2f\n' "engine alone / build before" "$(echo "${medians[merge]} / ${medians[before]}" | bc -l)"
    [[ -n ${QEX_BENCH_BEFORE_QEX:-} ]] &&
        printf '  %-36s %9.2f\n' "record elsewhere / window before" \
            "$(echo "${medians[window-other]} / ${medians[window-before]}" | bc -l)"
    unset times medians kept
    rm -rf "$tree"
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
    for count in ${QEX_BENCH_SEVERAL_MEMORY:-1000 10000 30000}; do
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
