#!/usr/bin/env bash
# Shows, and checks, that names given relative to a held directory handle
# follow the directory itself under this Wine, not its old path: the probe
# holds `held`, the Linux side renames it to `moved` and puts a link to
# `elsewhere` in its place, and then every relative call the Windows file
# layer makes must land in `moved`, none in `elsewhere`.
# Usage: root_directory_probe.sh PROBE.EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
probe=$1
root=$(mktemp -d /tmp/qex-probe-XXXXXX)
trap '[[ -n ${QEX_PROBE_KEEP:-} ]] || rm -rf "$root"' EXIT
mkdir "$root/held" "$root/control" "$root/elsewhere"
echo kept >"$root/held/kept"
echo doomed >"$root/held/doomed"
echo outside >"$root/elsewhere/kept"
echo outside >"$root/elsewhere/doomed"

windows() { echo "Z:${1//\//\\}"; }
"$here/../../scripts/wine-run.sh" "$probe" "$(windows "$root/held")" "$(windows "$root/control")" >"$root/out" 2>&1 &
runner=$!
for _ in $(seq 600); do [[ -e $root/control/ready ]] && break; sleep 0.1; done
[[ -e $root/control/ready ]] || { echo "the probe did not start"; cat "$root/out"; exit 1; }
if [[ -z ${QEX_PROBE_NO_SWAP:-} ]]; then
    mv "$root/held" "$root/moved"
    ln -s "$root/elsewhere" "$root/held"
fi
touch "$root/control/go"
wait "$runner" || true

echo "== what the probe did, through the handle of the directory renamed away"
grep -E ' (ok|failed) ' "$root/out" || true
echo "== the directory it holds (renamed to 'moved'): $(ls "$root/moved" | tr '\n' ' ')"
echo "== the link's target ('elsewhere'): $(ls "$root/elsewhere" | tr '\n' ' ')"

status=0
expect() {  # DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; status=1; fi
}
# What the Windows build relies on: opening and making an entry, and listing,
# through the held handle follow the directory itself.
expect "a file made through the held handle lands in the held directory" \
    bash -c "grep -q '^create ok' '$root/out' && [[ -e '$root/moved/created' || -e '$root/moved/renamed' ]]"
expect "an entry opened through the held handle is the held directory's" grep -q '^open ok' "$root/out"
expect "the listing is the held directory's" grep -q '^listed kept' "$root/out"
expect "nothing was made or removed in the link's target but by a rename or a link" \
    bash -c "[[ ! -e '$root/elsewhere/created' && ! -e '$root/elsewhere/renamed' && -e '$root/elsewhere/doomed' ]]"
# What it checks for itself, because this Wine's server renames and links by
# the path the directory was opened by: reported, not required.
for step in rename link delete attributes-unopened; do
    echo "note $(grep "^$step " "$root/out" || echo "$step: no result")"
done
[[ -e $root/elsewhere/linked ]] && echo "note: the second name was given in the link's target (by path)"
[[ -e $root/moved/doomed ]] && echo "note: the removal through the handle removed nothing (Wine checks the path still names the file)"
exit "$status"
