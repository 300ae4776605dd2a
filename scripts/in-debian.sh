#!/usr/bin/env bash
# Runs a command of the project on a fresh minimal Debian of another release,
# from this machine: debootstraps the release into a folder once (kept for
# the next run), clones the project's committed state into it anew, and runs
# the command there as root. As root.
# Usage: scripts/in-debian.sh 12|13 COMMAND...   for example: scripts/in-debian.sh 13 ./test.sh
# QEX_DEBIAN_DIR picks the folder (default build/debian-RELEASE).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
(($# >= 2)) || { echo "usage: scripts/in-debian.sh 12|13 COMMAND..." >&2; exit 2; }
release=$1
shift
case $release in
    12) suite=bookworm ;;
    13) suite=trixie ;;
    *) echo "in-debian: no Debian $release here (12 or 13)" >&2; exit 2 ;;
esac
[[ $(id -u) == 0 ]] || { echo "in-debian: run as root" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends debootstrap
fi

# The Debian archive this machine's own packages come from.
mirror=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
[[ -n $mirror ]] || { echo "in-debian: no Debian archive in this machine's apt sources" >&2; exit 1; }

target=$(realpath -m "${QEX_DEBIAN_DIR:-build/debian-$release}")
# What an interrupted run left mounted inside the folder goes first, so that
# nothing below removes a file of this machine's own /dev, /proc or /sys.
{ findmnt -rn -o TARGET | grep -x -e "$target" -e "$target/.*" || true; } | sort -r |
    while read -r place; do umount -l "$place"; done
if [[ ! -e $target/.qex-ready ]]; then
    rm -rf --one-file-system "$target"
    debootstrap --variant=minbase --include=ca-certificates,git "$suite" "$target" "$mirror"
    touch "$target/.qex-ready"
fi

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
# The folder is a mount of its own, and a private one: inside it / is then a
# mount point, as on a machine of its own, so that a test's mount namespace
# can be made private there too (unshare --propagation private), and nothing
# mounted inside reaches this machine's mounts.
if ! mountpoint -q "$target"; then
    mount --bind "$target" "$target"
    mounted+=("$target")
fi
mount --make-private "$target"
for place in proc sys dev dev/pts dev/shm; do
    mkdir -p "$target/$place"
    mountpoint -q "$target/$place" && continue
    case $place in
        proc) mount -t proc proc "$target/proc" ;;
        dev/shm) mount -t tmpfs -o mode=1777 shm "$target/dev/shm" ;;
        *) mount --bind "/$place" "$target/$place" ;;
    esac
    mounted+=("$target/$place")
done
cp /etc/resolv.conf "$target/etc/resolv.conf" 2>/dev/null || true
# A game server's account, as the servers this tool merges on have one: the
# tests give it their zones (uid 1000), and a copy's readers are judged with
# its groups from the user database.
chroot "$target" getent passwd 1000 >/dev/null || chroot "$target" useradd --uid 1000 --create-home game

# The project as committed, cloned anew, as a new user would have it.
rm -rf --one-file-system "$target/work/qex"
mkdir -p "$target/work"
git clone -q --no-hardlinks "$PWD" "$target/work/qex"
chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM="${TERM:-dumb}" \
    /bin/bash -c 'cd /work/qex && "$@"' in-debian "$@"
