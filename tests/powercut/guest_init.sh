#!/bin/busybox sh
# The power-cut guest's first process: mounts the test disk (of the file
# system its kernel command line names, qexfs=ext4, xfs or btrfs) and runs
# the program with the arguments the disk's `arguments` file holds, saying on
# the console when it starts and how it ended; then waits to be switched off.
# With qexrecord on the command line it hands over to /record instead, which
# records every write to the disk on a second one.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
file_system=$(sed -n 's/.*qexfs=\([a-z0-9]*\).*/\1/p' /proc/cmdline)
file_system=${file_system:-ext4}
# Loads the modules of one part of the guest (make_guest.sh lists them in
# order), passing over those loaded for another part.
load_modules() {
    for module in $(cat "/modules/$1"); do
        [ -d "/sys/module/$(echo "$module" | tr - _)" ] || insmod "/modules/$module.ko" || echo "GUEST-FAILED insmod $module"
    done
}
load_modules disk
load_modules "$file_system"
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vda ] && break
    sleep 0.2
done
if grep -q qexrecord /proc/cmdline; then
    load_modules log-writes
    exec /record "$file_system"
fi
mount -t "$file_system" /dev/vda /mnt || { echo "GUEST-FAILED mount"; poweroff -f; }
echo "GUEST-START"
/bin/program $(cat /mnt/arguments)
echo "GUEST-EXIT $?"
# Nothing more is written: the host switches the machine off.
while :; do sleep 60; done
