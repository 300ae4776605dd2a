#!/usr/bin/env bash
# Builds everything and runs every test: the portable code and the Linux
# qexmerge natively with sanitizers (ThreadSanitizer for the merge that runs
# side by side), a power cut during and after a merge in a small virtual
# machine, the fuzz targets a few seconds each, and the Windows programs under
# Wine (windows on an Xvfb screen of their own), then the packages. On a fresh
# Debian 12 or 13 machine, run as root: it installs what it needs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

./scripts/setup.sh
source scripts/wine-env.sh
./scripts/wine-prefix.sh

cleanup() {
    wineserver -k 2>/dev/null || true
    [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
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
    fi
done
echo "== packages"
tests/packaging/check_packages.sh || status=1
exit "$status"
