#!/usr/bin/env bash
# The full crash-state check (tests/powercut/crash_states.py): a merge with a
# backup of 3,000 names and its undo, recorded on ext4, XFS (with reflink, as
# made by default, and without) and btrfs, every state of each checked and an
# undo run from 24 of them; then the same with the flushes of files skipped,
# where faults must be found. About 25 minutes. ./test.sh runs a short
# version (ext4, 300 names). As root; extra arguments go to the check
# (`--file-systems xfs`, `--files 500`).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target qexmerge
exec python3 tests/powercut/crash_states.py build/native/qexmerge \
    --file-systems ext4 xfs xfs-without-reflink btrfs --files 3000 --undo-samples 24 "$@"
