#!/bin/busybox sh
# The crash-state guest's run (guest_init.sh hands over to it): every write
# to the test disk /dev/vda goes through the kernel's dm-log-writes target,
# which records it on /dev/vdb once it is on the disk (at the flush after
# it, or at once for a write that bypasses the cache). A merge with a backup
# and its undo run on it; each change they report (a verbose line, printed
# once the change is on the disk) is marked in the record right away, so
# that each state rebuilt from it knows which names had been reported by
# then. With qexnosync on the kernel command line the program runs with
# skip_flushes.so preloaded.
#   /record FILE_SYSTEM
file_system=$1
export DM_DISABLE_UDEV=1
fail() {
    echo "GUEST-FAILED $*"
    poweroff -f
}
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    [ -b /dev/vdb ] && break
    sleep 0.2
done
dmsetup create --noudevsync qexlog --table "0 $(blockdev --getsz /dev/vda) log-writes /dev/vda /dev/vdb" ||
    fail "dmsetup create"
mark() {
    dmsetup message qexlog 0 mark "$1" || echo "GUEST-FAILED mark $1"
}
mount -t "$file_system" /dev/mapper/qexlog /mnt || fail "mount"

# Verbose lines leave the program a line at a time (standard output to a
# pipe is otherwise written 4 KiB at a time), through coreutils' stdbuf
# library. The sanitizer runtime of a test build is not loaded first then,
# which it accepts when told.
preload=/lib/libstdbuf.so
grep -q qexnosync /proc/cmdline && preload="$preload /lib/skip_flushes.so"
# Marks the changes the run reports, word and name (a name holds no
# whitespace in this test), eight to a mark (a mark holds 479 bytes), and
# those read so far whenever no line comes for a moment; shows the lines
# that are not changes. A mark comes after the lines it names were printed,
# so after their changes reached the disk.
mark_changes() {
    tab=$(printf '\t')
    batch=
    count=0
    while :; do
        if IFS=$tab read -r -t 0.2 word name rest; then
            take_line
        elif [ -e /tmp/exit ]; then
            # The program has ended: whatever it wrote is in the pipe.
            while IFS=$tab read -r word name rest; do
                take_line
            done
            mark_batch
            return
        else
            mark_batch
        fi
    done
}
take_line() {
    case $word in
        new | replaced | restored | removed)
            batch="$batch${batch:+,}$word:$name"
            count=$((count + 1))
            [ "$count" -lt 8 ] || mark_batch
            ;;
        kept) ;;
        *) echo "$word $name $rest" ;;
    esac
}
mark_batch() {
    [ -z "$batch" ] || mark "$batch"
    batch=
    count=0
}
run() {
    label=$1
    shift
    rm -f /tmp/exit
    mark "$label-start"
    echo "GUEST-START $label"
    { LD_PRELOAD=$preload _STDBUF_O=L ASAN_OPTIONS=verify_asan_link_order=0 /bin/program "$@"; echo $? >/tmp/exit; } |
        mark_changes
    mark "$label-end"
    echo "GUEST-EXIT $label $(cat /tmp/exit)"
}
run merge -y -v --backup-dir /mnt/backup /mnt/main /mnt/secondary
run undo -y -v --undo /mnt/backup
umount /mnt || fail "umount"
# Removing the target writes the record's last entries and its header.
dmsetup remove --noudevsync qexlog || fail "dmsetup remove"
sync
echo "GUEST-DONE"
poweroff -f
