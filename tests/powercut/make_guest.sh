#!/usr/bin/env bash
# Makes a tiny virtual machine for the power-cut test: Debian's kernel and
# the modules that reach an ext4 or XFS file system on a virtio disk, and an
# initramfs holding busybox, the program under test with the libraries it
# loads, and guest_init.sh as /init.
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
mkdir -p "$root"/{bin,dev,proc,sys,mnt,modules,lib,lib64}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"
# What ext4 and XFS on a virtio disk need, in the order they load, but for those the
# kernel has built in. Older packages keep modules in /lib/modules, newer ones
# in /usr/lib/modules, some compressed.
modules_dir=$(find "$kernel" -maxdepth 4 -type d -path '*lib/modules/*' | head -n 1)
[[ -n $modules_dir ]] || { echo "make_guest: no modules in $package" >&2; exit 1; }
loaded=()
for module in crc16 crc32c_generic mbcache jbd2 ext4 libcrc32c xfs virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev \
    virtio_pci virtio_blk; do
    found=$(find "$modules_dir" -name "$module.ko*" | head -n 1)
    if [[ -z $found ]]; then
        grep -q "/$module\.ko\$" "$modules_dir/modules.builtin" && continue
        echo "make_guest: module $module neither in $package nor built in" >&2
        exit 1
    fi
    case $found in
        *.xz) xz -dc "$found" >"$root/modules/$module.ko" ;;
        *.zst) zstd -qdc "$found" >"$root/modules/$module.ko" ;;
        *) cp "$found" "$root/modules/$module.ko" ;;
    esac
    loaded+=("$module")
done
echo "${loaded[*]}" >"$root/modules/order"
cp "$program" "$root/bin/program"
# The libraries the program loads, where the guest's loader looks for them.
for library in $(ldd "$program" | grep -oE '/[^ ]+'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$out/initrd.gz"
