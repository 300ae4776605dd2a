#!/usr/bin/env python3
"""Every crash state of a run, checked at the block level.

A merge with a backup directory, and its undo, run in the power-cut guest
(make_guest.sh) on a disk whose every write the kernel's dm-log-writes target
records on a second disk, in the order the writes reached the disk: the
writes the disk had taken when a flush was issued, then the flush; a write
that bypasses the cache (FUA) as soon as it is done. Each change the run
reports (its verbose line, printed once the change is on the disk) is
marked in the record as it is printed (record_run.sh).

The record is then read (its format is the kernel's: a header sector, then
per entry a sector saying where the write went, how long it was and its
flags, or the text of a mark, followed by the data written) and the disk is
rebuilt, from a copy of the image the run started from, as it stood at
every flush and every FUA write from the start of the merge to the end of
the undo, and part-way through each stretch of writes between two of those
(half-way; a quarter, half and three quarters of the way through a stretch
of 64 writes or more). A rebuilt state is a state the disk could be found
in after a power cut at that moment. Each is mounted here, through a loop
device, which recovers its journal as after a power cut, and these must
hold:

  - every 40-byte name main held before holds main's file or the
    secondary's, whole and with its time; a name new to main holds the
    secondary's file or is absent; main holds no other name;
  - every change reported by then is there: a name merged holds the
    secondary's file, a name restored by the undo main's file again, a name
    removed by it is absent;
  - the secondary directory is untouched;
  - for a spread sample of states (an undo costs a run of its own): an undo
    run from that state (`--undo`, here, on the mounted state) gives main
    back exactly, every name with its content and time. What it leaves in
    the work directory is shown, not counted: an undo that finds nothing
    to undo does not enter it, and what a run cut off left there stays
    for the next run to clear.

Writes between two flushes reach the disk here in the order they were
done; the other orders a disk may take them in are not enumerated. The
whole record replayed must give the disk the run left, byte for byte.

Then the same run is recorded with the flushes of files skipped
(skip_flushes.so preloaded): the check must find faults there, or it could
not find them anywhere.

Runs as root, in a mount namespace of its own (the states are mounted at
/mnt, where the run had its disk, since the journal names its directories
by path; a private tmpfs holds the rebuilt disks; everything goes with the
namespace).
  crash_states.py PROGRAM [--file-systems ext4 xfs btrfs] [--files N]
                  [--undo-samples N] [--work DIR] [--guest DIR]
"""
import argparse
import errno
import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing left in the source tree
from powercut_test import Machine, report as report_faults  # noqa: E402

OLD_TIME = 1577836800  # 2020-01-01, whole seconds: the merge compares seconds
NEW_TIME = 1717200000  # 2024-06-01
LATER_TIME = 1735689600  # 2025-01-01: main's files the merge keeps
MOUNT_POINT = "/mnt"  # where the guest mounted the disk
WORK_DIRECTORY = ".qex-staging"
# The file systems a run may be recorded on: each one's type, and how its
# image is made (ext4's is filled by mke2fs itself). A copy made within one
# XFS or btrfs file system shares the secondary's blocks (copy_file_range
# clones them) and writes no data; on XFS made without reflink it does.
FILE_SYSTEMS = {
    "ext4": ("ext4", None),
    "xfs": ("xfs", ["mkfs.xfs", "-q", "-f"]),
    "xfs-without-reflink": ("xfs", ["mkfs.xfs", "-q", "-f", "-m", "reflink=0"]),
    "btrfs": ("btrfs", ["mkfs.btrfs", "-q", "-f"]),
}
IMAGE_BYTES = 768 << 20  # room for the copies, the kept files and the undo
LOG_BYTES = 4 << 30

# The record's format (the kernel's dm-log-writes, little-endian).
LOG_MAGIC = 0x6A736677736872
LOG_VERSION = 1
FLUSH, FUA, DISCARD, MARK, METADATA = 1, 2, 4, 8, 16
END_MARK = b"dm-log-writes-end"


class Tree:
    """The directories the run starts from, with `files` 40-byte names in
    all: 40 % only in the secondary (new to main), 40 % in both with main's
    file older (replaced), 10 % in both with main's as new or newer (kept),
    10 % only in main. A few files are large (several MiB), the rest 1 B to
    256 KiB. Each side also has a file whose name is not 40 bytes long."""

    def __init__(self, seed, files):
        rng = random.Random(seed)
        self.main = {}  # name: (content, time)
        self.secondary = {}
        self.merged = set()  # the names the merge copies: new, or replacing an older file
        new, replaced, kept = files * 4 // 10, files * 4 // 10, files // 10
        large = max(1, files // 600)

        def content(i):
            if i < large:
                return rng.randbytes(rng.randint(2 << 20, 6 << 20))
            if rng.random() < 0.15:
                return rng.randbytes(rng.randint(16385, 256 << 10))
            return rng.randbytes(rng.randint(1, 16384))

        for i in range(new):
            self.secondary["n%039d" % i] = (content(i), NEW_TIME + i)
            self.merged.add("n%039d" % i)
        for i in range(replaced):
            name = "r%039d" % i
            self.main[name] = (content(i), OLD_TIME + i)
            self.secondary[name] = (content(i), NEW_TIME + i)
            self.merged.add(name)
        for i in range(kept):
            name = "k%039d" % i
            self.main[name] = (content(files), LATER_TIME + i if i % 2 else NEW_TIME + i)
            self.secondary[name] = (content(files), NEW_TIME + i)
        for i in range(files - new - replaced - kept):
            self.main["m%039d" % i] = (content(files), OLD_TIME + i)
        self.main["main-notes.txt"] = (b"not 40 bytes: never merged\n", OLD_TIME)
        self.secondary["secondary-notes.txt"] = (b"not 40 bytes: never copied\n", NEW_TIME)

    def write(self, root):
        for side, files in (("main", self.main), ("secondary", self.secondary)):
            os.makedirs(os.path.join(root, side))
            for name, (data, stamp) in files.items():
                path = os.path.join(root, side, name)
                with open(path, "wb") as f:
                    f.write(data)
                os.utime(path, (stamp, stamp))


def run_quietly(command):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                                   done.stdout.decode("utf-8", "replace").strip()))


def mount(image, file_system_type):
    """Mounts `image` at MOUNT_POINT through a loop device (let go of at the
    unmount); the error's text when it does not mount."""
    done = subprocess.run(["mount", "-t", file_system_type, "-o", "loop", image, MOUNT_POINT],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if done.returncode == 0 else done.stdout.decode("utf-8", "replace").strip()


def unmount():
    run_quietly(["umount", MOUNT_POINT])


def make_image(tree, file_system, image):
    with open(image, "wb") as f:
        f.truncate(IMAGE_BYTES)
    file_system_type, make = FILE_SYSTEMS[file_system]
    if make is None:
        with tempfile.TemporaryDirectory() as root:
            tree.write(root)
            run_quietly(["mke2fs", "-q", "-F", "-t", "ext4", "-d", root, image])
        return
    run_quietly(make + [image])
    problem = mount(image, file_system_type)
    if problem:
        raise RuntimeError("the new %s image does not mount: %s" % (file_system, problem))
    try:
        tree.write(MOUNT_POINT)
    finally:
        unmount()


def copy_sparse(source, target):
    """Copies the file `source` to `target`, its holes left holes."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        dst.truncate(size)
        offset = 0
        while offset < size:
            try:
                offset = os.lseek(src.fileno(), offset, os.SEEK_DATA)
            except OSError as error:
                if error.errno == errno.ENXIO:
                    break  # a hole to the end
                raise
            end = os.lseek(src.fileno(), offset, os.SEEK_HOLE)
            while offset < end:
                copied = os.copy_file_range(src.fileno(), dst.fileno(), end - offset, offset, offset)
                if copied <= 0:
                    raise OSError("%s: copied %d bytes at %d" % (source, copied, offset))
                offset += copied


# ---------------------------------------------------------------- the record

class LogEntry:
    __slots__ = ("sector", "sectors", "flags", "data_offset", "mark")

    def __init__(self, sector, sectors, flags, data_offset, mark):
        self.sector, self.sectors, self.flags, self.data_offset, self.mark = sector, sectors, flags, data_offset, mark


class WriteLog:
    """A dm-log-writes record, read whole and checked: a header it does not
    know, an entry that does not fit the disk or the record, flags it does
    not know or a record without its end mark (the target was never taken
    down, so its last entries may be missing) is refused."""

    def __init__(self, path, disk_bytes):
        self.path = path
        with open(path, "rb") as f:
            record_bytes = os.fstat(f.fileno()).st_size
            magic, version, count, self.sector_size = struct.unpack("<QQQI", f.read(28))
            if magic != LOG_MAGIC or version != LOG_VERSION:
                raise ValueError("%s: not a dm-log-writes record (magic %#x, version %d)" % (path, magic, version))
            if self.sector_size < 512 or self.sector_size & (self.sector_size - 1):
                raise ValueError("%s: sector size %d" % (path, self.sector_size))
            self.entries = []
            position = self.sector_size  # the entries follow the header's sector
            for index in range(count):
                f.seek(position)
                header = f.read(self.sector_size)
                if len(header) < self.sector_size:
                    raise ValueError("%s: entry %d of %d lies past the record's end" % (path, index, count))
                sector, sectors, flags, data_length = struct.unpack_from("<QQQQ", header)
                if flags & ~(FLUSH | FUA | DISCARD | MARK | METADATA):
                    raise ValueError("%s: entry %d has unknown flags %#x" % (path, index, flags))
                mark = None
                if flags & MARK:
                    if sectors or data_length > self.sector_size - 32:
                        raise ValueError("%s: mark %d is %d sectors, %d bytes" % (path, index, sectors, data_length))
                    mark = header[32:32 + data_length]
                elif data_length:
                    raise ValueError("%s: entry %d carries %d bytes of its own" % (path, index, data_length))
                if (sector + sectors) * self.sector_size > disk_bytes:
                    raise ValueError("%s: entry %d writes past the disk's end" % (path, index))
                data_offset = position + self.sector_size
                position = data_offset + (0 if flags & DISCARD else sectors * self.sector_size)
                if position > record_bytes:
                    raise ValueError("%s: entry %d's data lies past the record's end" % (path, index))
                self.entries.append(LogEntry(sector, sectors, flags, data_offset, mark))
        if not self.entries or self.entries[-1].mark != END_MARK:
            raise ValueError("%s: the record does not end with its end mark" % path)

    def index_of_mark(self, text):
        for index, entry in enumerate(self.entries):
            if entry.mark == text.encode():
                return index
        raise ValueError("%s: no mark %r" % (self.path, text))

    def counts(self):
        writes = sum(1 for e in self.entries if not e.flags & MARK and e.sectors)
        return {"entries": len(self.entries), "writes": writes,
                "flushes": sum(1 for e in self.entries if e.flags & FLUSH),
                "fua": sum(1 for e in self.entries if e.flags & FUA),
                "discards": sum(1 for e in self.entries if e.flags & DISCARD),
                "marks": sum(1 for e in self.entries if e.flags & MARK)}


class Replay:
    """A disk rebuilt from the image the run started from by the record's
    entries, one after another (a discarded range reads as zeros)."""

    def __init__(self, log, start_image, path):
        self.log = log
        self.path = path
        copy_sparse(start_image, path)
        self.applied = 0
        self.log_file = open(log.path, "rb")
        self.disk = open(path, "r+b")

    def advance_to(self, count):
        """Applies the entries before index `count`."""
        size = self.log.sector_size
        for entry in self.log.entries[self.applied:count]:
            if entry.flags & MARK or not entry.sectors:
                continue
            length = entry.sectors * size
            data = bytes(length) if entry.flags & DISCARD else os.pread(self.log_file.fileno(), length,
                                                                         entry.data_offset)
            if len(data) != length or os.pwrite(self.disk.fileno(), data, entry.sector * size) != length:
                raise OSError("%s: entry at %d did not replay whole" % (self.path, entry.data_offset))
        self.applied = max(self.applied, count)
        self.disk.flush()

    def close(self):
        self.log_file.close()
        self.disk.close()


def states_to_check(log):
    """The numbers of entries applied for each state checked, from the
    merge's start to the record's end: after each flush and each FUA write,
    and part-way through each stretch of writes between them. Each with
    whether it lies between two flushes."""
    start = log.index_of_mark("merge-start")
    points = [start]
    for index in range(start, len(log.entries)):
        if log.entries[index].flags & (FLUSH | FUA):
            points.append(index + 1)
    if points[-1] != len(log.entries):
        points.append(len(log.entries))
    states = []
    for before, after in zip(points, points[1:]):
        writes = [i for i in range(before, after - 1) if log.entries[i].sectors and not log.entries[i].flags & MARK]
        shares = (1, 2, 3) if len(writes) >= 64 else (2,) if len(writes) >= 2 else ()
        states += [(writes[len(writes) * share // 4], True) for share in shares]
        states.append((after, False))
    return states


# ---------------------------------------------------------------- the checks

def read_directory(path):
    """name: (content, time) of each regular file; name: None of anything else."""
    files = {}
    for name in os.listdir(path):
        full = os.path.join(path, name)
        status = os.lstat(full)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as f:
                files[name] = (f.read(), int(status.st_mtime))
        else:
            files[name] = None
    return files


def describe(found, tree, name):
    if found is None:
        return "not a regular file"
    content, stamp = found
    for side, files in (("main's", tree.main), ("the secondary's", tree.secondary)):
        if name in files and content == files[name][0]:
            if stamp == files[name][1]:
                return side + " file"
            return "%s file with time %d, not %d" % (side, stamp, files[name][1])
    if not content:
        return "empty"
    return "%d bytes, neither main's file nor the secondary's" % len(content)


def check_state(tree, main, secondary, reported, in_undo):
    """The faults of one state: `main` and `secondary` as read, `reported`
    the changes marked by then (word: names), `in_undo` once the undo has
    started (the merge's reports no longer hold then)."""
    faults = []
    merged = set(reported.get("new", ())) | set(reported.get("replaced", ()))
    for name in sorted((set(main) | set(tree.main) | tree.merged) - {WORK_DIRECTORY}):
        before = tree.main.get(name)
        theirs = tree.secondary[name] if name in tree.merged else None
        if name not in main:
            if before is not None:
                faults.append("main/%s: missing" % name)
            elif name in merged and not in_undo:
                faults.append("main/%s: reported merged, absent" % name)
            continue
        found = main[name]
        if before is None and theirs is None:
            faults.append("main/%s: a name of neither directory's" % name)
        elif found != before and found != theirs:
            faults.append("main/%s: %s" % (name, describe(found, tree, name)))
        elif name in merged and not in_undo and found != theirs:
            faults.append("main/%s: reported merged, holds main's file" % name)
    for name in reported.get("restored", ()):
        if main.get(name) != tree.main.get(name):
            faults.append("main/%s: reported restored, holds %s"
                          % (name, describe(main[name], tree, name) if name in main else "nothing"))
    for name in reported.get("removed", ()):
        if name in main:
            faults.append("main/%s: reported removed, still there" % name)
    for name in sorted(set(secondary) | set(tree.secondary)):
        if secondary.get(name) != tree.secondary.get(name):
            faults.append("secondary/%s: %s" % (name, describe(secondary[name], tree, name)
                                                if name in secondary else "missing"))
    return faults


def check_main_given_back(tree, main):
    """The faults of main after an undo: every name as it was before the
    merge. The work directory is not among them (see check)."""
    faults = []
    for name in sorted((set(main) | set(tree.main)) - {WORK_DIRECTORY}):
        if name not in tree.main:
            faults.append("after the undo, main/%s is there" % name)
        elif name not in main:
            faults.append("after the undo, main/%s is missing" % name)
        elif main[name] != tree.main[name]:
            faults.append("after the undo, main/%s holds %s" % (name, describe(main[name], tree, name)))
    return faults


class StateChecker:
    def __init__(self, program, tree, file_system_type, scratch):
        self.program = program
        self.tree = tree
        self.file_system_type = file_system_type
        self.state_image = os.path.join(scratch, "state.img")

    def check(self, replay, reported, in_undo, undo_too):
        """Mounts a copy of the replay as it stands, checks it, and with
        `undo_too` runs an undo on it and checks main after. The faults, and
        what the undo left in the work directory (None where it left none):
        an undo that finds nothing to undo does not enter the work directory,
        so what a run cut off left there stays for the next run to clear."""
        copy_sparse(replay.path, self.state_image)
        problem = mount(self.state_image, self.file_system_type)
        if problem:
            return ["the file system does not mount: " + problem], None
        left = None
        try:
            main = os.path.join(MOUNT_POINT, "main")
            secondary = os.path.join(MOUNT_POINT, "secondary")
            faults = check_state(self.tree, read_directory(main), read_directory(secondary), reported, in_undo)
            if undo_too:
                try:
                    done = subprocess.run([self.program, "-y", "--undo", os.path.join(MOUNT_POINT, "backup")],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          timeout=600)
                except subprocess.TimeoutExpired:
                    return faults + ["the undo did not end within 10 minutes"], None
                undo_faults = check_main_given_back(self.tree, read_directory(main))
                if undo_faults:
                    said = done.stdout.decode("utf-8", "replace").strip().replace("\n", " / ")
                    faults += undo_faults + ["the undo (exit %d) said: %s" % (done.returncode, said[-400:])]
                if os.path.isdir(os.path.join(main, WORK_DIRECTORY)):
                    left = sorted(os.listdir(os.path.join(main, WORK_DIRECTORY)))
        finally:
            unmount()
        return faults, left


# ---------------------------------------------------------------- one run

def record_run(guest, file_system_type, start_image, work, skip_flushes):
    """Boots the guest on a copy of `start_image` with a record disk, and
    lets the merge and the undo run to their end. The paths of the disk
    as the guest left it and of the record."""
    disk = os.path.join(work, "disk.img")
    record = os.path.join(work, "record.img")
    copy_sparse(start_image, disk)
    with open(record, "wb") as f:
        f.truncate(LOG_BYTES)
    options = ["qexrecord"] + (["qexnosync"] if skip_flushes else [])
    machine = Machine(guest, disk, file_system_type, more_disks=[record], options=options, memory=1024)
    try:
        machine.read_until(lambda: False, limit=3600)
    finally:
        machine.switch_off()
    console = machine.console.decode("utf-8", "replace")
    missing = [text for text in ("GUEST-EXIT merge 0", "GUEST-EXIT undo 0", "GUEST-DONE") if text not in console]
    if missing or "GUEST-FAILED" in console:
        raise RuntimeError("the recorded run did not go as planned (%s); its console:\n%s"
                           % (", ".join(missing) or "a step failed", console[-3000:]))
    return disk, record


def spread(items, count):
    """`count` of `items`, evenly spread, the first and the last among them."""
    if count >= len(items):
        return list(items)
    if count <= 1:
        return items[-1:] if count == 1 else []
    return [items[round(i * (len(items) - 1) / (count - 1))] for i in range(count)]


def check_run(program, tree, file_system_type, start_image, disk, record, scratch, undo_samples):
    """Checks every state of a recorded run. Its figures and faults."""
    log = WriteLog(record, os.path.getsize(start_image))
    undo_start = log.index_of_mark("undo-start")
    states = states_to_check(log)
    if not any(entry.flags & (FLUSH | FUA) for entry in log.entries[log.index_of_mark("merge-start"):]):
        raise RuntimeError("the record holds no flush: the guest's disk took none")
    undone = set(spread([count for count, _ in states if count <= undo_start], undo_samples // 2) +
                 spread([count for count, _ in states if count > undo_start], undo_samples - undo_samples // 2))
    replay = Replay(log, start_image, os.path.join(scratch, "replay.img"))
    checker = StateChecker(program, tree, file_system_type, scratch)
    faults = []
    faulty_states = 0
    reported = {}
    marks_read = 0
    work_left = []
    try:
        for count, _ in states:
            replay.advance_to(count)
            for entry in log.entries[marks_read:count]:
                if entry.mark and b":" in entry.mark:
                    for change in entry.mark.decode().split(","):
                        word, name = change.split(":", 1)
                        reported.setdefault(word, []).append(name)
            marks_read = count
            found, left = checker.check(replay, reported, count > undo_start, count in undone)
            if left is not None:
                work_left.append("state %d: %d names (%s)" % (count, len(left), " ".join(left[:3])))
            if found:
                faulty_states += 1
                faults += ["state %d of %d entries: %s" % (count, len(log.entries), fault) for fault in found]
        # Each change was marked once, and the marks came through whole;
        # the record replays to the disk the guest left. Else the check
        # itself is wrong, whatever it found.
        new, replaced = sorted(tree.merged - set(tree.main)), sorted(tree.merged & set(tree.main))
        for word, names in (("new", new), ("replaced", replaced), ("removed", new), ("restored", replaced)):
            if sorted(reported.get(word, ())) != names:
                raise RuntimeError("the run marked %d names %s, not the %d it changed so"
                                   % (len(reported.get(word, ())), word, len(names)))
        replay.advance_to(len(log.entries))
        if not same_files(replay.path, disk):
            raise RuntimeError("the record replayed whole is not the disk the run left: the replay is wrong")
    finally:
        replay.close()
    figures = dict(log.counts(), states=len(states), between=sum(1 for _, between in states if between),
                   undone=len(undone), faulty_states=faulty_states, work_left=work_left)
    return figures, faults


def same_files(one, other):
    with open(one, "rb") as a, open(other, "rb") as b:
        while True:
            x, y = a.read(1 << 20), b.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def report(title, faults, expect_faults=False):
    if not expect_faults:
        return report_faults(title, faults)
    if faults:
        print("ok   %s: %d faults found, as they must be; the first: %s" % (title, len(faults), faults[0]))
        return 0
    print("FAIL %s: no fault found, yet the files were never flushed" % title)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--file-systems", nargs="+", default=["ext4"], choices=sorted(FILE_SYSTEMS))
    parser.add_argument("--files", type=int, default=300, help="40-byte names in the two directories")
    parser.add_argument("--undo-samples", type=int, default=8, help="states of each run an undo is run from")
    parser.add_argument("--work", default=None, help="where the disk images and records go")
    parser.add_argument("--guest", default=None, help="where the guest is made (shared with the power-cut test)")
    options = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    # Ended from outside, the guest is switched off on the way out all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if os.geteuid() != 0:
        print("crash-states: the states are loop-mounted, which takes root", file=sys.stderr)
        return 1
    if os.environ.get("QEX_CRASH_STATES_NAMESPACE") != str(os.getpid()):
        # Again in a mount namespace of its own, so that nothing mounted here
        # outlives the run, and /mnt is free for the states.
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              'QEX_CRASH_STATES_NAMESPACE=$$ exec "$@"', "sh", sys.executable, *sys.argv])
    build = os.path.join(HERE, "..", "..", "build")
    work = os.path.abspath(options.work or os.path.join(build, "crashstates"))
    guest = os.path.abspath(options.guest or os.path.join(build, "powercut", "guest"))
    program = os.path.abspath(options.program)
    subprocess.run([os.path.join(HERE, "make_guest.sh"), guest, program], check=True)
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    run_quietly(["mount", "-t", "tmpfs", "-o", "size=8g,mode=0700", "tmpfs", scratch])

    failed = 0
    cases = 0
    for seed, file_system in enumerate(options.file_systems):
        tree = Tree(seed, options.files)
        file_system_type = FILE_SYSTEMS[file_system][0]
        start_image = os.path.join(scratch, file_system + "-start.img")
        make_image(tree, file_system, start_image)
        for skip_flushes in (False, True):
            cases += 1
            title = "%s, %d files%s" % (file_system, options.files,
                                        ", the flushes of files skipped" if skip_flushes else "")
            began = time.monotonic()
            try:
                disk, record = record_run(guest, file_system_type, start_image, scratch, skip_flushes)
                recorded = time.monotonic()
                figures, faults = check_run(program, tree, file_system_type, start_image, disk, record, scratch,
                                            options.undo_samples)
            except (RuntimeError, ValueError, OSError) as error:
                failed += report(title, [str(error)])
                continue
            checked = time.monotonic()
            print("     %s: %d entries (%d writes, %d flushes, %d FUA, %d discards, %d marks); %d states checked "
                  "(%d between flushes), %d undone; %d states faulty; recorded in %.0f s, checked in %.0f s"
                  % (title, figures["entries"], figures["writes"], figures["flushes"], figures["fua"],
                     figures["discards"], figures["marks"], figures["states"], figures["between"],
                     figures["undone"], figures["faulty_states"], recorded - began, checked - recorded))
            if figures["work_left"]:
                print("     %s: %d of the undos left the work directory, which a later run clears: %s"
                      % (title, len(figures["work_left"]), "; ".join(figures["work_left"][:3])))
            failed += report(title, faults, expect_faults=skip_flushes)
            for path in (disk, record):
                os.remove(path)
        os.remove(start_image)
    print("crash-states: %d of %d cases failed" % (failed, cases))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
