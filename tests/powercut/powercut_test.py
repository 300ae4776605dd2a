#!/usr/bin/env python3
"""A real power cut: the merge runs inside a small virtual machine (qemu's own
emulation, Debian's kernel, an initramfs made by make_guest.sh) on a disk
image of its own, ext4 or XFS (the default of many server distributions),
and the machine is switched off (its process killed) at a chosen moment.
The disk image is then mounted here, which makes the file system recover it
as it would after a power cut, and read.

  - when the summary appears, and again seven seconds after it (once ext4 has
    committed the names, before the data would have been written back on its
    own): every name the run counted holds the new file whole, with its time;
  - part-way through the merge: every name holds its old file whole or the new
    one whole, never nothing, zero bytes or a torn file;
  - with a backup, switched off when the summary appears: an undo in the
    recovered machine (itself switched off when its summary appears) gives the
    main directory back as it was.

Every case runs on ext4; on XFS, the cut at the summary and the one part-way.

Runs as root (the image is loop-mounted).
  powercut_test.py PROGRAM [--work DIR]
"""
import argparse
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = "合拼完成".encode()
UNDO_SUMMARY = "撤销完成".encode()
NEW_FILES = 1500
REPLACED_FILES = 1500
OLD_TIME = 1577836800  # 2020-01-01, whole seconds: the merge compares seconds
NEW_TIME = 1717200000  # 2024-06-01


def name_of(i):
    return "p%039d" % i


class Tree:
    """The directories the merge starts from: secondary files, half of them
    new to main, half replacing an older main file of the same name."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.new = {}
        self.old = {}
        for i in range(NEW_FILES + REPLACED_FILES):
            self.new[name_of(i)] = rng.randbytes(rng.randint(1, 16384))
            if i >= NEW_FILES:
                self.old[name_of(i)] = rng.randbytes(rng.randint(1, 16384))

    def write(self, root, arguments):
        for side, files, stamp in (("secondary", self.new, NEW_TIME), ("main", self.old, OLD_TIME)):
            os.makedirs(os.path.join(root, side))
            for i, (name, content) in enumerate(sorted(files.items())):
                path = os.path.join(root, side, name)
                with open(path, "wb") as f:
                    f.write(content)
                os.utime(path, (stamp + i, stamp + i))
        with open(os.path.join(root, "arguments"), "w") as f:
            f.write(arguments)

    def new_time(self, name):
        return NEW_TIME + sorted(self.new).index(name)


class Machine:
    """One boot of the guest on a disk image (and further disks, the second
    /dev/vdb and so on), its console read as it goes. `options` go on the
    kernel command line, where guest_init.sh reads them."""

    def __init__(self, guest, image, file_system, more_disks=(), options=(), memory=384):
        self.console = b""
        drives = []
        for disk in [image, *more_disks]:
            drives += ["-drive", "file=%s,format=raw,if=virtio,cache=writeback" % disk]
        self.process = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-m", str(memory), "-smp", "1", "-nographic", "-no-reboot",
             "-net", "none", "-kernel", os.path.join(guest, "vmlinuz"), "-initrd", os.path.join(guest, "initrd.gz"),
             "-append", " ".join(["console=ttyS0 quiet panic=-1 qexfs=" + file_system, *options]), *drives],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.started = None  # when the program in the guest started

    def read_until(self, done, limit=180):
        """Reads the console until done() holds; false when the machine
        stopped or the limit passed first."""
        deadline = time.monotonic() + limit
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return False
            self.console += chunk
            if self.started is None and b"GUEST-START" in self.console:
                self.started = time.monotonic()
        return True

    def switch_off(self):
        self.process.kill()
        self.process.wait()

    def counted(self):
        """The names that the run reported new or replaced on its console."""
        text = self.console.decode("utf-8", "replace")
        return set(re.findall(r"(?:new|replaced)\t(p\d{39})", text))


def make_image(tree, arguments, image, file_system):
    if file_system == "ext4":
        with tempfile.TemporaryDirectory() as root:
            tree.write(root, arguments)
            subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-d", root, image, "256M"], check=True)
        return
    # XFS takes 300 MiB at the least, and is filled through a mount.
    with open(image, "wb") as f:
        f.truncate(320 << 20)
    subprocess.run(["mkfs.xfs", "-q", "-f", image], check=True)
    with Mounted(image) as mounted:
        tree.write(mounted, arguments)


class Mounted:
    def __init__(self, image):
        self.image = image
        self.path = tempfile.mkdtemp(prefix="qex-powercut-")

    def __enter__(self):
        subprocess.run(["mount", "-o", "loop", self.image, self.path], check=True)
        return self.path

    def __exit__(self, *exc):
        subprocess.run(["umount", self.path], check=True)
        os.rmdir(self.path)


def read_main(mounted):
    main = os.path.join(mounted, "main")
    files = {}
    for name in os.listdir(main):
        path = os.path.join(main, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = (f.read(), int(os.stat(path).st_mtime))
    return files


def check_merged(tree, files, names):
    """Faults among `names`, which must each hold the new file whole, with its time."""
    faults = []
    for name in sorted(names):
        if name not in files:
            faults.append("%s: missing" % name)
        elif files[name][0] != tree.new[name]:
            faults.append("%s: %d bytes, not the new file's %d" % (name, len(files[name][0]), len(tree.new[name])))
        elif files[name][1] != tree.new_time(name):
            faults.append("%s: time %d, not %d" % (name, files[name][1], tree.new_time(name)))
    return faults


def check_whole(tree, files):
    """Faults where a name holds anything but its old file whole or its new one whole."""
    faults = []
    for name, (content, _) in sorted(files.items()):
        if name not in tree.new:
            continue
        if content != tree.new[name] and content != tree.old.get(name):
            faults.append("%s: %d bytes, neither the old file nor the new one" % (name, len(content)))
    for name in tree.old:
        if name not in files:
            faults.append("%s: the old file is gone and nothing took its place" % name)
    return faults


def run_case(case, file_system, program_arguments, guest, work, seed, merge_seconds):
    tree = Tree(seed)
    image = os.path.join(work, case + ".img")
    make_image(tree, program_arguments, image, file_system)
    machine = Machine(guest, image, file_system)
    if case == "part-way":
        reached = machine.read_until(lambda: machine.started is not None)
        if reached:
            time.sleep(merge_seconds / 2)
        switched_off_in_time = SUMMARY not in machine.console
    else:
        reached = machine.read_until(lambda: SUMMARY in machine.console)
        if reached and case == "seven seconds after the summary":
            time.sleep(7)
    machine.switch_off()
    if not reached:
        return None, ["the guest never got there; its console:\n" + machine.console.decode("utf-8", "replace")[-3000:]]
    duration = time.monotonic() - machine.started
    counted = machine.counted()
    with Mounted(image) as mounted:
        files = read_main(mounted)
    if case == "part-way":
        faults = check_whole(tree, files) + check_merged(tree, files, counted)
        if not switched_off_in_time:
            faults.append("the merge ended before it could be cut part-way")
    else:
        faults = check_merged(tree, files, tree.new)
        if len(counted) != len(tree.new):
            faults.append("the run counted %d names of %d" % (len(counted), len(tree.new)))
    os.remove(image)
    return duration, faults


def switch_off_at(guest, image, text):
    """Boots the guest on the ext4 `image` and switches it off as soon as
    `text` appears on its console: nothing, or the console's end when it
    never did."""
    machine = Machine(guest, image, "ext4")
    reached = machine.read_until(lambda: text in machine.console)
    machine.switch_off()
    return None if reached else machine.console.decode("utf-8", "replace")[-3000:]


def run_backup_case(guest, work, seed):
    tree = Tree(seed)
    image = os.path.join(work, "backup.img")
    make_image(tree, "-y -v --backup-dir /mnt/backup /mnt/main /mnt/secondary", image, "ext4")
    console = switch_off_at(guest, image, SUMMARY)
    if console is not None:
        return ["the merge never ended; its console:\n" + console]
    with Mounted(image) as mounted:
        with open(os.path.join(mounted, "arguments"), "w") as f:
            f.write("-y --undo /mnt/backup")
    console = switch_off_at(guest, image, UNDO_SUMMARY)
    if console is not None:
        return ["the undo never ended; its console:\n" + console]
    with Mounted(image) as mounted:
        files = read_main(mounted)
    faults = ["%s: still there after the undo" % name for name in sorted(set(files) - set(tree.old))]
    for name, content in sorted(tree.old.items()):
        if name not in files:
            faults.append("%s: missing after the undo" % name)
        elif files[name][0] != content:
            faults.append("%s: not the old file after the undo" % name)
    os.remove(image)
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--work", default=None, help="where the guest and the disk images go")
    options = parser.parse_args()
    if os.geteuid() != 0:
        print("powercut: the disk images are loop-mounted, which takes root", file=sys.stderr)
        return 1
    work = os.path.abspath(options.work or os.path.join(HERE, "..", "..", "build", "powercut"))
    guest = os.path.join(work, "guest")
    subprocess.run([os.path.join(HERE, "make_guest.sh"), guest, options.program], check=True)

    failed = 0
    cases = [("ext4", "when the summary appears"), ("ext4", "seven seconds after the summary"),
             ("ext4", "part-way"), ("xfs", "when the summary appears"), ("xfs", "part-way")]
    merge_seconds = {}  # the part-way cut comes halfway through a merge as long, on the same file system
    for seed, (file_system, case) in enumerate(cases):
        duration, faults = run_case(case, file_system, "-y -v /mnt/main /mnt/secondary", guest, work, seed,
                                    merge_seconds.get(file_system))
        if file_system not in merge_seconds and duration is not None:
            merge_seconds[file_system] = duration
        failed += report("%s: switched off %s" % (file_system, case), faults)
    failed += report("ext4: a backup, switched off when the summary appears, then undone",
                     run_backup_case(guest, work, len(cases)))
    print("powercut: %d of %d cases failed" % (failed, len(cases) + 1))
    return 1 if failed else 0


def report(case, faults):
    if not faults:
        print("ok   %s" % case)
        return 0
    print("FAIL %s: %d faults" % (case, len(faults)))
    for fault in faults[:10]:
        print("     " + fault)
    if len(faults) > 10:
        print("     ...")
    return 1


if __name__ == "__main__":
    sys.exit(main())
