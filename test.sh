#!/usr/bin/env bash
# Builds everything and runs every test: the portable code and the Linux
# qexmerge natively with sanitizers (ThreadSanitizer for the merge that runs
# side by side), a power cut during and after a merge in a small virtual
# machine, every state the disk of a short merge and its undo went through
# (rebuilt from the record of their writes; scripts/crash-states.sh checks a
# long one on three file systems), the fuzz targets a few seconds each, and
# the Windows programs under Wine (windows on an Xvfb screen of their own),
# then the packages. On a fresh Debian 12 or 13 machine, run as root: it
# installs what it needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/setup.sh
source scripts/wine-env.sh
./scripts/wine-prefix.sh

# Every process this run starts inherits the mark; whatever still carries it
# once the run has ended its Wine server and X screen was left running by a
# test, and fails the run.
export QEX_TEST_RUN="$$.$RANDOM"
cleanup() {
    local code=$?
    wineserver -k 2>/dev/null || true
    [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    [[ -n ${xvfb_pid:-} ]] && wait "$xvfb_pid" 2>/dev/null || true
    sleep 1  # processes that were told to go take a moment
    if ! python3 scripts/leftover-processes.py "$QEX_TEST_RUN" $$; then
        echo "test.sh: processes started by the tests are still running (listed above)" >&2
        code=1
    fi
    exit "$code"
}
trap cleanup EXIT

source scripts/xvfb.sh
start_xvfb

status=0
for preset in native native-tsan fuzz win32; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" || status=1
    if [[ $preset == native ]]; then
        echo "== power cut"
        python3 tests/powercut/powercut_test.py build/native/qexmerge || status=1
        echo "== crash states"
        python3 tests/powercut/crash_states.py build/native/qexmerge || status=1
    fi
done
echo "== packages"
tests/packaging/check_packages.sh || status=1
echo "== links between the documents"
python3 scripts/check-links.py README.md README.zh-CN.md docs/*.md || status=1
exit "$status"
