#!/usr/bin/env python3
"""qexmerge against what the game server's account can put in its way.

The merge runs as root; the account (uid 1000 here) can write the main and
the secondary directory at any time. These tests play the account: backup
directories and journals it made or can write, a lock it holds, sparse files
and a nearly full disk, escape sequences in paths. Run as the other tests
are: the native program directly, the Windows one under Wine (--wine).
"""

import argparse
import contextlib
import errno
import os
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from qexmerge_test import Program, make_tree, run_on_terminal, snapshot

ACCOUNT = 1000
NOT_READABLE = "主区目录的所有者无权读取这个文件,不复制"
NOT_READABLE_BY_THE_GROUP = "复制后同组的账号都能读取它,但次区的这个文件并非他们都有权读取,不复制"
OWNER_UNKNOWN = "主区目录的所有者不在用户数据库中,无法判断它能否读取这个文件,不复制"
HELD_ELSEWHERE = "另一个程序正占用这个文件"
LISTING_FAILED = "读取次区目录时出错"
OUT_OF_SPACE = "主区所在磁盘的可用空间放不下这个文件(留给系统的空间不动用),未复制"
OUT_OF_SPACE_NEXT_STEP = "腾出主区所在磁盘的空间,再运行一次"
NO_FILES_LEFT = "主区所在磁盘的文件数(inode)已满,放不下新文件,未复制"
NO_FILES_LEFT_NEXT_STEP = "删掉主区所在磁盘上不需要的文件,腾出文件数(df -i 可以查看),再运行一次"
WAITING = "另一次合并或撤销正在使用主区目录"
GIB = 2**30
MIB = 2**20


def as_root():
    return os.geteuid() == 0


def account_is_known():
    """Whether the account has an entry in the user database: a copy's
    readers are judged with its groups from there."""
    try:
        pwd.getpwuid(ACCOUNT)
        return True
    except KeyError:
        return False


@contextlib.contextmanager
def small_file_system(root, megabytes, reserved_percent, inodes=None):
    """A loop-mounted ext4 image of its own, with that share of its blocks
    kept for root, and as few inodes as it may have where asked."""
    image, mount_point = root / "small.img", root / "small"
    mount_point.mkdir()
    with open(image, "wb") as f:
        f.truncate(megabytes * MIB)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", str(reserved_percent), *(["-N", str(inodes)] if inodes else []),
                    str(image)], check=True)
    subprocess.run(["mount", "-o", "loop", str(image), str(mount_point)], check=True)
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=False)


@contextlib.contextmanager
def lock_held_by_the_account(lock_file, first_byte=0):
    """Another process (the account's, when the tests run as root) holding
    one byte of a lock file exclusively until the block ends: the first, on
    which every run waits to join, or a later one, on which a run waits once
    its copies are made, before they take their names."""
    holder = subprocess.Popen(  # the system's Python, which any user may run
        ["/usr/bin/python3", "-c", "import fcntl, os, sys\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX, 1, int(sys.argv[2]))\n"
         "print('held', flush=True)\n"
         "sys.stdin.read()\n", str(lock_file), str(first_byte)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, user=ACCOUNT if as_root() else None)
    try:
        assert holder.stdout.readline() == b"held\n"
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


def access_list(*entries):
    """The attribute system.posix_acl_access for (tag, permissions, id)
    entries: 1 owner, 2 a named user, 4 the group, 8 a named group, 16 the
    mask, 32 others."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, bits, ident) for tag, bits, ident in entries)


@contextlib.contextmanager
def lease_held_on(path):
    """A write lease on a file, held by a process of its own until the block
    ends: every other open of the file would wait for the kernel's
    lease-break time (45 s by default)."""
    holder = subprocess.Popen(
        ["/usr/bin/python3", "-c", "import fcntl, os, signal, sys\n"
         "signal.signal(signal.SIGIO, signal.SIG_IGN)\n"
         "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
         "fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)\n"
         "print('held', flush=True)\n"
         "sys.stdin.read()\n", str(path)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


def fault_shim(directory):
    shim = directory / "io_fault_shim.so"
    subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", str(shim),
                    str(Path(__file__).resolve().parents[1] / "faults/io_fault_shim.c"), "-ldl"], check=True)
    return shim


def blocks_of(path):
    return os.lstat(path).st_blocks * 512


class HostileInputTests:
    program: Program

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="qexmerge-hostile-"))
        os.chmod(self.root, 0o755)  # the account reaches into main
        self.main, self.secondary = make_tree(self.root)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def merge(self, *options, main=None, secondary=None):
        p = self.program
        return p.run(*options, p.path(main or self.main), p.path(secondary or self.secondary))

    def undo(self, backup, *options):
        return self.program.run(*options, "--undo", self.program.path(backup))

    def merged_with_backup(self):
        """A merge of the usual tree with a backup directory outside both."""
        backup = self.root / "backup"
        code, _, err = self.merge("--yes", "--backup-dir", self.program.path(backup))
        self.assertEqual(code, 1, err)
        return backup

    def write_journal_main(self, backup, main_path):
        """The journal's main directory changed to `main_path` (bytes)."""
        lines = (backup / "journal").read_bytes().split(b"\n")
        lines[1] = b"main\t" + main_path
        (backup / "journal").write_bytes(b"\n".join(lines))

    def test_a_backup_directory_within_reach_of_the_account_is_refused(self):
        """Inside main (to be made there, there already, main itself, or
        reached through a link to main), inside the secondary, or itself a
        link: each refused before anything is written, with a reason."""
        p = self.program
        elsewhere = self.root / "elsewhere"
        elsewhere.mkdir()
        (self.main / "there").mkdir()
        (self.root / "via").symlink_to(self.main, target_is_directory=True)
        (self.root / "link").symlink_to(elsewhere, target_is_directory=True)
        cases = [(self.main / "backup", "主区目录里"), (self.main / "there", "主区目录里"), (self.main, "主区目录里"),
                 (self.root / "via" / "backup", "主区目录里"), (self.secondary / "backup", "次区目录里"),
                 (self.root / "link", "链接")]
        before = snapshot(self.root)
        for backup, reason in cases:
            with self.subTest(backup=backup):
                code, out, err = self.merge("--yes", "--backup-dir", p.path(backup))
                self.assertEqual((code, out), (2, ""))
                self.assertIn(reason, err)
        self.assertEqual(snapshot(self.root), before)

    @unittest.skipUnless(as_root(), "a device node is made as root")
    def test_a_journal_that_is_no_regular_file_or_too_large_is_refused_at_once(self):
        """A FIFO (which would keep a reader waiting), a device and a link to
        one (which never end), and a 300 MB file: each refused within seconds
        with exit 2, the main directory as it was."""
        backup = self.merged_with_backup()
        journal = backup / "journal"
        merged = snapshot(self.main)

        def oversized():
            with open(journal, "wb") as f:
                f.truncate(300 * 10**6)

        for what, make in [("fifo", lambda: os.mkfifo(journal)),
                           ("device", lambda: os.mknod(journal, 0o600 | 0o020000, os.makedev(1, 5))),
                           ("link to a device", lambda: journal.symlink_to("/dev/zero")),
                           ("oversized", oversized)]:
            with self.subTest(journal=what):
                journal.unlink()
                make()
                started = time.monotonic()
                code, out, err = self.undo(backup, "--yes")
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("合并记录", err)
                self.assertEqual(snapshot(self.main), merged)

    def test_a_backup_directory_inside_the_journals_main_directory_is_refused(self):
        """A backup of root's that lies inside the main directory it would
        change (as an older build let a merge make it): the account could
        have put anything beside it, so the undo is refused."""
        backup = self.merged_with_backup()
        inside = self.main / "old-backup"
        backup.rename(inside)
        merged = snapshot(self.main)
        code, out, err = self.undo(inside, "--yes")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("主区目录里", err)
        self.assertEqual(snapshot(self.main), merged)

    def test_escape_bytes_from_a_journal_or_the_command_line_are_printed_escaped(self):
        backup = self.merged_with_backup()
        prefix = b"Z:\\\\nowhere" if self.program.wine else b"/nowhere"  # a backslash, escaped in the journal
        self.write_journal_main(backup, prefix + b"\x1b]0;owned\x07\x1b[2J")
        code, out, err = self.undo(backup, "--yes")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("nowhere\\x1B]0;owned\\x07\\x1B[2J", err)
        code, out, err = self.program.run("--\x1b[2J\x9b1m", "a", "b")
        self.assertEqual((code, out), (2, ""))
        self.assertNotRegex(err, "[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]")
        self.assertIn("\\x1B[2J", err)

    def test_a_lock_held_by_another_process_is_waited_for_aloud(self):
        """The account holds the presence byte of the work directory's lock
        file: after about a second the run says what it waits for; once the
        lock is let go it merges as usual. (Natively, stopping the wait is
        tested below.)"""
        work = self.main / ".qex-staging"
        work.mkdir()
        os.chmod(work, 0o777)
        with tempfile.TemporaryFile() as err:
            with lock_held_by_the_account(work / "lock"):
                run = subprocess.Popen(self.command("--yes", self.main, self.secondary), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err, env=self.program.environment)
                shown = self.wait_for_text(run, err, WAITING, 20)
                self.assertIn(".qex-staging", shown)
                self.assertNotIn("n" * 40, os.listdir(self.main))  # nothing merged while it waits
            self.assertEqual(run.wait(timeout=120), 1)
        self.assertIn("n" * 40, os.listdir(self.main))

    def outside(self):
        """A directory of root's outside both, with files named as the run's
        own work and backup names: a swapped directory must never reach it."""
        outside = self.root / "outside"
        outside.mkdir()
        for name in ("lock", "journal", "o" * 40, "y" * 24 + ".0123456789abcdef.tmp"):
            (outside / name).write_bytes(b"root's " + name.encode())
            os.chmod(outside / name, 0o600)
        for directory in (self.main, self.secondary):
            os.chown(directory, ACCOUNT, ACCOUNT)
        return outside

    def run_swapped_while_it_waits(self, directory, *options):
        """A merge held once its copies are made, before they take their
        names (the account holds a byte of the lock that the run then takes),
        while the account renames `directory` away and puts a link to the
        outside directory in its place; then let go. Its exit code."""
        outside = self.outside()
        work = self.main / ".qex-staging"
        work.mkdir()
        os.chmod(work, 0o777)
        with tempfile.TemporaryFile() as err:
            with lock_held_by_the_account(work / "lock", first_byte=1):
                run = subprocess.Popen(self.command("--yes", *options, self.main, self.secondary),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                       env=self.program.environment)
                self.wait_for_text(run, err, WAITING, 20)
                directory.rename(directory.with_name("moved"))
                directory.symlink_to(outside, target_is_directory=True)
            return run.wait(timeout=120)

    def test_a_work_directory_swapped_for_a_link_while_the_run_waits_steers_nothing(self):
        """Nothing is made, changed or removed in the link's target: not the
        lock, not a temporary name, not a copy."""
        code = self.run_swapped_while_it_waits(self.main / ".qex-staging")
        outside = self.root / "outside"
        self.assertEqual(sorted(os.listdir(outside)),
                         sorted(["lock", "journal", "o" * 40, "y" * 24 + ".0123456789abcdef.tmp"]))
        for name in os.listdir(outside):
            self.assertEqual((outside / name).read_bytes(), b"root's " + name.encode())
        self.assertIn(code, (0, 1))

    def test_a_backup_directory_swapped_for_a_link_while_the_run_waits_steers_nothing(self):
        """With the backup directory inside one the account writes: no second
        name of a main file, and no journal, appears in the link's target."""
        shared = self.root / "shared"
        shared.mkdir()
        backup = shared / "backup"
        # More older main files than a batch holds, so that some are kept
        # only after the swap.
        for i in range(300):
            name = f"{i:04d}" + "k" * 36
            for directory, modified in ((self.main, 10**9), (self.secondary, 2 * 10**9)):
                (directory / name).write_bytes(directory.name.encode())
                os.utime(directory / name, (modified, modified))
        code = self.run_swapped_while_it_waits(backup, "--backup-dir", backup)
        outside = self.root / "outside"
        self.assertEqual(sorted(os.listdir(outside)),
                         sorted(["lock", "journal", "o" * 40, "y" * 24 + ".0123456789abcdef.tmp"]))
        for name in os.listdir(outside):
            self.assertEqual((outside / name).read_bytes(), b"root's " + name.encode())
            self.assertEqual(os.stat(outside / name).st_nlink, 1)
        self.assertIn(code, (0, 1))

    def test_a_copy_swapped_before_it_takes_its_name_is_not_placed(self):
        """A merge held once its copies are made, before they take their
        names, while every temporary name in the work directory is replaced
        by a second name of a root-only file: that file never becomes a name
        in main, and keeps its content and mode. (The Linux build's copies
        have no name to replace.)"""
        secret = self.root / "secret"
        secret.write_bytes(b"root's")
        os.chmod(secret, 0o600)
        for directory in (self.main, self.secondary):
            os.chown(directory, ACCOUNT, ACCOUNT)
        work = self.main / ".qex-staging"
        work.mkdir()
        os.chmod(work, 0o777)
        swapped = set()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            with lock_held_by_the_account(work / "lock", first_byte=1):
                run = subprocess.Popen(self.command("--yes", "--verbose", self.main, self.secondary),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       env=self.program.environment)
                self.wait_for_text(run, err, WAITING, 20)
                for name in os.listdir(work):
                    if name.endswith(".tmp"):
                        (work / name).unlink()
                        os.link(secret, work / name)
                        swapped.add(name.split(".")[0])
            self.assertIn(run.wait(timeout=120), (0, 1))
            out.seek(0)
            decided = {line.split("\t")[1]: line.split("\t") for line in self.program.decode(out.read()).splitlines()
                       if "\t" in line}
        self.assertEqual((secret.read_bytes(), os.stat(secret).st_mode & 0o777), (b"root's", 0o600))
        for name in os.listdir(self.main):
            self.assertFalse(os.path.samefile(self.main / name, secret), name)
        self.assertEqual(bool(swapped), self.program.wine)
        for name in swapped:
            self.assertEqual(decided[name][0], "failed", decided[name])

    def test_a_lock_file_that_is_a_fifo_keeps_nobody_waiting(self):
        """A FIFO under the lock file's name (which an open without care would
        wait on for a writer): the run ends at once, every entry failed,
        nothing merged."""
        work = self.main / ".qex-staging"
        work.mkdir()
        os.mkfifo(work / "lock")
        before = snapshot(self.main)
        started = time.monotonic()
        code, out, _ = self.merge("--yes")
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(code, 1)
        self.assertIn("移动未重名数量为:0", out)
        self.assertEqual(snapshot(self.main), before)

    @unittest.skipUnless(as_root(), "root's files are the ones at stake")
    def test_links_in_the_work_directory_never_reach_roots_files(self):
        """Names of the form of a killed run's leftovers in the work directory:
        a link to a root-only file, a second name of a read-only file of
        root's, a file of its own. In a work directory the account made, the
        run uses the lock alone and leaves every name there; in one a run of
        root's left, it clears its own leftover and nothing else: the files
        the names lead to keep their content and mode either way."""
        tag = ".0123456789abcdef.tmp"
        cases = [("made by the account", ACCOUNT, 0o755), ("left by a run of root's", 0, 0o700)]
        for made_by, owner, mode in cases:
            with self.subTest(work_directory=made_by):
                private = self.root / f"rootonly-{owner}"
                private.mkdir(mode=0o700)
                victim, read_only = private / "victim", self.root / f"read-only-{owner}"
                for path, file_mode in ((victim, 0o600), (read_only, 0o444)):
                    path.write_bytes(b"root's")
                    os.chmod(path, file_mode)
                main, secondary = self.root / f"main-{owner}", self.root / f"secondary-{owner}"
                for directory in (main, secondary):
                    directory.mkdir()
                    os.chown(directory, ACCOUNT, ACCOUNT)
                (secondary / ("n" * 40)).write_bytes(b"new")
                work = main / ".qex-staging"
                work.mkdir(mode=mode)
                os.chown(work, owner, owner)
                (work / ("link" + tag)).symlink_to(victim)
                os.link(read_only, work / ("second" + tag))
                (work / ("own" + tag)).write_bytes(b"left behind")
                os.chmod(work / ("own" + tag), 0o444)
                for name in os.listdir(work):
                    os.lchown(work / name, owner, owner)
                planted = set(os.listdir(work))

                code, out, err = self.merge("--yes", main=main, secondary=secondary)
                self.assertEqual(code, 0, err)
                self.assertEqual((main / ("n" * 40)).read_bytes(), b"new")
                for path, file_mode in ((victim, 0o600), (read_only, 0o444)):
                    self.assertEqual(path.read_bytes(), b"root's")
                    self.assertEqual(os.stat(path).st_mode & 0o777, file_mode, path)
                left = set(os.listdir(work)) if work.exists() else set()
                if owner == ACCOUNT:
                    self.assertEqual(left - {"lock"}, planted)
                else:
                    self.assertNotIn("own" + tag, left)

    def command(self, *arguments):
        p = self.program
        return (["wine", p.executable] if p.wine else [p.executable]) + [
            p.path(a) if isinstance(a, Path) else a for a in arguments]

    def wait_for_text(self, process, stream_file, text, seconds):
        """What a running process has written to a file once `text` is in it."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            stream_file.seek(0)
            shown = self.program.decode(stream_file.read())
            if text in shown:
                return shown
            self.assertIsNone(process.poll(), shown)
            time.sleep(0.05)
        self.fail(f"not shown within {seconds} s: {text}")

    @unittest.skipUnless(as_root(), "a loop-mounted file system needs root")
    def test_a_copy_never_takes_the_space_kept_for_root(self):
        """On a small ext4 file system filled to within 2 MiB of what an
        ordinary user may use: a 4 MiB file fails with its reason and the
        blocks kept for root stay free; a 10 GiB file of holes with 256 KiB
        of data is copied in its own blocks (natively; the Windows build
        copies every byte, so it refuses that one as well)."""
        with small_file_system(self.root, 64, 10) as small:
            main, secondary = small / "main", self.root / "space-secondary"
            main.mkdir()
            secondary.mkdir()
            space = os.statvfs(small)
            filler = small / "filler"
            with open(filler, "wb") as f:
                os.posix_fallocate(f.fileno(), 0, space.f_bavail * space.f_frsize - 2 * MIB)
            dense, sparse = "d" * 40, "s" * 40
            (secondary / dense).write_bytes(os.urandom(4 * MIB))
            with open(secondary / sparse, "wb") as f:
                f.seek(5 * GIB)
                f.write(b"x" * 256 * 1024)
                f.truncate(10 * GIB)
            free_before = os.statvfs(small).f_bfree
            code, out, err = self.merge("--yes", "--verbose", main=main, secondary=secondary)
            self.assertEqual(code, 1, err)
            decided = {line.split("\t")[1]: line.split("\t") for line in out.splitlines() if "\t" in line}
            self.assertEqual(decided[dense][0], "failed")
            self.assertEqual(decided[dense][-1], OUT_OF_SPACE)
            self.assertFalse((main / dense).exists())
            if self.program.wine:
                self.assertEqual(decided[sparse][-1], OUT_OF_SPACE)
            else:
                self.assertEqual(decided[sparse][0], "new")
                self.assertEqual(os.path.getsize(main / sparse), 10 * GIB)
                self.assertLess(blocks_of(main / sparse), 2 * MIB)
                with open(main / sparse, "rb") as f:
                    f.seek(5 * GIB - 1)
                    self.assertEqual(f.read(256 * 1024 + 2), b"\0" + b"x" * 256 * 1024 + b"\0")
            self.assertEqual(os.listdir(main), [] if self.program.wine else [sparse])
            # The copies' own blocks only (and a few for directories): root's reserve untouched.
            taken = sum(blocks_of(main / name) for name in os.listdir(main))
            after = os.statvfs(small)
            self.assertGreaterEqual(after.f_bfree * after.f_frsize, free_before * after.f_frsize - taken - 64 * 1024)


    @unittest.skipUnless(as_root(), "a loop-mounted file system needs root")
    def test_a_file_system_out_of_files_is_not_said_to_be_out_of_space(self):
        """An ext4 file system whose inodes are used up but for the two the
        run's work directory takes, with most of its blocks free. Natively a
        dry run says it is a file short, and each copy fails for want of
        files, with the way out; the Windows build, for which no file system
        counts its files, reads the full disk as out of space, as Windows
        does."""
        with small_file_system(self.root, 16, 0, inodes=16) as small:
            main, secondary = small / "main", self.root / "files-secondary"
            main.mkdir()
            secondary.mkdir()
            names = sorted(letter * 40 for letter in "abc")
            for name in names:
                (secondary / name).write_bytes(b"x")
            for i in range(os.statvfs(small).f_favail - 2):
                (small / f"filler{i}").touch()
            self.assertGreater(os.statvfs(small).f_bavail * os.statvfs(small).f_frsize, 8 * MIB)

            code, out, err = self.merge("--dry-run", main=main, secondary=secondary)
            self.assertEqual((code, err), (0, ""))
            verdict = out.splitlines()[-1]
            self.assertEqual(verdict, "结论:放得下" if self.program.wine else "结论:放不下,文件数(inode)还差 1 个")

            code, out, err = self.merge("--yes", "--verbose", main=main, secondary=secondary)
            self.assertEqual((code, err), (1, ""))
            reason, next_step = ((OUT_OF_SPACE, OUT_OF_SPACE_NEXT_STEP) if self.program.wine
                                 else (NO_FILES_LEFT, NO_FILES_LEFT_NEXT_STEP))
            lines = out.splitlines()
            self.assertEqual(sorted(line for line in lines if line.startswith("failed\t")),
                             [f"failed\t{name}\t{reason}" for name in names])
            self.assertEqual(lines[lines.index("处理失败的数量为:3") + 1:],
                             ["  3 个:" + reason, "      下一步:" + next_step, "失败的文件:",
                              *[line.split("\t")[1] for line in lines if line.startswith("failed\t")]])
            self.assertEqual(os.listdir(main), [])


class NativeTests(HostileInputTests, unittest.TestCase):
    def test_a_sparse_file_is_copied_sparse(self):
        """10 GiB of holes with 1 MiB of data: copied in about 1 MiB of blocks,
        holes and data where they were."""
        main, secondary = self.root / "sparse-main", self.root / "sparse-secondary"
        main.mkdir()
        secondary.mkdir()
        name = "h" * 40
        with open(secondary / name, "wb") as f:
            f.write(b"head")
            f.seek(5 * GIB)
            f.write(os.urandom(MIB))
            f.truncate(10 * GIB)
        code, out, err = self.merge("--yes", "--verbose", main=main, secondary=secondary)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.split("\t")[0], "new")
        copy, source = main / name, secondary / name
        self.assertEqual(os.path.getsize(copy), 10 * GIB)
        self.assertLess(blocks_of(copy), 2 * MIB)
        self.assertEqual(os.stat(copy).st_mtime_ns, os.stat(source).st_mtime_ns)
        with open(copy, "rb") as a, open(source, "rb") as b:
            for offset in (0, 4096, 5 * GIB - 1, 5 * GIB + MIB - 1, 10 * GIB - 1):
                a.seek(offset)
                b.seek(offset)
                self.assertEqual(a.read(2), b.read(2), offset)

    @unittest.skipUnless(as_root(), "the account is another user")
    @unittest.skipUnless(account_is_known(), "the account has no entry in the user database")
    def test_a_root_run_copies_only_what_the_main_directorys_owner_could_read(self):
        """Main and the secondary belong to the account. Files it could not
        read (root's, by mode or by an access list) fail with a reason, in a
        real run and a dry run, and no byte of them reaches main; what it
        could read is copied."""
        main, secondary = self.root / "owned-main", self.root / "owned-secondary"
        for directory in (main, secondary):
            directory.mkdir()
            os.chown(directory, ACCOUNT, ACCOUNT)
        # (name, owner, mode, access list, copied)
        cases = [("root-only".ljust(40, "1"), 0, 0o600, None, False),
                 ("root-group".ljust(40, "2"), 0, 0o640, None, False),
                 ("root-world".ljust(40, "3"), 0, 0o644, None, True),
                 ("account-private".ljust(40, "4"), ACCOUNT, 0o600, None, True),
                 ("acl-grants".ljust(40, "5"), 0, 0o600,
                  [(1, 6, 0), (2, 4, ACCOUNT), (4, 0, 0), (8, 4, ACCOUNT), (16, 4, 0), (32, 0, 0)], True),
                 ("acl-denies".ljust(40, "6"), 0, 0o644,
                  [(1, 6, 0), (2, 0, ACCOUNT), (4, 4, 0), (16, 4, 0), (32, 4, 0)], False)]
        for name, owner, mode, acl, _ in cases:
            path = secondary / name
            path.write_bytes(b"secret of " + name.encode())
            os.chown(path, owner, owner)
            os.chmod(path, mode)
            if acl:
                try:
                    os.setxattr(path, "system.posix_acl_access", access_list(*acl))
                except OSError as error:
                    self.skipTest(f"no access lists here: {error}")
        for options in (["--dry-run"], []):
            with self.subTest(options=options):
                code, out, err = self.merge("--yes", "--verbose", *options, main=main, secondary=secondary)
                self.assertEqual(code, 1, err)
                lines = {line.split("\t")[1]: line.split("\t") for line in out.splitlines() if "\t" in line}
                for name, _, _, _, copied in cases:
                    self.assertEqual(lines[name][0], "new" if copied else "failed", lines[name])
                    if not copied:
                        self.assertEqual(lines[name][-1], NOT_READABLE)
        for name, _, _, _, copied in cases:
            self.assertEqual((main / name).exists(), copied, name)
            if copied:
                self.assertEqual(os.stat(main / name).st_uid, ACCOUNT)
        self.assertEqual(sorted(os.listdir(main)), sorted(name for name, *_, copied in cases if copied))

    @unittest.skipUnless(as_root(), "the directories belong to other users")
    @unittest.skipUnless(account_is_known(), "the account has no entry in the user database")
    def test_a_copy_is_made_only_where_everybody_who_may_read_it_could_read_its_source(self):
        """Whoever may read a copy as it is placed (its owner, its group,
        everybody else, by its permission bits) must have been able to read
        the source as the kernel decides; where that cannot be told, the
        copy is refused with a reason. A real run and a dry run alike."""
        no_user = 4242  # a uid with no entry in the user database
        no_capabilities = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"]
        many_users = [(2, 4, 3000 + i) for i in range(70)]
        # (case, main's owner, group and mode, run under, file's owner, group, mode, access list, reason or None)
        cases = [("the group of a set-group-ID main", (0, 1001, 0o2775), [], (0, 0, 0o640), None,
                  NOT_READABLE_BY_THE_GROUP),
                 ("root without the capabilities to read past permissions", (ACCOUNT, ACCOUNT, 0o777),
                  no_capabilities, (0, 0, 0o600), None, NOT_READABLE),
                 ("an owner with no entry in the user database", (no_user, no_user, 0o755), [], (0, 1001, 0o604),
                  None, OWNER_UNKNOWN),
                 ("a mask of --- leaves the permission bits to decide", (ACCOUNT, 1001, 0o755), [], (0, 1001, 0o604),
                  [(1, 6, 0), (2, 4, ACCOUNT), (4, 4, 0), (16, 0, 0), (32, 4, 0)], None),
                 ("an access list of more than 64 entries", (ACCOUNT, ACCOUNT, 0o755), [], (0, 0, 0o644),
                  [(1, 6, 0), *many_users, (4, 4, 0), (16, 4, 0), (32, 4, 0)], None)]
        name = "r" * 40
        for number, (case, (owner, group, mode), run_under, (file_owner, file_group, file_mode), acl,
                     reason) in enumerate(cases):
            main, secondary = self.root / f"main-{number}", self.root / f"secondary-{number}"
            for directory in (main, secondary):
                directory.mkdir()
            os.chown(main, owner, group)
            os.chmod(main, mode)
            source = secondary / name
            source.write_bytes(b"the source's content")
            os.chown(source, file_owner, file_group)
            os.chmod(source, file_mode)
            if acl:
                try:
                    os.setxattr(source, "system.posix_acl_access", access_list(*acl))
                except OSError as error:
                    self.skipTest(f"no access lists here: {error}")
            for options in (["--dry-run"], []):
                with self.subTest(case=case, options=options):
                    code, out, err = self.program.execute(*run_under, self.program.executable, "--yes",
                                                          "--verbose", *options, main, secondary)
                    line = out.splitlines()[0].split("\t")
                    if reason:
                        self.assertEqual((code, line[0], line[-1]), (1, "failed", reason), err)
                    else:
                        self.assertEqual((code, line[0]), (0, "new"), out + err)
                    self.assertEqual((main / name).exists(), reason is None and not options)

    @unittest.skipUnless(as_root(), "the root file is linked in as root; no /proc in a mount namespace of its own")
    def test_a_copy_swapped_in_the_work_directory_before_it_is_placed_changes_nothing(self):
        """Where copies need a temporary name from the start (no /proc to
        name a file that has none): the copy waits to take its name, the
        main name appears meanwhile, older than the secondary file, and the
        temporary name is swapped for a second name of root's private file.
        That file keeps its owner and mode and never reaches main."""
        name = "w" * 40
        main, secondary = self.root / "w-main", self.root / "w-secondary"
        for directory in (main, secondary):
            directory.mkdir()
            os.chown(directory, ACCOUNT, ACCOUNT)
        (secondary / name).write_bytes(b"newer")
        os.utime(secondary / name, (2 * 10**9, 2 * 10**9))
        private = self.root / "private"
        private.mkdir(mode=0o700)
        victim = private / "victim"
        victim.write_bytes(b"root's secret")
        os.chmod(victim, 0o600)
        work = main / ".qex-staging"
        work.mkdir()
        os.chmod(work, 0o777)
        without_proc = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -t tmpfs none /proc && exec "$0" "$@"', self.program.executable]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            with lock_held_by_the_account(work / "lock", first_byte=1):
                run = subprocess.Popen(without_proc + ["--yes", "--verbose", str(main), str(secondary)],
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       env=self.program.environment)
                self.wait_for_text(run, err, WAITING, 20)
                (main / name).write_bytes(b"older")
                os.chown(main / name, ACCOUNT, ACCOUNT)
                os.chmod(main / name, 0o666)
                os.utime(main / name, (10**9, 10**9))
                temporary, = [entry for entry in work.iterdir() if entry.name.startswith(name)]
                temporary.unlink()
                os.link(victim, temporary)
            self.assertEqual(run.wait(timeout=60), 1)
            out.seek(0)
            self.assertTrue(out.read().decode().startswith("failed\t" + name))
        status = os.stat(victim)
        self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777), (0, 0, 0o600))
        self.assertEqual(((main / name).read_bytes(), os.stat(main / name).st_uid), (b"older", ACCOUNT))

    def test_a_main_file_another_process_holds_open_is_not_replaced(self):
        """Held open for reading or for writing, by another process, the
        older main file stays and the entry names the other program; once
        let go of, it is replaced."""
        name = "o" * 40
        holder_code = ("import sys\nf = open(sys.argv[1], sys.argv[2])\nprint('held', flush=True)\n"
                       "sys.stdin.read()\n")
        for mode in ("rb", "r+b"):
            with self.subTest(mode=mode):
                holder = subprocess.Popen(["/usr/bin/python3", "-c", holder_code, str(self.main / name), mode],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(holder.stdout.readline(), b"held\n")
                    code, out, err = self.merge("--yes", "--verbose")
                finally:
                    holder.stdin.close()
                    holder.wait(timeout=10)
                self.assertEqual(code, 1, err)
                line = next(line for line in out.splitlines() if name in line)
                self.assertTrue(line.startswith("failed\t"), line)
                self.assertIn(HELD_ELSEWHERE, line)
                self.assertEqual((self.main / name).read_bytes(), b"older")
        code, out, err = self.merge("--yes", "--verbose")
        self.assertIn("replaced\t" + name, out)
        self.assertEqual((self.main / name).read_bytes(), b"newer")

    @unittest.skipUnless(as_root(), "the kept file is handed to root")
    def test_an_undo_restores_a_kept_file_as_it_is(self):
        """The kept file's owner and mode are its own: an undo puts it back
        unchanged, never fitted to what the merge left under the name."""
        backup = self.merged_with_backup()
        name = "o" * 40
        kept = backup / name
        os.chown(kept, 0, 0)
        os.chmod(kept, 0o600)
        merged = os.stat(self.main / name)
        self.assertNotEqual((merged.st_uid, merged.st_mode & 0o777), (0, 0o600))
        code, out, err = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out + err)
        restored = os.stat(self.main / name)
        self.assertEqual((restored.st_ino, restored.st_uid, restored.st_mode & 0o777),
                         (os.stat(kept).st_ino, 0, 0o600))

    def test_a_kept_file_that_is_not_the_one_the_journal_names_is_left(self):
        """A file put in the backup directory in place of the kept one is not
        restored: the undo names it as a failure and main keeps the merge."""
        backup = self.merged_with_backup()
        name = "o" * 40
        merged = (self.main / name).read_bytes()
        # The same content and time, another file: made before the kept one
        # goes, so that it cannot take over its number.
        (backup / "other").write_bytes((backup / name).read_bytes())
        os.utime(backup / "other", ns=(os.stat(backup / name).st_mtime_ns,) * 2)
        os.rename(backup / "other", backup / name)
        code, out, err = self.undo(backup, "--yes", "--verbose")
        self.assertEqual(code, 1, out + err)
        self.assertIn("备份目录中的文件不是合并时保留的那个", out)
        self.assertEqual((self.main / name).read_bytes(), merged)

    def test_a_listing_that_fails_part_way_is_no_complete_merge(self):
        """The secondary's listing fails with EIO after 30 of 65 entries: the
        question gives no count of the files to handle, but says why; the
        names reached are merged, the summary says the listing failed with
        the system's reason, and the run exits 1."""
        secondary = self.root / "listed"
        secondary.mkdir()
        for i in range(65):
            (secondary / f"{i:040d}").write_bytes(b"x")
        environment = dict(self.program.environment, LD_PRELOAD=str(fault_shim(self.root)),
                           QEX_FAIL_LISTING="/listed", QEX_FAIL_LISTING_AFTER="30",
                           ASAN_OPTIONS="verify_asan_link_order=0")
        code, _, shown = run_on_terminal(self.program, [self.main, secondary], b"n", environment)
        self.assertEqual(code, 2)
        self.assertIn(f"次区目录: {secondary}(读取文件列表时出错({os.strerror(errno.EIO)}),要处理的文件数不明)\n", shown)
        done = subprocess.run([self.program.executable, "--yes", str(self.main), str(secondary)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=environment, timeout=120)
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 1, out + done.stderr.decode())
        self.assertIn(f"{LISTING_FAILED}({os.strerror(errno.EIO)})", out)
        copied = [name for name in os.listdir(self.main) if name.isdigit()]
        self.assertTrue(0 < len(copied) < 65, len(copied))

    def test_a_listing_that_fails_part_way_ends_the_secondaries_after_it_too(self):
        """Of two secondaries, the first one's listing fails with EIO after 30
        of 65 entries: the second, which holds the same names and one of its
        own, is not listed, since a name the first did not reach would read
        there as first listed there. The summary names the directory whose
        listing failed, and the run exits 1."""
        listed, later = self.root / "listed", self.root / "later"
        for directory in (listed, later):
            directory.mkdir()
            for i in range(65):
                (directory / f"{i:040d}").write_bytes(directory.name.encode())
                os.utime(directory / f"{i:040d}", (1718440200, 1718440200))  # as new: the first named wins
        (later / ("9" * 40)).write_bytes(b"later only")
        environment = dict(self.program.environment, LD_PRELOAD=str(fault_shim(self.root)),
                           QEX_FAIL_LISTING="/listed", QEX_FAIL_LISTING_AFTER="30",
                           ASAN_OPTIONS="verify_asan_link_order=0")
        done = subprocess.run([self.program.executable, "--yes", str(self.main), str(listed), str(later)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=environment, timeout=120)
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 1, out + done.stderr.decode())
        self.assertIn(f"{LISTING_FAILED}({os.strerror(errno.EIO)}: {listed})", out)
        copied = [name for name in os.listdir(self.main) if name.isdigit()]
        self.assertTrue(0 < len(copied) < 65, len(copied))
        self.assertNotIn("9" * 40, copied)
        self.assertEqual({(self.main / name).read_bytes() for name in copied}, {b"listed"})

    @unittest.skipUnless(as_root(), "the run is the account's")
    def test_a_containment_check_that_cannot_tell_refuses(self):
        """Run as the account, with a backup directory below a directory it
        may pass through but not read: whether the backup lies inside main
        cannot be told, so it is refused with a reason and nothing written."""
        for path in [self.root, *self.root.rglob("*")]:
            os.chown(path, ACCOUNT, ACCOUNT)
        passage = self.root / "passage"
        passage.mkdir(mode=0o711)
        os.chmod(passage, 0o711)
        mine = passage / "mine"
        mine.mkdir()
        os.chown(mine, ACCOUNT, ACCOUNT)
        before = snapshot(self.main)
        done = subprocess.run([self.program.executable, "--yes", "--backup-dir", str(mine / "backup"),
                               str(self.main), str(self.secondary)], capture_output=True, user=ACCOUNT,
                              env=self.program.environment, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 2, done.stdout.decode() + done.stderr.decode())
        self.assertIn("不能确定备份目录是否在主区或次区目录里", done.stderr.decode())
        self.assertEqual(snapshot(self.main), before)
        self.assertFalse((mine / "backup").exists())

    def test_a_journal_that_cannot_name_main_is_refused_before_anything_is_written(self):
        """Main named by a path that is short, in a working directory whose
        full path is longer than the system gives: exit 2, with the reason,
        and nothing written."""
        deep = self.root
        steps = []
        while len(str(deep)) < 4200:
            steps.append("d" * 200)
            deep = deep / steps[-1]
        fd = os.open(self.root, os.O_RDONLY)
        for step in steps:
            os.mkdir(step, dir_fd=fd)
            next_fd = os.open(step, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = next_fd
        os.mkdir("main", dir_fd=fd)
        os.close(fd)
        command = "cd " + " && cd ".join(steps) + ' && exec "$0" --yes --backup-dir "$1" main "$2"'
        done = subprocess.run(["bash", "-c", command, self.program.executable, str(self.root / "backup"),
                               str(self.secondary)], cwd=self.root, capture_output=True,
                              env=self.program.environment, timeout=60)
        self.assertEqual(done.returncode, 2, done.stdout.decode() + done.stderr.decode())
        self.assertIn("完整路径", done.stderr.decode())
        self.assertFalse((self.root / "backup").exists())

    def test_a_lease_on_a_kept_file_holds_neither_merge_nor_undo(self):
        """Another process's write lease on the file a merge would replace:
        the merge names the entry as held by another program and leaves it;
        on a file a backup keeps, the undo does. Both well before the
        lease-break time."""
        name = "o" * 40
        with lease_held_on(self.main / name):
            done = subprocess.run([self.program.executable, "--yes", "--verbose", "--backup-dir",
                                   str(self.root / "first-backup"), str(self.main), str(self.secondary)],
                                  capture_output=True, env=self.program.environment, stdin=subprocess.DEVNULL,
                                  timeout=30)
            self.assertEqual(done.returncode, 1, done.stderr.decode())
            self.assertIn(HELD_ELSEWHERE, next(line for line in done.stdout.decode().splitlines() if name in line))
        self.assertNotEqual((self.main / name).read_bytes(), (self.secondary / name).read_bytes())
        backup = self.merged_with_backup()
        with lease_held_on(backup / name):
            done = subprocess.run([self.program.executable, "--yes", "--verbose", "--undo", str(backup)],
                                  capture_output=True, env=self.program.environment, stdin=subprocess.DEVNULL,
                                  timeout=30)
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 1, out + done.stderr.decode())
        self.assertIn(HELD_ELSEWHERE, next(line for line in out.splitlines() if name in line))

    def test_a_new_backup_directory_is_the_runners_alone(self):
        backup = self.merged_with_backup()
        self.assertEqual(os.stat(backup).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(backup / "journal").st_mode & 0o777, 0o600)

    @unittest.skipUnless(as_root(), "the account is another user")
    def test_a_backup_directory_or_journal_the_account_could_write_is_refused(self):
        """For a merge: a backup directory of the account's, or one anybody may
        write. For an undo: the same of the directory, and a journal of the
        account's or one others may write. Each refused; nothing changes."""
        theirs, open_to_all = self.root / "theirs", self.root / "open"
        theirs.mkdir()
        os.chown(theirs, ACCOUNT, ACCOUNT)
        open_to_all.mkdir()
        os.chmod(open_to_all, 0o777)
        before = snapshot(self.root)
        for backup in (theirs, open_to_all):
            with self.subTest(merge_backup=backup.name):
                code, out, err = self.merge("--yes", "--backup-dir", backup)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("不属于当前用户", err)
        self.assertEqual(snapshot(self.root), before)

        backup = self.merged_with_backup()
        journal = backup / "journal"
        merged = snapshot(self.main)
        handovers = [("directory owned by the account", lambda: os.chown(backup, ACCOUNT, ACCOUNT),
                      lambda: os.chown(backup, 0, 0)),
                     ("directory open to the group", lambda: os.chmod(backup, 0o770), lambda: os.chmod(backup, 0o700)),
                     ("journal owned by the account", lambda: os.chown(journal, ACCOUNT, ACCOUNT),
                      lambda: os.chown(journal, 0, 0)),
                     ("journal open to all", lambda: os.chmod(journal, 0o666), lambda: os.chmod(journal, 0o600))]
        for what, hand_over, take_back in handovers:
            with self.subTest(undo=what):
                hand_over()
                code, out, err = self.undo(backup, "--yes")
                take_back()
                self.assertEqual((code, out), (2, ""))
                self.assertRegex(err, "不属于当前用户|只有当前用户能写")
                self.assertEqual(snapshot(self.main), merged)
        self.assertEqual(self.undo(backup, "--yes")[0], 0)  # taken back, the backup serves again

    @unittest.skipUnless(as_root(), "the account is another user")
    def test_a_forged_journal_changes_nothing_elsewhere(self):
        """As the account forges it: a backup directory inside main whose
        journal names another directory, one of its root-only files by that
        file's inode, size and time as added, and another as replaced by a
        file of the account's. Refused; the other directory untouched."""
        victim = self.root / "victim"
        victim.mkdir(mode=0o700)
        added, replaced = victim / ("a" * 40), victim / ("r" * 40)
        for path in (added, replaced):
            path.write_bytes(b"root's own " + path.name.encode())
            os.chmod(path, 0o600)
        forged = self.main / "forged"
        forged.mkdir(mode=0o700)
        (forged / replaced.name).write_bytes(b"the account's content")
        lines = [b"qexmerge-journal 1", b"main\t" + bytes(victim), b"secondary\t" + bytes(self.secondary)]
        for change, path in (("added", added), ("replaced", replaced)):
            status = path.stat()
            lines.append(b"%s\t%s\t%d\t%d\t%d" % (change.encode(), path.name.encode(), status.st_ino,
                                                     status.st_size, status.st_mtime_ns))
        (forged / "journal").write_bytes(b"\n".join(lines) + b"\n")
        for path in (forged, *forged.iterdir()):
            os.chown(path, ACCOUNT, ACCOUNT)
        before = snapshot(victim)
        code, out, err = self.undo(forged, "--yes")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("不属于当前用户", err)
        self.assertEqual(snapshot(victim), before)

    def test_the_undo_question_names_the_directory_and_the_changes(self):
        backup = self.merged_with_backup()
        code, _, shown = run_on_terminal(self.program, ["--undo", backup], b"n")
        self.assertEqual(code, 2)
        # The merge added three names and replaced one.
        self.assertIn(f"把主区目录 {self.main} 恢复到合并前的样子(要撤销的改动共 4 处)", shown)

    def test_the_journals_main_directory_must_be_a_directory_of_its_own(self):
        backup = self.merged_with_backup()
        merged = snapshot(self.main)
        link = self.root / "main-link"
        link.symlink_to(self.main, target_is_directory=True)
        self.write_journal_main(backup, bytes(link))
        code, out, err = self.undo(backup, "--yes")
        self.assertEqual((code, out), (2, ""))
        self.assertIn("链接", err)
        self.assertEqual(snapshot(self.main), merged)

    def test_an_interrupt_or_a_termination_ends_a_wait_for_a_lock(self):
        """The account holds the lock as long as it likes: the run says so,
        and SIGINT or SIGTERM ends it within a second, exit 130, nothing
        merged."""
        work = self.main / ".qex-staging"
        work.mkdir()
        (work / "lock").touch()
        os.chmod(work / "lock", 0o666)
        before = snapshot(self.main)
        for stop in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop.name), tempfile.TemporaryFile() as err, \
                    lock_held_by_the_account(work / "lock"):
                started = time.monotonic()
                run = subprocess.Popen(self.command("--yes", self.main, self.secondary), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err, env=self.program.environment)
                self.wait_for_text(run, err, WAITING, 20)
                self.assertGreater(time.monotonic() - started, 0.9)
                run.send_signal(stop)
                stopped = time.monotonic()
                self.assertEqual(run.wait(timeout=10), 130)
                self.assertLess(time.monotonic() - stopped, 1)
                err.seek(0)
                self.assertIn("已中断", err.read().decode())
        self.assertEqual(snapshot(self.main), before)


class WindowsTests(HostileInputTests, unittest.TestCase):
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--wine", action="store_true")
    options, rest = parser.parse_known_args()
    tests = WindowsTests if options.wine else NativeTests
    tests.program = Program(options.program, options.wine)
    # Test names after the options run those tests alone.
    names = [name.rsplit(".", 1)[-1] for name in rest if not name.startswith("-")]
    suite = (unittest.TestSuite(tests(name) for name in names) if names
             else unittest.defaultTestLoader.loadTestsFromTestCase(tests))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
