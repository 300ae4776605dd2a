#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 600), two at a
# time, then prints one table row per target: the inputs tried, the code
# edges and features reached, and whether any property failed. A failing
# input is left in build/fuzz/findings/ to be kept as a regression case in
# tests/fuzz/regressions/TARGET/.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-600}
./scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

findings=$PWD/build/fuzz/findings
mkdir -p "$findings"
targets=(journal command_line time_texts printable name_length)
run() {
    local target=$1
    tests/fuzz/run.sh "build/fuzz/tests/fuzz/fuzz_$target" "tests/fuzz/corpus/$target" "$seconds" \
        -artifact_prefix="$findings/$target-" >"build/fuzz/$target.result" 2>&1 && echo ok >>"build/fuzz/$target.result" ||
        echo failed >>"build/fuzz/$target.result"
}
for ((i = 0; i < ${#targets[@]}; i += 2)); do
    run "${targets[i]}" &
    ((i + 1 < ${#targets[@]})) && run "${targets[i + 1]}" &
    wait
done

echo "| target | seconds | inputs tried | edges | features | result |"
echo "|---|---|---|---|---|---|"
for target in "${targets[@]}"; do
    result=build/fuzz/$target.result
    status=$(tail -n 1 "$result")
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$result")
    edges=$(grep -oE 'cov: [0-9]+' "$result" | tail -n 1 | cut -d' ' -f2)
    features=$(grep -oE 'ft: [0-9]+' "$result" | tail -n 1 | cut -d' ' -f2)
    echo "| $target | $seconds | ${inputs:-?} | ${edges:-?} | ${features:-?} | $status |"
done
! grep -qx failed build/fuzz/*.result
