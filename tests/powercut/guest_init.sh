#!/bin/busybox sh
# The power-cut guest's first process: mounts the test disk (of the file
# system its kernel command line names, qexfs=ext4 or qexfs=xfs) and runs the
# program with the arguments the disk's `arguments` file holds, saying on the
# console when it starts and how it ended; then waits to be switched off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
    insmod "/modules/$module.ko"
done
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vda ] && break
    sleep 0.2
done
file_system=$(sed -n 's/.*qexfs=\([a-z0-9]*\).*/\1/p' /proc/cmdline)
mount -t "${file_system:-ext4}" /dev/vda /mnt || { echo "GUEST-FAILED mount"; poweroff -f; }
echo "GUEST-START"
/bin/program $(cat /mnt/arguments)
echo "GUEST-EXIT $?"
# Nothing more is written: the host switches the machine off.
while :; do sleep 60; done
