#!/usr/bin/env bash
# Makes a tiny virtual machine for the power-cut tests: Debian's kernel and
# the modules that reach an ext4, XFS or btrfs file system on a virtio disk
# and record every write to it (the kernel's dm-log-writes target), and an
# initramfs holding busybox, the program under test with the libraries it
# loads, dmsetup, coreutils' line-buffering library, the library that skips
# the flushes of files (skip_flushes.c), guest_init.sh as /init and
# record_run.sh as /record.
#   tests/powercut/make_guest.sh OUT_DIR PROGRAM
# Leaves OUT_DIR/vmlinuz and OUT_DIR/initrd.gz. The kernel package is fetched
# once into OUT_DIR and reused.
set -euo pipefail
out=$(realpath -m "$1")
program=$(realpath "$2")
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
mkdir -p "$out"

package=$(LC_ALL=C apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
[[ -n $package ]] || { echo "make_guest: no kernel package known to apt" >&2; exit 1; }
if [[ ! -f $out/$package.deb ]]; then
    (cd "$out" && rm -f linux-image-*.deb && LC_ALL=C apt-get download "$package" >/dev/null 2>&1 && mv linux-image-*.deb "$package.deb")
fi
kernel=$out/kernel
if [[ ! -f $kernel/.from || $(cat "$kernel/.from") != "$package" ]]; then
    rm -rf "$kernel"
    dpkg-deb -x "$out/$package.deb" "$kernel"
    echo "$package" >"$kernel/.from"
fi
cp "$kernel"/boot/vmlinuz-* "$out/vmlinuz"

root=$out/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,mnt,modules,lib,lib64,tmp}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest_init.sh" "$root/init"
cp "$here/record_run.sh" "$root/record"
chmod 755 "$root/init" "$root/record"

# The modules of each part of the guest, each listed after those it depends
# on (the `depends=` of its .modinfo), but for those the kernel has built in.
# The guest loads the disk's, its file system's and, when it records, the
# recorder's. Older packages keep modules in /lib/modules, newer ones in
# /usr/lib/modules, some compressed.
modules_dir=$(find "$kernel" -maxdepth 4 -type d -path '*lib/modules/*' | head -n 1)
[[ -n $modules_dir ]] || { echo "make_guest: no modules in $package" >&2; exit 1; }
add_module() {
    local group=$1 module=$2 found dependency
    found=$(find "$modules_dir" \( -name "$module.ko*" -o -name "${module//_/-}.ko*" \) | head -n 1)
    if [[ -z $found ]]; then
        grep -qE "/($module|${module//_/-})\.ko\$" "$modules_dir/modules.builtin" && return 0
        echo "make_guest: module $module neither in $package nor built in" >&2
        exit 1
    fi
    module=$(basename "$found")
    module=${module%%.ko*}
    if [[ ! -f $root/modules/$module.ko ]]; then
        case $found in
            *.xz) xz -dc "$found" >"$root/modules/$module.ko" ;;
            *.zst) zstd -qdc "$found" >"$root/modules/$module.ko" ;;
            *) cp "$found" "$root/modules/$module.ko" ;;
        esac
    fi
    for dependency in $(tr '\0' '\n' <"$root/modules/$module.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
        add_module "$group" "$dependency"
    done
    grep -qx "$module" "$root/modules/$group" 2>/dev/null || echo "$module" >>"$root/modules/$group"
}
# crc32c_generic is loaded by name when a file system asks for the checksum,
# which no `depends=` says.
for part in "disk virtio_pci virtio_blk" "ext4 crc32c_generic ext4" "xfs crc32c_generic xfs" \
    "btrfs crc32c_generic btrfs" "log-writes dm-log-writes"; do
    read -r group modules <<<"$part"
    : >"$root/modules/$group"
    for module in $modules; do
        add_module "$group" "$module"
    done
done

cp "$program" "$root/bin/program"
dmsetup=$(command -v dmsetup) || { echo "make_guest: dmsetup is not installed" >&2; exit 1; }
cp "$dmsetup" "$root/bin/dmsetup"
for stdbuf_library in /usr/libexec/coreutils/libstdbuf.so /usr/lib/coreutils/libstdbuf.so ""; do
    [[ -f $stdbuf_library ]] && break
done
[[ -n $stdbuf_library ]] || { echo "make_guest: coreutils' libstdbuf.so not found" >&2; exit 1; }
cp "$stdbuf_library" "$root/lib/libstdbuf.so"
cc -shared -fPIC -O2 -Wall -Werror -o "$root/lib/skip_flushes.so" "$here/skip_flushes.c"
# The libraries these load, where the guest's loader looks for them.
for binary in "$program" "$dmsetup" "$root/lib/skip_flushes.so"; do
    for library in $(ldd "$binary" | grep -oE '/[^ ]+'); do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"
