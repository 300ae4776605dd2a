#!/usr/bin/env bash
# The Linux benchmark: qexmerge (optimised native build), which ends only once
# its merge is on the disk, against `cp -r -u --preserve=timestamps` and
# `rsync -rt --update SECONDARY/ MAIN/`, each alone and made durable the way
# each can be (`cp` followed by `sync`; rsync's `--fsync`, where the installed
# rsync has it), on identical fresh copies of generated trees (whole-second
# times, so all decide alike), alternating rounds, medians; each result is
# checked against the others. Also timed: qexmerge keeping a backup
# (--backup-dir on the same file system), for what making a merge reversible
# costs; and bench/copy_then_place.c on as many threads as qexmerge, the
# least that copying first and placing after asks of the kernel, as a floor
# under qexmerge's time. Trees: 4,000 and 20,000 files of 0.5 to 4 KB, and 6,000 of mixed
# sizes (0.3 to 600 KB, a third of the names new); the spread of each tool's
# times is printed under its line.
# Then three secondary directories of 20,000 files each (half of each one's
# names shared with the next): one run of all three against three runs one
# after another, each alone and each keeping a backup (and, with
# QEX_BENCH_BEFORE, the earlier build's three runs).
# Usage: bench/native.sh [ROUNDS]   (default 9). Prints a table.
# QEX_BENCH_SEVERAL_ONLY=1 runs the part of three secondaries alone.
# The trees live in memory (/dev/shm) unless QEX_BENCH_DIR names another place.
# QEX_BENCH_BEFORE names another qexmerge (an earlier build, say) to time in
# the same rounds, for the cost of a change.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${1:-9}

./scripts/setup.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release --target qexmerge >/dev/null
qexmerge=$PWD/build/native-release/qexmerge
floor=$PWD/build/native-release/copy_then_place
cc -O2 -pthread -o "$floor" bench/copy_then_place.c
threads=$(nproc)
((threads > 4)) && threads=4  # as many as qexmerge takes

default_dir=build/bench-native
[[ -d /dev/shm && $(df --output=avail -k /dev/shm | tail -1) -gt $((2 * 1024 * 1024)) ]] && default_dir=/dev/shm/qex-bench-native.$$  # of this run alone: other checkouts may bench at once
work=$(realpath -m "${QEX_BENCH_DIR:-$default_dir}")
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
echo "trees in $work ($(df --output=fstype "$work" | tail -1))"

now() { echo "$EPOCHREALTIME"; }  # no process started to read the clock
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
listing() { (cd "$1" && find . -maxdepth 1 -type f -printf '%f %s %T@\n' | sort | md5sum); }

merge_with() {  # TOOL DIR
    case $1 in
        qexmerge) "$qexmerge" --yes "$2/main" "$2/secondary" >/dev/null ;;
        backup) "$qexmerge" --yes --backup-dir "$2/backup" "$2/main" "$2/secondary" >/dev/null ;;
        floor) "$floor" "$2/main" "$2/secondary" "$threads" ;;
        before) "$QEX_BENCH_BEFORE" --yes "$2/main" "$2/secondary" >/dev/null ;;
        rsync) rsync -rt --update "$2/secondary/" "$2/main/" ;;
        rsync-fsync) rsync -rt --update --fsync "$2/secondary/" "$2/main/" ;;
        cp) cp -r -u --preserve=timestamps "$2/secondary/." "$2/main/" ;;
        cp-sync) cp -r -u --preserve=timestamps "$2/secondary/." "$2/main/" && sync ;;
    esac
}

tools=(qexmerge cp cp-sync rsync backup floor)
[[ $(rsync --help 2>&1) == *--fsync* ]] && tools+=(rsync-fsync)
[[ -n ${QEX_BENCH_BEFORE:-} ]] && tools+=(before)
declare -A medians=()
ratio() { echo "$1 / $2" | bc -l; }
spread() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g | sed -n '1p;$p' | xargs printf '%.3f-%.3f'; }
if [[ -z ${QEX_BENCH_SEVERAL_ONLY:-} ]]; then
    printf '%-7s %9s %9s %12s %11s %11s %9s %15s %9s %9s %9s %9s' "files" "qexmerge" "cp -u" "cp -u+sync" "/cp -u" \
        "/cp+sync" "rsync" "rsync --fsync" "backup" "/qexmerge" "floor" "floor/cp"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] && printf ' %9s %9s' "before" "/before"
    echo
fi
for count in $([[ -z ${QEX_BENCH_SEVERAL_ONLY:-} ]] && echo 4000 20000 6000-mixed); do
    tree="$work/tree-$count"
    python3 bench/make_tree.py "$tree" "${count%-mixed}" $([[ $count == *-mixed ]] && echo --mixed) >/dev/null
    declare -A times=()
    for round in $(seq "$rounds"); do
        # Each round starts with a different tool, so none always runs first.
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=${tools[$(((i + round) % ${#tools[@]}))]}
            copy="$work/$tool-$count"
            rm -rf "$copy"
            cp -a "$tree" "$copy"
            sync
            start=$(now)
            merge_with "$tool" "$copy"
            end=$(now)
            times[$tool]+="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }') "
        done
        for tool in "${tools[@]}"; do
            [[ $(listing "$work/qexmerge-$count/main") == $(listing "$work/$tool-$count/main") ]] ||
                { echo "qexmerge and $tool left different main directories ($count files)" >&2; exit 1; }
        done
    done
    for tool in "${tools[@]}"; do
        medians[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    printf '%-7s %9.3f %9.3f %12.3f %11.2f %11.2f %9.3f %15s %9.3f %9.2f %9.3f %9.2f' "$count" "${medians[qexmerge]}" \
        "${medians[cp]}" "${medians[cp-sync]}" "$(ratio "${medians[qexmerge]}" "${medians[cp]}")" \
        "$(ratio "${medians[qexmerge]}" "${medians[cp-sync]}")" "${medians[rsync]}" \
        "$([[ -n ${medians[rsync-fsync]:-} ]] && printf '%.3f' "${medians[rsync-fsync]}" || echo -)" \
        "${medians[backup]}" "$(ratio "${medians[backup]}" "${medians[qexmerge]}")" \
        "${medians[floor]}" "$(ratio "${medians[floor]}" "${medians[cp]}")"
    [[ -n ${QEX_BENCH_BEFORE:-} ]] &&
        printf ' %9.3f %9.2f' "${medians[before]}" "$(ratio "${medians[qexmerge]}" "${medians[before]}")"
    echo
    printf '%-7s %s\n' "" "spread (fastest-slowest): qexmerge $(spread qexmerge), cp -u $(spread cp), cp -u+sync $(spread cp-sync)"
    rm -rf "$tree" "$work"/*-"$count"
done

# Three secondary directories: one run against three runs one after another.
several_with() {  # TOOL DIR
    local secondaries=() k=0 secondary
    mapfile -t secondaries < <(ls -d "$2"/secondary* | sort -V)
    case $1 in
        together) "$qexmerge" --yes "$2/main" "${secondaries[@]}" >/dev/null ;;
        together-backup) "$qexmerge" --yes --backup-dir "$2/backup" "$2/main" "${secondaries[@]}" >/dev/null ;;
        one-by-one | one-by-one-backup | before)
            for secondary in "${secondaries[@]}"; do
                k=$((k + 1))
                case $1 in
                    one-by-one) "$qexmerge" --yes "$2/main" "$secondary" >/dev/null ;;
                    one-by-one-backup) "$qexmerge" --yes --backup-dir "$2/backup-$k" "$2/main" "$secondary" >/dev/null ;;
                    before) "$QEX_BENCH_BEFORE" --yes "$2/main" "$secondary" >/dev/null ;;
                esac
            done ;;
    esac
}
tools=(together one-by-one together-backup one-by-one-backup)
[[ -n ${QEX_BENCH_BEFORE:-} ]] && tools+=(before)
tree="$work/tree-several"
python3 bench/make_tree.py "$tree" 20000 --secondaries 3 >/dev/null
declare -A times=() medians=()
for round in $(seq "$rounds"); do
    for ((i = 0; i < ${#tools[@]}; i++)); do
        tool=${tools[$(((i + round) % ${#tools[@]}))]}
        copy="$work/$tool-several"
        rm -rf "$copy"
        cp -a "$tree" "$copy"
        sync
        start=$(now)
        several_with "$tool" "$copy"
        end=$(now)
        times[$tool]+="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }') "
    done
    for tool in "${tools[@]}"; do
        [[ $(listing "$work/together-several/main") == $(listing "$work/$tool-several/main") ]] ||
            { echo "one run and $tool left different main directories (three secondaries)" >&2; exit 1; }
    done
done
for tool in "${tools[@]}"; do
    medians[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
done
printf '%-12s %9s %9s %9s %11s %11s %9s' "secondaries" "one run" "3 runs" "/3 runs" "one+backup" "3+backups" "/3+b"
[[ -n ${QEX_BENCH_BEFORE:-} ]] && printf ' %9s %9s' "before x3" "/before"
echo
printf '%-12s %9.3f %9.3f %9.2f %11.3f %11.3f %9.2f' "3 x 20000" "${medians[together]}" "${medians[one-by-one]}" \
    "$(ratio "${medians[together]}" "${medians[one-by-one]}")" "${medians[together-backup]}" \
    "${medians[one-by-one-backup]}" "$(ratio "${medians[together-backup]}" "${medians[one-by-one-backup]}")"
[[ -n ${QEX_BENCH_BEFORE:-} ]] &&
    printf ' %9.3f %9.2f' "${medians[before]}" "$(ratio "${medians[together]}" "${medians[before]}")"
echo
printf '%-12s %s\n' "" "spread (fastest-slowest): one run $(spread together), 3 runs $(spread one-by-one)"
rm -rf "$tree" "$work"/*-several
