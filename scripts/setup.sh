#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 or 13, as root. Quick
# when everything is already there: only missing packages are fetched.
set -euo pipefail

packages=(
    cmake make g++ gcc-multilib googletest python3 bc e2fsprogs xfsprogs btrfs-progs dmsetup rsync strace
    qemu-system-x86 busybox-static cpio
    clang libclang-rt-dev libc++-dev libc++abi-dev
    dpkg-dev file man-db groff-base lintian tmux unzip
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    wine wine32:i386
    xvfb xdotool x11-utils imagemagick
    locales fonts-wqy-microhei fonts-wine
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
    [[ $(id -u) == 0 ]] || { echo "setup: run as root to install: ${missing[*]}" >&2; exit 1; }
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    [[ $(id -u) == 0 ]] || { echo "setup: run as root to generate zh_CN.UTF-8" >&2; exit 1; }
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen
fi
