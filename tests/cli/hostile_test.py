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
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from qexmerge_test import Program, make_tree, run_on_terminal, snapshot

ACCOUNT = 1000
OUT_OF_SPACE = "主区所在磁盘的可用空间放不下这个文件(留给系统的空间不动用),未复制"
WAITING = "另一次合并或撤销正在使用主区目录"
GIB = 2**30
MIB = 2**20


def as_root():
    return os.geteuid() == 0


@contextlib.contextmanager
def small_file_system(root, megabytes, reserved_percent):
    """A loop-mounted ext4 image of its own, with that share of its blocks
    kept for root."""
    image, mount_point = root / "small.img", root / "small"
    mount_point.mkdir()
    with open(image, "wb") as f:
        f.truncate(megabytes * MIB)
    subprocess.run(["mkfs.ext4", "-q", "-F", "-m", str(reserved_percent), str(image)], check=True)
    subprocess.run(["mount", "-o", "loop", str(image), str(mount_point)], check=True)
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", "-l", str(mount_point)], check=False)


@contextlib.contextmanager
def lock_held_by_the_account(lock_file):
    """Another process (the account's, when the tests run as root) holding
    the first byte of a lock file exclusively until the block ends."""
    holder = subprocess.Popen(  # the system's Python, which any user may run
        ["/usr/bin/python3", "-c", "import fcntl, os, sys\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)\n"
         "fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)\n"
         "print('held', flush=True)\n"
         "sys.stdin.read()\n", str(lock_file)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, user=ACCOUNT if as_root() else None)
    try:
        assert holder.stdout.readline() == b"held\n"
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)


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
    options, _ = parser.parse_known_args()
    tests = WindowsTests if options.wine else NativeTests
    tests.program = Program(options.program, options.wine)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(tests)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
