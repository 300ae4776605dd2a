#!/usr/bin/env python3
"""qexmerge end to end, on real directories.

Runs the native program directly, or the Windows one under Wine (--wine).
With --window-bench the Windows run is also checked against the window
program's merge of the same tree, and with --native against the Linux build.
"""

import argparse
import contextlib
import errno
import hashlib
import fcntl
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
T0 = 1718411400  # 2024-06-15 08:30:00 in Asia/Shanghai
HOUR = 3600 * 10**9

CONFIRMATION = "次区目录文件将会合并到主区目录,是否确认操作？"
MERGE_PROMPT = "输入 是 或 y 确认合并,其他回答都不合并: "
COPIED_TIMES = re.compile(r"注意:次区目录抽查的 (\d+) 个文件中有 (\d+) 个最后写入于 [-0-9: ]+(到 [-0-9: ]+之间)?,"
                          r"像是复制时没有保留原来的时间,合并会把它们都当作比主区的新而覆盖;"
                          r"请用 scp -p、rsync -a 或 tar 保留时间重新复制次区目录后再合并。$")
DIRECTORY_IN_THE_WAY = "同名的是目录,不是文件"
DIRECTORY_NEXT_STEP = "同名的目录保持不动;确需合并的,先把目录移走或改名,再运行一次"
DRY_RUN_NOTICE = "预演:没有写入任何东西,以下是真正合并时的结果。"
REFUSAL = "标准输入不是终端"
UNDO_DRY_RUN_NOTICE = "预演:没有写入任何东西,以下是真正撤销时的结果。"
UNDONE_ALREADY = "这次合并已经撤销过,没有需要撤销的改动"


INTERRUPTED = "合并已中断,未完成"


def summary(new, kept, replaced, failed_names=(), stopped=False, reasons=None):
    """The summary's lines. Failures are counted by kind (`reasons`: the
    count, the reason and its next step, or None, of each kind; all of them
    a directory in the way unless said), then the first ten named."""
    lines = [INTERRUPTED if stopped else "合拼完成！", f"移动未重名数量为:{new}", f"重名,但不移动的数量为:{kept}", f"重名,移动的数量为:{replaced}"]
    if failed_names:
        lines.append(f"处理失败的数量为:{len(failed_names)}")
        for count, reason, next_step in reasons or [(len(failed_names), DIRECTORY_IN_THE_WAY, DIRECTORY_NEXT_STEP)]:
            lines.append(f"  {count} 个:{reason}")
            if next_step:
                lines.append(f"      下一步:{next_step}")
        lines += ["失败的文件:", *failed_names[:10]] + (["……"] if len(failed_names) > 10 else [])
    return lines


# The names of the tree of ENTRIES that a merge passes over: five files
# whose names are not 40 bytes long, and a directory.
IGNORED = "不参与合并的名称:6 个(名称不是 40 字节的文件 5 个,目录 1 个)"


def preview_of(lines):
    """A dry run's lines split where its preview begins: the lines before,
    and the preview's four lines (the names passed over, what the copies
    need, the room in main, and whether they fit)."""
    start = next(i for i, line in enumerate(lines) if line.startswith("不参与合并的名称:"))
    return lines[:start], lines[start:]


def ns(seconds):
    return int(seconds * 10**9)


# Name, content and last-write time (ns) on each side; None where a side lacks
# the name, "dir" for a directory. The decision is what a merge must make.
ENTRIES = [
    ("n" * 40, None, ("new", ns(T0)), "new"),
    ("新" * 20, None, ("chinese", ns(T0)), "new"),
    ("大" * 10 + "x" * 20, None, ("mixed", ns(T0)), "new"),
    ("o" * 40, ("older", ns(T0)), ("newer", ns(T0) + HOUR), "replaced"),
    ("k" * 40, ("newer", ns(T0) + HOUR), ("older", ns(T0)), "kept"),
    ("e" * 40, ("mine", ns(T0)), ("theirs", ns(T0)), "kept"),
    ("s" * 40, ("early", ns(T0 + 0.2)), ("late", ns(T0 + 0.7)), "kept"),  # the same second
    ("d" * 40, "dir", ("file", ns(T0)), "failed"),
    ("D" * 40, None, "dir", None),
    ("x" * 39, None, ("short", ns(T0)), None),
    ("x" * 41, None, ("long", ns(T0)), None),
    ("大" * 13 + "x", None, ("40 bytes of UTF-8, 27 of code page 936", ns(T0)), None),
    ("大" * 19 + "x", None, ("39 bytes in code page 936", ns(T0)), None),
    ("😀" * 10, None, ("no code page 936 form", ns(T0)), None),
]


def make_tree(root, with_failure=True):
    main, secondary = root / "main", root / "secondary"
    main.mkdir()
    secondary.mkdir()
    for name, in_main, in_secondary, decision in ENTRIES:
        if decision == "failed" and not with_failure:
            continue
        for directory, side in ((main, in_main), (secondary, in_secondary)):
            if side == "dir":
                (directory / name).mkdir()
            elif side is not None:
                content, modified = side
                (directory / name).write_bytes(content.encode())
                os.utime(directory / name, ns=(modified, modified))
    return main, secondary


def snapshot(directory):
    """Everything a write could change, below and at the directory."""
    entries = {}
    for path in [directory, *sorted(directory.rglob("*"))]:
        status = path.lstat()
        content = hashlib.sha1(path.read_bytes()).hexdigest() if path.is_file() else None
        entries[str(path.relative_to(directory))] = (status.st_mode, status.st_size, status.st_mtime_ns,
                                                     status.st_ctime_ns, content)
    return entries


def counts_of(summary_lines):
    """The three counts of a summary, and the number of failures."""
    numbers = [int(line.rsplit(":", 1)[1]) for line in summary_lines[1:5] if ":" in line]
    return numbers + [0] * (4 - len(numbers))


def files_of(directory):
    return {path.name: (path.read_bytes(), path.stat().st_mtime_ns) if path.is_file() else "dir"
            for path in directory.iterdir()}


class Program:
    """How to run one build of qexmerge and read what it wrote."""

    def __init__(self, executable, wine):
        self.executable = executable
        self.wine = wine
        if wine:
            environment = subprocess.run(["bash", "-c", f"source {ROOT}/scripts/wine-env.sh && env -0"],
                                         check=True, capture_output=True).stdout
            self.environment = dict(item.split("=", 1) for item in environment.decode().split("\0") if item)
        else:
            self.environment = dict(os.environ, TZ="Asia/Shanghai", LC_ALL="C.UTF-8")

    def path(self, path):
        return "Z:" + str(path).replace("/", "\\") if self.wine else str(path)

    def shown(self, path):
        """A path as the tool's messages show it: a backslash doubled, so that
        no two paths read alike."""
        return self.path(path).replace("\\", "\\\\")

    def decode(self, data):
        return data.decode("gbk" if self.wine else "utf-8").replace("\r\n", "\n")

    def run(self, *arguments):
        return self.execute(self.executable, *arguments)

    def execute(self, executable, *arguments):
        """Exit code, standard output and standard error, each through a file:
        Wine's helper processes would hold a pipe open."""
        command = ["wine", executable] if self.wine else [executable]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(command + [str(a) for a in arguments], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, env=self.environment, timeout=600).returncode
            out.seek(0)
            err.seek(0)
            return code, self.decode(out.read()), self.decode(err.read())


def read_terminal(leader):
    """What a terminal whose program has ended still holds."""
    shown = b""
    while select.select([leader], [], [], 0)[0]:
        try:
            data = os.read(leader, 4096)
        except OSError:  # the terminal's other end is gone
            break
        if not data:
            break
        shown += data
    return shown


def run_on_terminal(program, arguments, answer, environment=None):
    """Runs the native program with a terminal for standard input and error,
    answering its question: the exit code, standard output and what the
    terminal showed, the question and what followed the answer."""
    leader, follower = pty.openpty()
    process = subprocess.Popen([program.executable, *map(str, arguments)], stdin=follower, stdout=subprocess.PIPE,
                               stderr=follower, env=environment or program.environment)
    os.close(follower)
    shown = b""
    # The question ends with what an answer must be.
    while not (b"\xe5\x85\xb6\xe4\xbb\x96\xe5\x9b\x9e\xe7\xad\x94" in shown and shown.endswith(b": ")):  # 其他回答
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            raise AssertionError(f"no question within 30 s: {shown!r}")
        shown += os.read(leader, 4096)
    os.write(leader, answer + b"\n")
    out, _ = process.communicate(timeout=60)
    shown += read_terminal(leader)
    os.close(leader)
    return process.returncode, out.decode(), shown.decode(errors="replace").replace("\r\n", "\n")


class QexmergeTests:
    program: Program

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="qexmerge-test-"))
        self.main, self.secondary = make_tree(self.root)

    def tearDown(self):
        shutil.rmtree(self.root)

    def trace(self, *arguments):
        """The file system calls that order a merge, in the order they ended
        (strace -y names each descriptor's file), and the exit code."""
        trace = self.root / "trace"
        environment = dict(self.program.environment, ASAN_OPTIONS="detect_leaks=0")
        command = ["wine", self.program.executable] if self.program.wine else [self.program.executable]
        with tempfile.TemporaryFile() as out:  # Wine's helpers would hold a pipe open
            done = subprocess.run(["strace", "-f", "-y", "-o", str(trace), "-e",
                                   "trace=openat,write,copy_file_range,sync_file_range,fsync,fdatasync,syncfs,"
                                   "renameat,renameat2,linkat,unlinkat",
                                   *command, *arguments],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=environment, timeout=300)
        calls = []
        unfinished = {}
        for line in trace.read_text(errors="replace").splitlines():
            pid, _, call = line.partition(" ")
            call = call.lstrip()  # strace pads the process number
            if call.endswith("<unfinished ...>"):
                unfinished[pid] = call[:-len("<unfinished ...>")]
            elif call.startswith("<..."):
                calls.append(unfinished.pop(pid, "") + call.split("resumed>", 1)[-1])
            elif not call.startswith(("+++", "---")):
                calls.append(call)
        return done.returncode, calls

    def merge(self, *options, main=None, secondary=None):
        p = self.program
        return p.run(*options, p.path(main or self.main), p.path(secondary or self.secondary))

    def expected_verbose(self):
        return {(decision, name) for name, _, _, decision in ENTRIES if decision}

    def assert_verbose_lines(self, lines):
        """One tab-separated line per 40-byte entry: the decision and the name,
        both last-write texts for a same-name pair, and a failure's reason."""
        self.assertEqual({tuple(line.split("\t")[:2]) for line in lines}, self.expected_verbose())
        by_name = {line.split("\t")[1]: line.split("\t") for line in lines}
        self.assertEqual(by_name["o" * 40][2:], ["2024-06-15 08:30:00", "2024-06-15 09:30:00"])
        self.assertEqual(by_name["k" * 40][2:], ["2024-06-15 09:30:00", "2024-06-15 08:30:00"])
        self.assertEqual(by_name["s" * 40][2:], ["2024-06-15 08:30:00", "2024-06-15 08:30:00"])
        self.assertEqual(by_name["n" * 40][2:], [])
        self.assertEqual(by_name["d" * 40][2:], [DIRECTORY_IN_THE_WAY])

    def test_merge_copies_by_the_rules_and_reports_each_entry(self):
        secondary_before = snapshot(self.secondary)
        main_before = files_of(self.main)
        code, out, err = self.merge("--yes", "--verbose")

        self.assertEqual((code, err), (1, ""))
        lines = out.splitlines()
        self.assertEqual(lines[len(self.expected_verbose()):], summary(3, 3, 1, ["d" * 40]))
        self.assert_verbose_lines(lines[:len(self.expected_verbose())])

        after = files_of(self.main)
        secondary_files = files_of(self.secondary)
        for name, _, _, decision in ENTRIES:
            if decision in ("new", "replaced"):
                self.assertEqual(after[name], secondary_files[name], name)
            elif decision in ("kept", "failed"):
                self.assertEqual(after[name], main_before[name], name)
            else:
                self.assertEqual(after.get(name), main_before.get(name), name)
        self.assertEqual(set(after), set(main_before) | {name for name, _, _, d in ENTRIES if d == "new"})
        self.assertEqual(snapshot(self.secondary), secondary_before)

    def test_many_entries_are_reported_in_listing_order(self):
        """Enough entries for several batches, wherever entries are merged side
        by side: every decision right, lines and failures in listing order."""
        main, secondary = self.root / "many-main", self.root / "many-secondary"
        main.mkdir()
        secondary.mkdir()
        expected = {}
        for i in range(2600):
            name = f"{i:08d}" + "m" * 32
            (secondary / name).write_bytes(b"s")
            os.utime(secondary / name, ns=(ns(T0), ns(T0)))
            kind = i % 4
            if kind == 1:
                (main / name).write_bytes(b"m")
                os.utime(main / name, ns=(ns(T0), ns(T0)))
            elif kind == 2:
                (main / name).write_bytes(b"m")
                os.utime(main / name, ns=(ns(T0) - HOUR, ns(T0) - HOUR))
            elif kind == 3:
                (main / name).mkdir()
            expected[name] = ["new", "kept", "replaced", "failed"][kind]

        code, out, err = self.merge("--yes", "--verbose", main=main, secondary=secondary)
        self.assertEqual((code, err), (1, ""))
        lines = out.splitlines()
        decided = [line.split("\t")[:2] for line in lines[:len(expected)]]
        # Linux lists a directory in the order readdir gives; Wine sorts it by name.
        listing = sorted(expected) if self.program.wine else [n for n in os.listdir(secondary) if n in expected]
        self.assertEqual([name for _, name in decided], listing)
        self.assertEqual({name: decision for decision, name in decided}, expected)
        failed = [name for name in listing if expected[name] == "failed"]
        self.assertEqual(lines[len(expected):], summary(650, 650, 650, failed))  # the first ten failures named
        self.assertEqual(sorted(p.name for p in main.iterdir() if p.is_file() and p.read_bytes() == b"s"),
                         sorted(name for name, decision in expected.items() if decision in ("new", "replaced")))

    def test_a_dry_run_writes_nothing_and_shows_the_run_that_follows(self):
        before = {"main": snapshot(self.main), "secondary": snapshot(self.secondary)}
        code, preview, err = self.merge("--dry-run", "--verbose")
        self.assertEqual((code, err), (1, ""))
        self.assertEqual({"main": snapshot(self.main), "secondary": snapshot(self.secondary)}, before)

        code, real, err = self.merge("--yes", "--verbose")
        self.assertEqual((code, err), (1, ""))
        preview_lines = preview.splitlines()
        real_lines = real.splitlines()
        notice = preview_lines.index(DRY_RUN_NOTICE)
        self.assertEqual(sorted(preview_lines[:notice]), sorted(real_lines[:notice]))
        foreseen, needs = preview_of(preview_lines[notice + 1:])
        self.assertEqual(foreseen, real_lines[notice:])
        self.assertEqual(needs[0], IGNORED)
        self.assertRegex(needs[1], r"^合并需要:新文件 3 个,占 .+;覆盖的文件 1 个,多占 .+;合计 .+")
        self.assertEqual(needs[3], "结论:放得下")

        # Once merged, a preview foresees nothing more to copy.
        code, preview, _ = self.merge("--dry-run")
        foreseen, needs = preview_of(preview.splitlines())
        self.assertEqual(foreseen, [DRY_RUN_NOTICE, *summary(0, 7, 0, ["d" * 40])])
        self.assertEqual(needs[:2], [IGNORED, "合并需要:新文件 0 个,占 0 字节;覆盖的文件 0 个,多占 0 字节;合计 0 字节"
                                     + ("" if self.program.wine else ",用掉文件数(inode) 0 个")])

    def test_a_dry_run_says_what_the_copies_need_against_the_room_in_main(self):
        """The copies' bytes as the room check counts them (blocks natively,
        holes left out; every byte under Wine), a replacement by what it
        adds, and new files where the file system counts them (Linux), beside
        what main's file system has, as statvfs gives it."""
        p = self.program
        main, secondary = self.root / "needs-main", self.root / "needs-secondary"
        main.mkdir()
        secondary.mkdir()
        (secondary / ("a" * 40)).write_bytes(b"a" * 10000)
        (secondary / ("b" * 40)).write_bytes(b"b" * 3000)
        (main / ("b" * 40)).write_bytes(b"b")
        os.utime(main / ("b" * 40), (10**9, 10**9))
        code, out, err = self.merge("--dry-run", main=main, secondary=secondary)
        self.assertEqual((code, err), (0, ""))
        foreseen, needs = preview_of(out.splitlines())
        self.assertEqual(foreseen, [DRY_RUN_NOTICE, *summary(1, 0, 1)])
        room = os.statvfs(main)
        if p.wine:
            wanted = "合并需要:新文件 1 个,占 9.8 KB;覆盖的文件 1 个,多占 2.9 KB;合计 12.7 KB(12999 字节)"
            self.assertEqual(needs[1], wanted)
            self.assertRegex(needs[2], r"^开始时主区所在磁盘:可用 .+\(\d+ 字节\)$")
        else:
            new = os.stat(secondary / ("a" * 40)).st_blocks * 512
            growth = os.stat(secondary / ("b" * 40)).st_blocks * 512 - os.stat(main / ("b" * 40)).st_blocks * 512
            self.assertRegex(needs[1], rf"^合并需要:新文件 1 个,占 .+;覆盖的文件 1 个,多占 .+;合计 .+\({new + growth} 字节\),"
                                       r"用掉文件数\(inode\) 1 个$")
            available = int(re.search(r"可用 .+\((\d+) 字节\)", needs[2]).group(1))
            self.assertLessEqual(abs(available - room.f_bavail * room.f_frsize), 64 * 2**20)
            self.assertRegex(needs[2], r",还能新建 \d+ 个文件$")
        self.assertEqual(needs[3], "结论:放得下")

    def test_without_yes_or_a_terminal_it_refuses_and_writes_nothing(self):
        """A merge and an undo alike, each refusal naming what it refused."""
        before = snapshot(self.root)
        code, out, err = self.merge()
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, f"qexmerge: {REFUSAL},无法询问;确认合并请加 --yes\n")
        self.assertEqual(snapshot(self.root), before)

        backup = self.root / "backup"
        self.assertEqual(self.merge("--yes", "--backup-dir", self.program.path(backup))[0], 1)
        merged = snapshot(self.root)
        code, out, err = self.undo(backup)
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, f"qexmerge: {REFUSAL},无法询问;确认撤销请加 --yes\n")
        self.assertEqual(snapshot(self.root), merged)

    def test_a_secondary_copied_without_its_times_is_pointed_out(self):
        """Files all written a moment ago, as a copy that kept no times leaves
        them, against the same files with the varied times of a directory in
        use: the preview says so in one line after its first, and a merge
        goes on all the same."""
        now = time.time()
        for case, fresh in (("copied just now", True), ("in use for a year", False)):
            with self.subTest(case):
                root = self.root / ("fresh" if fresh else "varied")
                main, secondary = root / "main", root / "secondary"
                main.mkdir(parents=True)
                secondary.mkdir()
                for i in range(30):
                    (secondary / (f"{i:04d}" + "c" * 36)).write_bytes(b"c")
                    if not fresh:
                        os.utime(secondary / (f"{i:04d}" + "c" * 36), (now - 86400 * (365 - 11 * i) - 97 * i,) * 2)
                code, preview, err = self.merge("--dry-run", main=main, secondary=secondary)
                self.assertEqual((code, err), (0, ""))
                # The notice, the warning where there is one, the summary, then
                # what the merge would need.
                lines = preview.splitlines()
                self.assertEqual(lines[0], DRY_RUN_NOTICE)
                summary_at = lines.index(summary(30, 0, 0)[0])
                self.assertEqual(lines[summary_at:summary_at + 4], summary(30, 0, 0))
                if fresh:
                    self.assertEqual(summary_at, 2, preview)
                    self.assertRegex(lines[1], COPIED_TIMES)
                    self.assertEqual(COPIED_TIMES.match(lines[1]).group(1, 2), ("30", "30"))
                else:
                    self.assertEqual(summary_at, 1, preview)

                code, out, err = self.merge("--yes", main=main, secondary=secondary)
                self.assertEqual((code, out.splitlines()), (0, summary(30, 0, 0)))
                self.assertEqual(err, "")
                self.assertEqual(sorted(p.name for p in main.iterdir()), sorted(p.name for p in secondary.iterdir()))

    def test_bad_command_lines_get_a_line_and_the_usage(self):
        p = self.program
        main, secondary = p.path(self.main), p.path(self.secondary)
        before = snapshot(self.root)
        for arguments, error in [
            (["--bogus", main, secondary], "未知选项: --bogus"),
            (["--yes", main], "至少需要两个目录(主区目录和次区目录),给出了 1 个"),
            ([], "至少需要两个目录(主区目录和次区目录),给出了 0 个"),
            (["--yes", main, secondary, ""], "第 3 个目录是空的(可能是没有赋值的变量)"),
        ]:
            with self.subTest(arguments=arguments):
                code, out, err = p.run(*arguments)
                self.assertEqual((code, out), (2, ""))
                self.assertEqual(err.splitlines()[0], "qexmerge: " + error)
                self.assertTrue(err.splitlines()[1].startswith("用法: qexmerge"))
        for arguments, error in [(["-x", main, secondary], "未知选项: -x"), (["-yq", main, secondary], "未知选项: -q"),
                                 (["--backup-dir"], "--backup-dir 后面需要一个目录"),
                                 (["--undo", main, secondary], "--undo 只需要备份目录")]:
            with self.subTest(arguments=arguments):
                code, out, err = p.run(*arguments)
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.splitlines()[0].startswith("qexmerge: " + error), err)
        for help_option in ("--help", "-h"):
            code, out, err = p.run(help_option)
            self.assertEqual((code, err), (0, ""))
            self.assertIn("--dry-run", out)
        version = re.search(r"project\(qex VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
        for version_option in ("--version", "-V"):
            self.assertEqual(p.run(version_option), (0, f"qexmerge {version}\n", ""))
        self.assertEqual(snapshot(self.root), before)

    def test_short_options_combine_and_a_double_dash_ends_them(self):
        code, preview, err = self.program.run("-nv", "--", self.program.path(self.main), self.program.path(self.secondary))
        self.assertEqual((code, err), (1, ""))
        self.assertIn(DRY_RUN_NOTICE, preview.splitlines())
        code, out, _ = self.merge("-yv")
        self.assertEqual(code, 1)
        foreseen, _ = preview_of(preview.splitlines())
        self.assertEqual(foreseen[-len(summary(3, 3, 1, ["d" * 40])):], summary(3, 3, 1, ["d" * 40]))
        self.assertEqual(out.splitlines()[-len(summary(3, 3, 1, ["d" * 40])):], summary(3, 3, 1, ["d" * 40]))

    def test_a_missing_directory_is_told_before_the_question(self):
        """No --yes and no terminal: the missing directory, not the missing answer."""
        code, out, err = self.merge(main=self.root / "missing")
        self.assertEqual((code, out, err), (2, "", f"qexmerge: 主区目录不存在: {self.program.shown(self.root / 'missing')}\n"))

    def test_a_missing_directory_is_named_on_standard_error(self):
        before = snapshot(self.root)
        missing = self.root / "missing"
        for main, secondary, notice in [(missing, self.secondary, "主区目录不存在"), (self.main, missing, "次区目录不存在")]:
            for options in (["--yes"], ["--dry-run"]):
                with self.subTest(notice=notice, options=options):
                    code, out, err = self.merge(*options, main=main, secondary=secondary)
                    self.assertEqual((code, out, err), (2, "", f"qexmerge: {notice}: {self.program.shown(missing)}\n"))
        self.assertEqual(snapshot(self.root), before)

    def test_a_directory_that_opens_as_none_or_twice_is_refused_before_the_question(self):
        """No --yes and no terminal: the directory's problem, named with the
        system's reason, not the missing answer; nothing is written."""
        a_file = self.root / "a file"
        a_file.write_bytes(b"not a directory")
        (self.root / "main again").symlink_to(self.main, target_is_directory=True)
        before = snapshot(self.root)
        for main, secondary, says, named in [
                (a_file, self.secondary, "主区目录打不开(", a_file),
                (self.main, a_file, "次区目录打不开(", a_file),
                (self.main, self.root / "main again", "主区目录和次区目录是同一个目录", self.root / "main again")]:
            with self.subTest(main=main, secondary=secondary):
                code, out, err = self.merge(main=main, secondary=secondary)
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.startswith("qexmerge: " + says), err)
                self.assertIn(self.program.shown(named), err)
        self.assertEqual(snapshot(self.root), before)

    def test_a_run_without_failures_exits_0_and_leaves_no_work_directory(self):
        shutil.rmtree(self.root / "main")
        shutil.rmtree(self.root / "secondary")
        self.main, self.secondary = make_tree(self.root, with_failure=False)
        code, out, err = self.merge("--yes")
        self.assertEqual((code, out.splitlines(), err), (0, summary(3, 3, 1), ""))
        self.assertEqual(sorted(p.name for p in self.main.iterdir() if p.name.startswith(".")), [])



    # How many trials of runs at once each build gets.
    trials = 3

    def make_race(self, root, rng, names, versions=3, size=2 * 2**20):
        """A main directory and `versions` secondaries holding the same names,
        each version with its own content and whole-second time, the main one
        absent for every third name. Gives the directories and, per name, the
        newest version's content and time."""
        main = root / "main"
        main.mkdir(parents=True)
        secondaries = [root / f"secondary{k}" for k in range(versions)]
        for secondary in secondaries:
            secondary.mkdir()
        newest = {}
        for i, name in enumerate(names):
            hours = rng.sample(range(1, 10), versions + 1)
            places = secondaries + ([main] if i % 3 else [])
            for k, directory in enumerate(places):
                content = (f"{root.name} {name} {k} ".encode() * (size // 60 + 1))[:size + k]
                modified = ns(T0) + hours[k] * HOUR
                (directory / name).write_bytes(content)
                os.utime(directory / name, ns=(modified, modified))
                if name not in newest or modified > newest[name][1]:
                    newest[name] = (content, modified)
        return main, secondaries, newest

    def racers(self):
        """How each of three runs at once is started: under Wine the window
        program, qexmerge.exe and, when given, the Linux build."""
        p = self.program
        if not p.wine:
            return [(p, [p.executable, "--yes", "--verbose"])] * 3
        racers = [(p, [p.executable, "--yes", "--verbose"])] * 3
        if self.window_bench:
            racers[0] = (p, [self.window_bench, p.path(ROOT / "build/win32/qex.exe")])
        if self.native:
            native = Program(self.native, wine=False)
            racers[2] = (native, [native.executable, "--yes", "--verbose"])
        return racers

    def test_runs_at_once_end_as_if_one_after_another(self):
        """Three runs at once into one main directory from secondaries that hold
        the same names with other times (under Wine the window program, the
        console program and the Linux build): every name ends with its newest
        version, whole and with its time; no run reports a failure; each name
        new at the start is counted new by exactly one run."""
        rng = random.Random(20261213)
        names = [f"{i:02d}" + "r" * 38 for i in range(24)]
        for trial in range(self.trials):
            with self.subTest(trial=trial):
                root = self.root / f"race{trial}"
                main, secondaries, newest = self.make_race(root, rng, names)
                absent = {name for name in names if not (main / name).exists()}
                outputs = [(root / f"run{k}.txt").open("w+b") for k in range(len(secondaries))]
                runs = []
                for (program, arguments), secondary, output in zip(self.racers(), secondaries, outputs):
                    command = (["wine"] if program.wine else []) + [str(a) for a in arguments]
                    command += [program.path(main), program.path(secondary)]
                    runs.append(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                                 stderr=subprocess.STDOUT, env=program.environment))
                for run in runs:
                    run.wait(timeout=600)

                total_new = 0
                for (program, _), run, output in zip(self.racers(), runs, outputs):
                    output.seek(0)
                    lines = program.decode(output.read()).splitlines()
                    output.close()
                    self.assertEqual(run.returncode, 0, lines)
                    self.assertFalse([line for line in lines if line.startswith("failed\t")], lines)
                    start = next(i for i, line in enumerate(lines) if line.rstrip() == summary(0, 0, 0)[0])
                    new, kept, replaced, failed = counts_of([line.rstrip() for line in lines[start:]])
                    self.assertEqual((new + kept + replaced, failed), (len(names), 0), lines)
                    total_new += new
                self.assertEqual(total_new, len(absent))
                after = files_of(main)
                self.assertEqual(set(after), set(names))  # no work directory left either
                for name in names:
                    self.assertEqual(after[name][1], newest[name][1], name)
                    self.assertTrue(after[name][0] == newest[name][0], f"{name}: not the newest content")

    def test_a_reader_that_goes_away_stops_the_run_between_files(self):
        """As `qexmerge --yes --verbose MAIN SECONDARY | head -2`: the reader
        closes the pipe after two lines; the run stops between files with an
        exit code of its own, every file it copied whole, no work directory
        left, and nothing more written."""
        p = self.program
        main, secondary = self.root / "piped-main", self.root / "piped-secondary"
        main.mkdir()
        secondary.mkdir()
        count = 3000 if p.wine else 20000
        for i in range(count):
            name = f"{i:08d}" + "p" * 32
            (secondary / name).write_bytes(name.encode())
        backup = self.root / "piped-backup"
        command = (["wine"] if p.wine else []) + [p.executable, "--yes", "--verbose", "--backup-dir", p.path(backup),
                                                  p.path(main), p.path(secondary)]
        with tempfile.TemporaryFile() as err:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                                       env=p.environment)
            lines = [process.stdout.readline(), process.stdout.readline()]
            process.stdout.close()
            code = process.wait(timeout=300)
            err.seek(0)
            told = p.decode(err.read())
        # Standard error, still there, says that the summary went nowhere and how the run ended.
        self.assertEqual(code, 3)
        self.assertRegex(told, r"^qexmerge: 标准输出写不进去\(.+\),结果没能全部显示;合并已中断,未完成\n$")
        self.assertTrue(all(line.startswith(b"new\t") for line in lines), lines)
        copied = sorted(os.listdir(main))
        self.assertLess(len(copied), count)
        self.assertTrue(all((main / name).read_bytes() == name.encode() for name in copied))
        # The log that stays says the run did not finish, where a finished one says it is complete.
        log = p.decode((backup / "合并日志.txt").read_bytes())
        self.assertIn(INTERRUPTED, log)
        self.assertNotIn("合拼完成", log)
        # What it says the merge needed is of the files handled, and says so.
        self.assertRegex(log, r"以下只算到合并中断时已处理的文件:\r?\n不参与合并的名称")

    def test_the_log_reads_where_it_was_written_and_ends_with_a_block_for_a_ticket(self):
        """UTF-8 with LF line ends on Linux, code page 936 with CRLF under
        Windows; on Linux a name of code page 936 bytes reads as its characters. The
        last block names both directories, the times, the counts and the
        backup directory, and its undo command, pasted into the system's
        shell, undoes the merge."""
        p = self.program
        gbk_name = ("玩" * 20).encode("gbk")
        if not p.wine:  # Wine reads Linux names as UTF-8 only
            with open(os.path.join(os.fsencode(self.secondary), gbk_name), "wb") as f:
                f.write(b"gbk")
        backup = self.root / "my backup"
        before = files_of(self.main)
        code, out, err = self.merge("--yes", "--backup-dir", p.path(backup))
        self.assertEqual((code, err), (1, ""))
        data = (backup / "合并日志.txt").read_bytes()
        if p.wine:
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"))
            log = data.decode("gbk").replace("\r\n", "\n")
        else:
            self.assertNotIn(b"\r", data)
            log = data.decode("utf-8")
            self.assertIn("\n新增\t" + "玩" * 20 + "\n", log)
        self.assertIn("\n新增\t" + "新" * 20 + "\n", log)
        self.assertIn(f"\n失败\t{'d' * 40}\t原因: {DIRECTORY_IN_THE_WAY}\n", log)
        lines = log.splitlines()
        block = lines[lines.index("—— 以下可整段复制到工单 ——") + 1:lines.index("—— 以上 ——")]
        fields = dict(line.split(": ", 1) for line in block if not line.startswith(" ") and ": " in line)
        new = 4 if not p.wine else 3
        self.assertEqual(fields["主区目录"], p.path(self.main))
        self.assertEqual(fields["次区目录"], p.path(self.secondary))
        self.assertEqual(fields["备份目录"], p.path(backup))
        self.assertEqual(fields["结果"], "合拼完成！")
        self.assertEqual(fields["数量"], f"新增 {new},保留 3,覆盖 1,失败 1,不参与合并的名称 6")
        self.assertRegex(fields["开始时间"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertLessEqual(fields["开始时间"], fields["结束时间"])
        self.assertRegex(fields["用时"], r"^\d+ 秒$")
        self.assertIn(f"  1 个:{DIRECTORY_IN_THE_WAY}", block)
        # The preview before it, as the run found the room in main.
        self.assertIn(IGNORED, lines)
        self.assertIn("结论:放得下", lines)

        command = fields["撤销"]
        if p.wine:
            self.assertEqual(command, f'qexmerge --undo "{p.path(backup)}"')
            code, out, err = p.run("--yes", "--undo", p.path(backup))
        else:
            self.assertEqual(command, f"qexmerge --undo '{backup}'")
            done = subprocess.run(["sh", "-c", command + " --yes"], stdin=subprocess.DEVNULL, capture_output=True,
                                  env=dict(p.environment, PATH=f"{Path(p.executable).parent}:/usr/bin:/bin"))
            code, err = done.returncode, done.stderr.decode()
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(files_of(self.main), before)

    # Undo.

    def random_tree(self, root, rng, count=80, size=4000):
        """A main and a secondary directory whose 40-byte names are of every
        kind: new, newer or older in the secondary, the same time, main only."""
        main, secondary = root / "main", root / "secondary"
        main.mkdir(parents=True)
        secondary.mkdir()
        for i in range(count):
            name = f"{i:04d}" + rng.choice("uvwxyz") * 36
            kind = rng.choice(["new", "newer", "older", "same", "main only"])
            modified = ns(T0) + rng.randrange(100) * HOUR
            if kind != "new":
                (main / name).write_bytes(rng.randbytes(rng.randrange(size)))
                os.utime(main / name, ns=(modified, modified))
            if kind != "main only":
                shift = {"newer": HOUR, "older": -HOUR}.get(kind, 0)
                (secondary / name).write_bytes(rng.randbytes(rng.randrange(size)))
                os.utime(secondary / name, ns=(modified + shift, modified + shift))
        return main, secondary

    def exactly(self, directory):
        """Every entry of a directory with its content, time and mode."""
        return {path.name: (path.read_bytes() if path.is_file() else "dir", path.stat().st_mtime_ns,
                            path.stat().st_mode) for path in directory.iterdir()}

    def undo(self, backup, *options):
        return self.program.run(*options, "--undo", self.program.path(backup))

    def test_a_merge_with_a_backup_is_undone_exactly(self):
        """Random trees merged with a backup directory and undone: the main
        directory is as it was, entry for entry; the secondary and the backup
        directory stay; a second undo changes nothing."""
        for seed in range(3):
            with self.subTest(seed=seed):
                root = self.root / f"round{seed}"
                main, secondary = self.random_tree(root, random.Random(seed))
                backup = root / "backup"
                before, secondary_before = self.exactly(main), snapshot(secondary)
                code, out, err = self.merge("--yes", "--backup-dir", self.program.path(backup), main=main,
                                            secondary=secondary)
                self.assertEqual((code, err), (0, ""))
                self.assertNotEqual(self.exactly(main), before)
                code, out, err = self.undo(backup, "--yes")
                self.assertEqual((code, err), (0, ""), out)
                self.assertEqual(self.exactly(main), before)
                self.assertEqual(snapshot(secondary), secondary_before)
                kept = snapshot(backup)
                # What a killed run left in the work directory goes with an
                # undo that finds nothing to undo, too.
                (main / ".qex-staging").mkdir()
                (main / ".qex-staging" / ("k" * 40 + ".0123456789abcdef.tmp")).write_bytes(b"left")
                code, out, _ = self.undo(backup, "--yes", "--verbose")
                self.assertEqual((code, out.splitlines()), (0, [UNDONE_ALREADY]))
                self.assertEqual((self.exactly(main), snapshot(backup)), (before, kept))
                self.assertFalse((main / ".qex-staging").exists())

    def test_names_changed_after_the_merge_are_left_as_they_are(self):
        main, secondary = self.random_tree(self.root / "changed", random.Random(7))
        backup = self.root / "backup"
        before = self.exactly(main)
        code, out, _ = self.merge("--yes", "--verbose", "--backup-dir", self.program.path(backup), main=main,
                                  secondary=secondary)
        self.assertEqual(code, 0)
        added = next(line.split("\t")[1] for line in out.splitlines() if line.startswith("new\t"))
        replaced = next(line.split("\t")[1] for line in out.splitlines() if line.startswith("replaced\t"))
        for name in (added, replaced):
            (main / name).write_bytes(b"changed by the game server")

        code, out, _ = self.undo(backup, "--yes", "--verbose")
        self.assertEqual(code, 1)
        left = sorted(line.split("\t")[1] for line in out.splitlines() if line.startswith("left\t"))
        self.assertEqual(left, sorted([added, replaced]))
        self.assertIn("合并后已改动、未撤销的数量为:2", out.splitlines())
        after = self.exactly(main)
        for name in (added, replaced):
            self.assertEqual(after.pop(name)[0], b"changed by the game server")
            before.pop(name, None)
        self.assertEqual(after, before)

    def test_a_dry_run_undo_decides_alike_and_writes_nothing(self):
        main, secondary = self.random_tree(self.root / "dry", random.Random(11))
        backup = self.root / "backup"
        code, _, _ = self.merge("--yes", "--backup-dir", self.program.path(backup), main=main, secondary=secondary)
        self.assertEqual(code, 0)
        (main / sorted(os.listdir(backup))[0]).write_bytes(b"changed")  # one entry to leave
        before = snapshot(self.root)
        code, preview, _ = self.undo(backup, "--dry-run", "--verbose")
        self.assertEqual(code, 1)
        self.assertEqual(snapshot(self.root), before)
        code, real, _ = self.undo(backup, "--yes", "--verbose")
        self.assertEqual(code, 1)
        self.assertEqual([line for line in preview.splitlines() if line != UNDO_DRY_RUN_NOTICE], real.splitlines())

    def test_an_unusable_backup_directory_is_refused_before_anything_is_written(self):
        p = self.program
        (self.root / "full").mkdir()
        (self.root / "full" / "something").write_bytes(b"x")
        (self.root / "a file").write_bytes(b"x")
        before = snapshot(self.root)
        for backup, error in [(self.root / "full", "备份目录不是空的"), (self.secondary / "backup", "次区目录里"),
                              (self.secondary, "次区目录里"), (self.root / "a file", "不是目录")]:
            with self.subTest(backup=backup):
                code, out, err = self.merge("--yes", "--backup-dir", p.path(backup))
                self.assertEqual((code, out), (2, ""))
                self.assertIn(error, err)
        code, out, err = p.run("--yes", "--undo", p.path(self.root / "full"))
        self.assertEqual((code, out), (2, ""))
        self.assertIn("没有合并记录", err)
        self.assertEqual(snapshot(self.root), before)

    def test_a_backup_elsewhere_is_refused_when_the_files_it_may_keep_do_not_fit(self):
        """A backup on another volume keeps copies of the main files that the
        secondary's names stand for (whether newer or not): when those cannot
        fit there, the merge is refused before anything is written; a larger
        main file that no secondary name stands for takes no room there."""
        if os.geteuid() != 0:
            self.skipTest("needs root, to mount a small file system")
        small = Path(tempfile.mkdtemp(prefix="qexmerge-small-"))  # outside the root, which goes first
        self.addCleanup(small.rmdir)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", str(small)], check=True)
        large = os.urandom(192 * 1024)
        kept = self.main / ("k" * 40)  # newer in main, so left as it is, but the secondary names it
        for case, path, code in [("a main file of no secondary name", self.main / ("m" * 40), 1),
                                 ("a main file the secondary names", kept, 2)]:
            with self.subTest(case=case):
                modified = kept.stat().st_mtime_ns
                path.write_bytes(large)
                os.utime(kept, ns=(modified, modified))
                before = snapshot(self.main)
                backup = small / case.replace(" ", "-")
                result = self.merge("--yes", "--backup-dir", self.program.path(backup))
                self.assertEqual(result[0], code, result)
                if code == 2:
                    self.assertIn("备份目录所在的磁盘放不下被覆盖文件的副本", result[2])
                    self.assertEqual(snapshot(self.main), before)
                    self.assertFalse(backup.exists())
                else:
                    self.assertEqual((backup / ("o" * 40)).read_bytes(), b"older")

    def test_a_damaged_journal_is_refused_and_a_last_line_cut_short_passed_over(self):
        backup = self.root / "backup"
        code, _, _ = self.merge("--yes", "--backup-dir", self.program.path(backup))
        self.assertEqual(code, 1)  # the directory in the way of one name
        journal = (backup / "journal").read_bytes()
        lines = journal.split(b"\n")
        added = next(i for i, line in enumerate(lines) if line.startswith(b"added\t"))
        fields = lines[added].split(b"\t")
        sep = b"\\\\" if self.program.wine else b"/"  # as the journal writes a backslash

        def with_line(line):
            return b"\n".join(lines[:added] + [line] + lines[added + 1:])

        before = snapshot(self.main)
        for what, damaged in [
            ("a line cut short before the end", b"\n".join(lines[:added] + [lines[added][:30]] + lines[added + 1:])),
            ("a number that does not parse", with_line(b"\t".join(fields[:2] + [b"12x"] + fields[3:]))),
            ("an unknown change", with_line(b"\t".join([b"moved"] + fields[1:]))),
            ("a name of 39 bytes", with_line(b"\t".join(fields[:1] + [fields[1][:39]] + fields[2:]))),
            ("a name reaching out", with_line(b"\t".join(fields[:1] + [b".." + sep + fields[1][3:]] + fields[2:]))),
            ("a name that is a path", with_line(b"\t".join(fields[:1] + [sep + fields[1][1:]] + fields[2:]))),
            ("another signature", journal.replace(b"qexmerge-journal 1", b"qexmerge-journal 9", 1)),
            ("a main directory that is not there", journal.replace(b"main\n", b"main-gone\n", 1)),
        ]:
            with self.subTest(what=what):
                self.assertNotEqual(damaged, journal)
                (backup / "journal").write_bytes(damaged)
                code, out, err = self.undo(backup, "--yes")
                self.assertEqual((code, out), (2, ""))
                self.assertIn("合并记录", err)
                self.assertEqual(snapshot(self.main), before)

        # A last line cut short announces a change that never started; so
        # does a last line that the next one ran on from, as an earlier
        # version wrote after a short write.
        for what, tail in [("cut short", b"added\t" + fields[1][:20]),
                           ("run on from", b"added\t" + fields[1][:20] + lines[added] + b"\n")]:
            with self.subTest(what=what):
                (backup / "journal").write_bytes(journal + tail)
                code, out, err = self.undo(backup, "--yes", "--dry-run")
                self.assertEqual(code, 0, out + err)

    def test_a_new_name_taken_back_in_the_journal_is_not_undone(self):
        """A run that announced a new name which another run took first, and
        then left that name alone, takes it back in its journal: the undo
        leaves the name as it is and counts nothing for it."""
        backup = self.root / "backup"
        code, _, _ = self.merge("--yes", "--backup-dir", self.program.path(backup))
        self.assertEqual(code, 1)  # the directory in the way of one name
        kept = "k" * 40  # in main before the merge, and left alone by it
        before = files_of(self.main)[kept]
        journal = (backup / "journal").read_bytes()
        announced = f"added\t{kept}\t12345\t5\t678\n".encode()
        (backup / "journal").write_bytes(journal + announced)
        code, out, _ = self.undo(backup, "--dry-run", "--verbose")
        self.assertEqual(code, 1)  # without the line taking it back, the name looks changed since
        self.assertIn(f"left\t{kept}", out)
        (backup / "journal").write_bytes(journal + announced + f"unchanged\t{kept}\t0\t0\t0\n".encode())
        code, out, _ = self.undo(backup, "--yes", "--verbose")
        self.assertEqual(code, 0, out)
        self.assertNotIn(kept, out)
        self.assertEqual(files_of(self.main)[kept], before)

    def test_an_undo_counts_only_what_it_changed(self):
        """Changes the journal announces that were never made (a merge
        stopped first) are neither removed nor restored, nor counted; an added
        name that is now a link is left, with a reason."""
        backup = self.root / "backup"
        code, out, _ = self.merge("--yes", "--verbose", "--backup-dir", self.program.path(backup))
        self.assertEqual(code, 1)  # the directory in the way of one name
        merged = {line.split("\t")[1]: line.split("\t")[0] for line in out.splitlines()
                  if line.split("\t")[0] in ("new", "replaced")}
        linked = "n" * 40
        (self.main / linked).unlink()
        (self.main / linked).symlink_to(self.secondary / linked)
        never_added, never_replaced = "z" * 40, "e" * 40  # absent; in main, never replaced, nothing kept
        with open(backup / "journal", "ab") as journal:
            journal.write(f"added\t{never_added}\t12345\t5\t678\n".encode())
            journal.write(f"replaced\t{never_replaced}\t12346\t5\t678\n".encode())
        before = files_of(self.main)

        code, out, _ = self.undo(backup, "--yes", "--verbose")
        self.assertEqual(code, 1, out)
        by_name = {line.split("\t")[1]: line.split("\t") for line in out.splitlines() if "\t" in line}
        link_line = by_name.pop(linked)
        self.assertEqual(link_line[0], "left")
        if not self.program.wine:  # Wine shows a link to a file as the file
            self.assertEqual(link_line[-1], "是链接,未跟随,保留不动")
        self.assertEqual({name: fields[0] for name, fields in by_name.items()},
                         {name: {"new": "removed", "replaced": "restored"}[decision]
                          for name, decision in merged.items() if name != linked})
        counts = [int(line.rsplit(":", 1)[1]) for line in out.splitlines() if re.search(r"数量为:\d+$", line)]
        self.assertEqual(counts, [list(merged.values()).count("new") - 1, list(merged.values()).count("replaced"), 1, 0])
        self.assertTrue((self.main / linked).is_symlink())
        self.assertEqual(files_of(self.main)[never_replaced], before[never_replaced])
        self.assertFalse((self.main / never_added).exists())

    def test_a_backup_directory_is_made_with_every_level_its_path_lacks(self):
        """A backup directory whose parents are absent too is made with them,
        each private to the runner; one that would lie inside the secondary is
        refused before anything is made."""
        p = self.program
        backup = self.root / "合区备份" / "2024" / "1213"
        code, out, err = self.merge("--yes", "--backup-dir", p.path(backup))
        self.assertEqual(code, 1, err)  # the directory in the way of one name
        self.assertTrue((backup / "journal").is_file())
        if not p.wine:
            for level in (self.root / "合区备份", self.root / "合区备份" / "2024", backup):
                self.assertEqual((level.stat().st_mode & 0o777, level.stat().st_uid), (0o700, os.geteuid()), level)
        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)

        before = snapshot(self.root)
        code, out, err = self.merge("--yes", "--backup-dir", p.path(self.secondary / "a" / "b"))
        self.assertEqual((code, out), (2, ""))
        self.assertIn("次区目录里", err)
        self.assertEqual(snapshot(self.root), before)

    def outside_with_every_kind(self):
        """A directory outside both, of files that only root may read, named as
        a merge, its clean-up and its backup name theirs: a planted link must
        never reach any of them."""
        outside = self.root / "outside"
        outside.mkdir()
        for name in ("x" * 40, "y" * 24 + ".0123456789abcdef.tmp", "lock", "journal", "other"):
            (outside / name).write_bytes(b"outside " + name.encode())
            os.chmod(outside / name, 0o600)
        os.utime(outside / ("x" * 40), ns=(ns(T0), ns(T0)))
        if os.geteuid() == 0:  # the directories belong to the game's account, the run to root
            for directory in (self.main, self.secondary):
                os.chown(directory, 1000, 1000)
        return outside

    def line_of(self, out, name):
        return next(line.split("\t") for line in out.splitlines() if line.split("\t")[1:2] == [name])

    def test_a_work_directory_that_is_a_link_is_never_entered(self):
        """Merge, dry run and undo all stop before writing anything, with a
        reason that names the link, and the link and its target stay as they are."""
        p = self.program
        outside = self.outside_with_every_kind()
        backup = self.root / "backup"
        self.merge("--yes", "--backup-dir", p.path(backup))
        work = self.main / ".qex-staging"
        work.symlink_to(outside, target_is_directory=True)
        before, main_before = snapshot(outside), files_of(self.main)
        for run in (lambda: self.merge("--yes"), lambda: self.merge("--dry-run", "--verbose"),
                    lambda: self.undo(backup, "--yes")):
            code, out, err = run()
            self.assertEqual((code, out), (2, ""))
            self.assertIn("链接", err)
            self.assertIn(".qex-staging", err)
        self.assertEqual(snapshot(outside), before)
        self.assertEqual(os.readlink(work), str(outside))
        self.assertEqual({k: v for k, v in files_of(self.main).items() if k != ".qex-staging"},
                         {k: v for k, v in main_before.items() if k != ".qex-staging"})

    def test_a_work_directory_holding_other_files_keeps_them(self):
        """Clean-up removes the tool's own temporary names, and only those."""
        work = self.main / ".qex-staging"
        work.mkdir()
        kept = {"other": b"1", "x" * 40: b"2", "y.0123456789ABCDEF.tmp": b"3", "z.tmp": b"4"}
        for name, content in kept.items():
            (work / name).write_bytes(content)
        (work / ("leftover" + ".0123456789abcdef.tmp")).write_bytes(b"a killed run's copy")
        code, out, err = self.merge("--yes")
        self.assertEqual(code, 1, err)
        self.assertEqual({path.name: path.read_bytes() for path in work.iterdir()}, kept)
        self.assertEqual(self.merge("--yes")[0], 1)  # a later run still works

    def test_links_planted_inside_the_work_directory_lead_nowhere(self):
        """A link named as a leftover temporary file to a read-only file, and
        a lock file that is a link left dangling: the clean-up takes the link
        away without touching its target's mode, and the lock is never made
        through the link."""
        outside = self.outside_with_every_kind()
        os.chmod(outside / "other", 0o400)
        before = snapshot(outside)
        work = self.main / ".qex-staging"
        work.mkdir()
        leftover = work / ("z" * 20 + ".0123456789abcdef.tmp")
        leftover.symlink_to(outside / "other")
        code, _, err = self.merge("--yes")
        self.assertEqual(code, 1, err)
        # Taken away, or (Wine, which will not delete what reads as a
        # read-only file) left as it is: never made writable to be removed.
        self.assertTrue(not os.path.lexists(leftover) or os.readlink(leftover) == str(outside / "other"))
        self.assertEqual(snapshot(outside), before)

        work.mkdir(exist_ok=True)  # the first run removed it once empty
        (work / "lock").symlink_to(outside / "made-through-the-link")
        code, out, err = self.merge("--yes")
        self.assertEqual(code, 1, err)
        self.assertFalse(os.path.lexists(outside / "made-through-the-link"))
        self.assertEqual(snapshot(outside), before)

    def outputs_failing_as_a_link(self, name):
        """A dry run, then a merge: each counts the entry as failed for a
        link, and exits 1. What each printed."""
        outputs = []
        for options in (["--dry-run", "--verbose"], ["--yes", "--verbose"]):
            with self.subTest(options=options):
                code, out, err = self.merge(*options)
                self.assertEqual(code, 1, err)
                line = self.line_of(out, name)
                self.assertEqual(line[0], "failed")
                self.assertIn("链接", line[-1])
                outputs.append(out)
        return outputs

    def test_links_in_the_secondary_are_never_followed(self):
        outside = self.outside_with_every_kind()
        name = "l" * 40
        (self.secondary / name).symlink_to(outside / ("x" * 40))
        preview, merged = self.outputs_failing_as_a_link(name)
        for lines in (preview_of(preview.splitlines())[0], merged.splitlines()):
            self.assertEqual(lines[-2:], ["d" * 40, name])  # named in the summary
        # The link is no copy that would take space.
        self.assertRegex(preview_of(preview.splitlines())[1][1], r"^合并需要:新文件 3 个,")
        self.assertFalse(os.path.lexists(self.main / name))

    def test_a_link_in_main_is_left_as_it_is_and_reported(self):
        outside = self.outside_with_every_kind()
        name = "m" * 40
        (self.main / name).symlink_to(outside / ("x" * 40))
        (self.secondary / name).write_bytes(b"newer")
        os.utime(self.secondary / name, ns=(ns(T0) + HOUR, ns(T0) + HOUR))
        before = snapshot(outside)
        self.outputs_failing_as_a_link(name)
        self.assertEqual(os.readlink(self.main / name), str(outside / ("x" * 40)))
        self.assertEqual(snapshot(outside), before)

    def test_a_killed_merge_and_a_killed_undo_end_with_the_main_directory_exact(self):
        """A merge killed part-way, then undone; an undo killed part-way, then
        run again: each time the main directory is as it was, the work
        directory included."""
        p = self.program
        main, secondary = self.root / "big-main", self.root / "big-secondary"
        main.mkdir()
        secondary.mkdir()
        names = [f"{i:06d}" + "k" * 34 for i in range(1500 if p.wine else 3000)]
        for i, name in enumerate(names):
            (secondary / name).write_bytes(name.encode() * 500)
            if i % 3 == 0:
                (main / name).write_bytes(b"older")
                os.utime(main / name, ns=(ns(T0), ns(T0)))
        before = self.exactly(main)
        backup = self.root / "backup"

        def kill_when(condition, *arguments):
            command = (["wine"] if p.wine else []) + [p.executable, *map(str, arguments)]
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=p.environment)
            while process.poll() is None and not condition():
                pass
            process.kill()
            process.wait()

        kill_when(lambda: len(os.listdir(main)) > len(before) + 100, "--yes", "--backup-dir", p.path(backup),
                  p.path(main), p.path(secondary))
        self.assertLess(len(os.listdir(main)), len(names), "the merge was not stopped part-way")
        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.exactly(main), before)

        code, _, _ = self.merge("--yes", "--backup-dir", p.path(self.root / "backup2"), main=main, secondary=secondary)
        self.assertEqual(code, 0)
        kill_when(lambda: len(os.listdir(main)) < len(names) - 100, "--yes", "--undo", p.path(self.root / "backup2"))
        self.assertGreater(len(os.listdir(main)), len(before), "the undo was not stopped part-way")
        code, out, _ = self.undo(self.root / "backup2", "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.exactly(main), before)

    # Several secondary directories in one run.

    def zones(self, root, rng, count=150, secondaries=3):
        """A main directory and `secondaries` secondary ones whose 40-byte
        names overlap, at whole hours a few apart so that times tie often.
        Gives the directories and, per name, the directory whose file main
        must hold afterwards with that file's content and time: the newest
        of all, main's own where it is as new, the first named of equally new
        secondaries' files."""
        main = root / "main"
        zones = [root / f"zone{k + 2}" for k in range(secondaries)]
        for directory in (main, *zones):
            directory.mkdir(parents=True)
        newest = {}
        for i in range(count):
            name = f"{i:04d}" + rng.choice("pqrs") * 36
            holders = [directory for directory in (main, *zones) if rng.random() < 0.5] or [zones[-1]]
            if holders == [main]:
                holders.append(rng.choice(zones))
            for directory in holders:  # main first, then the secondaries as named
                content, modified = f"{directory.name} {name}".encode(), ns(T0) + rng.randrange(4) * HOUR
                (directory / name).write_bytes(content)
                os.utime(directory / name, ns=(modified, modified))
                if name not in newest or modified > newest[name][2]:
                    newest[name] = (directory, content, modified)
        return main, zones, newest

    def test_several_secondaries_merge_the_newest_of_each_name_once_and_undo_together(self):
        """Three secondary directories in one run: each name ends with its
        newest file, as three runs one after another in the order named would
        leave it, with one question, one summary (a line for what each
        directory gave), one verbose line per name, one journal naming all
        three, and one undo that gives main back as it was; a dry run before
        writes nothing and foresees it all."""
        p = self.program
        main, zones, newest = self.zones(self.root / "together", random.Random(20261214))
        one_by_one = self.root / "one by one"
        shutil.copytree(self.root / "together", one_by_one, copy_function=shutil.copy2)
        before, zones_before = self.exactly(main), [snapshot(zone) for zone in zones]
        everything = snapshot(self.root)
        code, preview, err = p.run("--dry-run", "--verbose", p.path(main), *map(p.path, zones))
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(snapshot(self.root), everything)
        backup = self.root / "backup"
        code, out, err = p.run("--yes", "--verbose", "--backup-dir", p.path(backup), p.path(main), *map(p.path, zones))
        self.assertEqual((code, err), (0, ""))
        foreseen, _ = preview_of([line for line in preview.splitlines() if line != DRY_RUN_NOTICE])
        self.assertEqual(foreseen, out.splitlines())
        merged = {name: (content, modified) for name, (_, content, modified) in newest.items()}
        self.assertEqual(files_of(main), merged)

        lines = out.splitlines()
        self.assertEqual(sorted(line.split("\t")[1] for line in lines[:len(newest)]), sorted(newest))
        given = {zone: [0, 0] for zone in zones}
        for name, (directory, _, _) in newest.items():
            if directory != main:
                given[directory][name in before] += 1
        new, replaced = sum(g[0] for g in given.values()), sum(g[1] for g in given.values())
        self.assertEqual(lines[len(newest):], summary(new, len(newest) - new - replaced, replaced)[:4] + [
            f"其中来自次区目录 {p.shown(zone)}:移动未重名 {given[zone][0]} 个,重名移动 {given[zone][1]} 个"
            for zone in zones])
        encoding = "gbk" if p.wine else "utf-8"
        journal = (backup / "journal").read_bytes().decode(encoding).splitlines()
        self.assertEqual(journal[2].split("\t"), ["secondary", *(p.shown(Path(os.path.realpath(zone))) for zone in zones)])
        # The log numbers the secondaries, and says on each line whose file it weighed.
        log = (backup / "合并日志.txt").read_bytes().decode(encoding).replace("\r\n", "\n").splitlines()
        for k, zone in enumerate(zones):
            self.assertIn(f"次区目录 {k + 1}: {p.path(Path(os.path.realpath(zone)))}", log)
        for name, (directory, _, modified) in newest.items():
            if directory != main:
                line = next(line for line in log if line.split("\t")[1:2] == [name])
                self.assertIn(f"次区 {zones.index(directory) + 1}", line.split("\t")[-1], line)

        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.exactly(main), before)
        self.assertEqual([snapshot(zone) for zone in zones], zones_before)
        # Three runs one after another, in the order named, leave what the one run left.
        for zone in zones:
            self.assertEqual(self.merge("--yes", main=one_by_one / "main", secondary=one_by_one / zone.name)[0], 0)
        self.assertEqual(files_of(one_by_one / "main"), merged)

    def test_secondaries_that_are_one_or_one_inside_another_are_refused_before_the_question(self):
        """No --yes and no terminal: the directories' problem, naming them, not
        the missing answer; nothing is written."""
        p = self.program
        inner, other = self.secondary / "inner", self.root / "other"
        inner.mkdir()
        other.mkdir()
        before = snapshot(self.root)
        for secondaries, says, named in [
                ([self.secondary, other, self.secondary], "同一个次区目录给了两次,不合并: ", self.secondary),
                ([self.secondary, inner], "一个次区目录在另一个次区目录里,不合并: ", inner),
                ([inner, other, self.secondary], "一个次区目录在另一个次区目录里,不合并: ", inner),
                ([other, self.main], "主区目录和次区目录是同一个目录,不合并: ", self.main),
                ([self.secondary, self.root / "missing", other], "次区目录不存在: ", self.root / "missing")]:
            with self.subTest(secondaries=secondaries):
                code, out, err = p.run("--backup-dir", p.path(self.root / "backup"), p.path(self.main),
                                       *map(p.path, secondaries))
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(err.startswith("qexmerge: " + says), err)
                self.assertIn(p.shown(named), err)
        self.assertEqual(snapshot(self.root), before)


class NativeTests(QexmergeTests, unittest.TestCase):
    def run_on_terminal(self, answer):
        return run_on_terminal(self.program, [self.main, self.secondary], answer)

    def test_the_question_of_several_secondaries_counts_each_name_once(self):
        """Each secondary's line counts the names that no earlier one holds,
        and the total is the number of names the run then reports, however
        many directories hold each; one whose times a copy gave is named in
        its warning."""
        main, zones, newest = self.zones(self.root / "zones", random.Random(41))
        for i, entry in enumerate(sorted(zones[1].iterdir())):  # copied a moment ago, times lost
            os.utime(entry, ns=(time.time_ns() - i * 10**9,) * 2)
        seen = set()
        counts = []
        for zone in zones:
            names = {entry.name for entry in zone.iterdir()}
            counts.append(len(names - seen))
            seen |= names
        # A secondary named a level too high holds no file to merge.
        too_high = self.root / "zones" / "zone9"
        (too_high / "ext").mkdir(parents=True)
        code, _, shown = run_on_terminal(self.program, [main, *zones, too_high], b"n")
        self.assertEqual(code, 2)
        lines = shown.splitlines()
        self.assertEqual(lines[:6], [f"主区目录: {main}", f"次区目录: {zones[0]}(要处理的文件 {counts[0]} 个)",
                                     f"次区目录: {zones[1]}(要处理的前面次区没有的文件 {counts[1]} 个)",
                                     f"次区目录: {zones[2]}(要处理的前面次区没有的文件 {counts[2]} 个)",
                                     f"次区目录: {too_high}(要处理的前面次区没有的文件 0 个)",
                                     f"共要处理文件 {len(newest)} 个(同名的文件只处理一次,取最新的)"])
        self.assertTrue(lines[6].startswith(f"注意:次区目录 {zones[1]} 抽查的 "), lines[6])
        self.assertEqual(lines[7], f"注意:次区目录 {too_high} 里没有名字为 40 字节的文件,请检查是不是少写或多写了一级目录")
        self.assertEqual(lines[8], CONFIRMATION)
        code, out, _ = self.program.run("--yes", "--verbose", main, *zones)
        self.assertEqual(code, 0)
        self.assertEqual(len([line for line in out.splitlines() if "\t" in line]), len(newest))

    def test_on_a_terminal_it_asks_and_takes_yes_only_from_a_yes(self):
        """The question names main and secondary by their parts, with the
        files the merge is going to handle (the eight 40-byte names), so
        that two directories given the wrong way round show in time."""
        question = (f"主区目录: {self.main}\n次区目录: {self.secondary}(要处理的文件 8 个)\n"
                    f"{CONFIRMATION}\n{MERGE_PROMPT}")
        before = snapshot(self.root)
        for answer in (b"n", b"", b"no thanks", b"yeah", b"YES", b"\xe5\x90\xa6"):  # 否
            with self.subTest(answer=answer):
                code, out, shown = self.run_on_terminal(answer)
                self.assertEqual((code, out), (2, ""))
                self.assertTrue(shown.startswith(question), shown)
                self.assertTrue(shown.endswith("qexmerge: 没有合并\n"), shown)
        self.assertEqual(snapshot(self.root), before)

        for answer in ("是".encode(), "是".encode("gbk"), b"y", b" Y ", b"yes"):
            with self.subTest(answer=answer):
                shutil.rmtree(self.main)
                shutil.rmtree(self.secondary)
                make_tree(self.root)
                code, out, _ = self.run_on_terminal(answer)
                self.assertEqual((code, out.splitlines()), (1, summary(3, 3, 1, ["d" * 40])))
                self.assertEqual(files_of(self.main)["n" * 40], files_of(self.secondary)["n" * 40])

        # Files copied a moment ago without their times: the question says so.
        for i in range(25):
            (self.secondary / (f"{i:04d}" + "c" * 36)).write_bytes(b"c")
        for entry in self.secondary.iterdir():
            os.utime(entry)
        code, _, shown = self.run_on_terminal(b"n")
        self.assertEqual(code, 2)
        lines = shown.splitlines()
        self.assertRegex(lines[2], COPIED_TIMES)
        self.assertEqual(lines[3], CONFIRMATION)

    def test_on_a_terminal_the_progress_counts_against_the_total(self):
        """Standard error a terminal, standard output a pipe that the test
        leaves unread for a while: the verbose lines fill it and hold the run
        past the progress's first second, so that the progress shows, for a
        merge and for its undo, counted against the total known before."""
        main, secondary = self.root / "many-main", self.root / "many-secondary"
        main.mkdir()
        secondary.mkdir()
        for i in range(6000):
            (secondary / (f"{i:08d}" + "p" * 32)).write_bytes(b"p")
        backup = self.root / "many-backup"
        for run in (["--backup-dir", backup, main, secondary], ["--undo", backup]):
            with self.subTest(run=run[0]):
                leader, follower = pty.openpty()
                process = subprocess.Popen([self.program.executable, "--yes", "--verbose", *map(str, run)],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower,
                                           env=self.program.environment)
                os.close(follower)
                first_byte = os.read(process.stdout.fileno(), 1)
                time.sleep(1.5)  # the progress shows once the run has taken a second
                out, _ = process.communicate(timeout=120)
                shown = read_terminal(leader).decode()
                os.close(leader)
                self.assertEqual(process.returncode, 0, shown)
                self.assertEqual(len((first_byte + out).decode().splitlines()), 6000 + 4 + (run[0] == "--undo"))
                progress = re.findall(r"已处理 (\d+)/6000 个文件\((\d+)%\),每秒 \d+ 个,约剩 (\d+ 分 )?\d+ 秒", shown)
                self.assertTrue(progress, shown)
                handled, percent, _ = progress[0]
                self.assertEqual(int(percent), int(handled) * 100 // 6000)


    def test_an_interrupt_stops_between_files_and_reports_those_handled(self):
        """The verbose lines fill the pipe, which the test does not read, so
        the merge cannot end before the interrupt (Ctrl-C, or the terminal
        closing) arrives. The summary says first that the run did not finish."""
        for number, sent in enumerate((signal.SIGINT, signal.SIGHUP)):
            with self.subTest(signal=sent):
                main, secondary = self.root / f"many-main-{number}", self.root / f"many-secondary-{number}"
                main.mkdir()
                secondary.mkdir()
                for i in range(6000):
                    (secondary / (f"{i:08d}" + "i" * 32)).write_bytes(b"s" * 100)
                process = subprocess.Popen([self.program.executable, "--yes", "--verbose", str(main), str(secondary)],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           env=self.program.environment)
                first_byte = os.read(process.stdout.fileno(), 1)  # unbuffered: the rest is left to communicate()
                process.send_signal(sent)
                out, err = process.communicate(timeout=120)
                lines = (first_byte + out).decode().splitlines()

                self.assertEqual(process.returncode, 130)
                self.assertIn("已中断", err.decode())
                handled = [line.split("\t")[1] for line in lines if line.startswith("new\t")]
                self.assertLess(len(handled), 6000)
                self.assertEqual(lines[len(handled):], summary(len(handled), 0, 0, stopped=True))
                self.assertEqual(sorted(p.name for p in main.iterdir()), sorted(handled))  # no work directory left
                self.assertTrue(all((main / name).read_bytes() == b"s" * 100 for name in handled))

    def test_another_run_in_the_same_main_directory_is_told_once(self):
        """Another run holds its place in the main directory's work directory
        (the test takes the lock byte a run takes there): the merge says once
        that it has company, and merges as it would alone."""
        work = self.main / ".qex-staging"
        work.mkdir(mode=0o700)
        with open(work / "lock", "wb") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 4097)  # the first run's own byte
            code, out, err = self.merge("--yes")
        self.assertEqual(err.count("qexmerge: 另一次合并或撤销也在使用这个主区目录"), 1, err)
        self.assertIn(self.program.shown(self.main), err)
        self.assertEqual(counts_of(out.splitlines()), [3, 3, 1, 1])
        self.assertEqual(code, 1)  # the one entry that fails alone too

    def test_a_summary_that_cannot_be_written_is_no_success(self):
        """As `qexmerge --yes MAIN SECONDARY > /dev/full`: the merge is done,
        but the operator never reads its summary."""
        with open("/dev/full", "wb") as full:
            done = subprocess.run([self.program.executable, "--yes", str(self.main), str(self.secondary)],
                                  stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                                  env=self.program.environment, timeout=60)
        self.assertEqual(done.returncode, 3)
        self.assertRegex(done.stderr.decode(), r"^qexmerge: 标准输出写不进去\(.+\),结果没能全部显示;合并本身已经完成\n$")
        self.assertEqual(files_of(self.main)["n" * 40], files_of(self.secondary)["n" * 40])

    def test_a_low_limit_of_open_files_makes_smaller_batches_not_failures(self):
        """Copies wait, open, for their batch's flush: no more of them than
        the process may hold open."""
        main, secondary = self.root / "many-main", self.root / "many-secondary"
        main.mkdir()
        secondary.mkdir()
        for i in range(1500):
            (secondary / (f"{i:08d}" + "f" * 32)).write_bytes(b"%d" % i)

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (150, 150))

        done = subprocess.run([self.program.executable, "--yes", str(main), str(secondary)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.program.environment,
                              preexec_fn=low_limit, timeout=120)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
        self.assertEqual(done.stdout.decode().splitlines(), summary(1500, 0, 0))
        self.assertEqual(sorted(p.name for p in main.iterdir()), sorted(p.name for p in secondary.iterdir()))

    def test_each_copy_is_on_the_disk_before_it_takes_its_name_and_the_names_before_the_summary(self):
        main = os.path.realpath(self.main)
        for backup in (False, True):
            with self.subTest(backup=backup):
                shutil.rmtree(self.root)
                self.root.mkdir()
                self.main, self.secondary = make_tree(self.root, with_failure=False)
                extra = ["--backup-dir", str(self.root / "backup")] if backup else []
                code, calls = self.trace("--yes", *extra, str(self.main), str(self.secondary))
                self.assertEqual(code, 0)
                # Where each copy was last written (a copy is known by its
                # descriptor's file in the work directory: a temporary name, or
                # for a copy with no name its inode); the last flush of all.
                written, flushed = {}, None
                named = {}  # the copy that a temporary name was given to
                placed = []
                journal_flushed = journal_written = -1
                for i, call in enumerate(calls):
                    copy = re.search(r"\.qex-staging/(#\d+|[^>]*\.tmp)", call)
                    copy = copy and copy.group(1)
                    if call.startswith(("openat", "copy_file_range", "write")) and copy:
                        written[copy] = i
                    elif call.startswith("syncfs"):
                        flushed = i
                    elif call.startswith("fsync") and copy:
                        written[copy] = -i  # flushed by itself
                    elif call.startswith(("write", "fsync")) and "/backup/journal>" in call:
                        if call.startswith("write"):
                            journal_written = i
                        else:
                            journal_flushed = i
                    elif call.startswith("linkat") and "AT_EMPTY_PATH" in call and "/.qex-staging>, \"" in call:
                        named[re.search(r'"([^"]*\.tmp)"', call).group(1)] = copy
                    elif call.startswith(("renameat", "linkat")) and main + ">" in call and (
                            call.startswith("renameat") or "AT_EMPTY_PATH" in call):
                        if call.startswith("renameat"):
                            name = re.search(r'"([^"]*\.tmp)"', call).group(1)
                            copy = named.get(name, name)
                        # flushed by itself, or by a flush of the file system after its last write
                        self.assertTrue(written[copy] < 0 or (flushed or -1) > written[copy], call)
                        if backup:
                            self.assertGreater(journal_flushed, journal_written, call)
                        placed.append(i)
                self.assertEqual(len(placed), 4)
                summary_at = next(i for i, call in enumerate(calls) if call.startswith("write(1") and "\\345\\220\\210" in call)
                main_flushes = [i for i, call in enumerate(calls) if call.startswith("fsync(") and f"<{main}>" in call]
                self.assertTrue(any(max(placed) < i < summary_at for i in main_flushes), "no flush of main before the summary")

        code, calls = self.trace("--yes", "--dry-run", str(self.main), str(self.secondary))
        self.assertEqual(code, 0)
        self.assertEqual([c for c in calls if c.startswith(("fsync", "fdatasync", "syncfs", "sync_file_range"))], [])

    def io_fault_environment(self, **faults):
        shim = self.root / "io_fault_shim.so"
        if not shim.exists():
            subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", str(shim),
                            str(ROOT / "tests/faults/io_fault_shim.c"), "-ldl"], check=True)
        return dict(self.program.environment, LD_PRELOAD=str(shim), ASAN_OPTIONS="verify_asan_link_order=0",
                    **faults)

    def test_a_journal_line_the_disk_cut_short_stops_the_changes_and_stays_undoable(self):
        """The disk fills for a moment while a journal line is written, in the
        third batch: the line is taken back whole, the merge makes no change
        after it and says why, and the undo takes back every change made."""
        main, secondary = self.root / "full-main", self.root / "full-secondary"
        main.mkdir()
        secondary.mkdir()
        names = [f"{i:06d}" + "j" * 34 for i in range(3000)]
        for name in names:
            (secondary / name).write_bytes(b"j")
        backup = self.root / "backup"
        header = f"qexmerge-journal 1\nmain\t{os.path.realpath(main)}\nsecondary\t{os.path.realpath(secondary)}\n"
        environment = self.io_fault_environment(QEX_SHORT_WRITE="/backup/journal",
                                                QEX_SHORT_WRITE_AT=str(len(header.encode()) + 2300 * 80 + 7))
        done = subprocess.run([self.program.executable, "--yes", "-v", "--backup-dir", str(backup), str(main),
                               str(secondary)], stdin=subprocess.DEVNULL, capture_output=True, env=environment,
                              timeout=300)
        lines = done.stdout.decode().splitlines()
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        added = {line.split("\t")[1] for line in lines if line.startswith("new\t")}
        reasons = [line.split("\t")[-1] for line in lines if line.startswith("failed\t")]
        self.assertEqual(set(os.listdir(main)) - {".qex-staging"}, added)
        self.assertTrue(added and reasons)
        # The line cut short fails with the system's reason, every change after it with the journal's.
        self.assertEqual([reason for reason in reasons if "不再改动主区" not in reason], [os.strerror(errno.ENOSPC)])

        journal = (backup / "journal").read_bytes().decode()
        self.assertTrue(journal.startswith(header) and journal.endswith("\n"), journal[-200:])
        changes = journal[len(header):].splitlines()
        self.assertTrue(all(re.fullmatch(r"added\t\d{6}j{34}\t\d+\t1\t\d+", line) for line in changes),
                        [line for line in changes if not re.fullmatch(r"added\t.*\t1\t\d+", line)][:3])
        self.assertLessEqual(added, {line.split("\t")[1] for line in changes})
        code, out, err = self.undo(backup, "--yes")
        self.assertEqual((code, err), (0, ""), out)
        self.assertEqual(os.listdir(main), [])

    def test_an_undo_refuses_while_its_merge_still_runs(self):
        """A merge held part-way (its verbose lines fill a pipe that the test
        does not read yet) holds its backup directory: an undo of it refuses
        and changes nothing, and the merge then ends whole."""
        main, secondary = self.root / "held-main", self.root / "held-secondary"
        main.mkdir()
        secondary.mkdir()
        names = [f"{i:08d}" + "h" * 32 for i in range(3000)]
        for name in names:
            (secondary / name).write_bytes(b"h")
        backup = self.root / "backup"
        merge = subprocess.Popen([self.program.executable, "--yes", "-v", "--backup-dir", str(backup), str(main),
                                  str(secondary)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=self.program.environment)
        try:
            while not (backup / "journal").exists() or len(os.listdir(main)) < 500:
                self.assertIsNone(merge.poll(), "the merge ended before it was held")
            code, out, err = self.undo(backup, "--yes")
            self.assertEqual((code, out), (2, ""))
            self.assertIn("这次合并还在进行", err)
            self.assertGreaterEqual(len(os.listdir(main)), 500)
        finally:
            out, _ = merge.communicate(timeout=300)
        self.assertEqual(merge.returncode, 0)
        self.assertEqual(sum(line.startswith("new\t") for line in out.decode().splitlines()), len(names))
        self.assertEqual(set(os.listdir(main)), set(names))
        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(os.listdir(main), [])

    def test_names_not_on_the_disk_are_failures_not_merges(self):
        """When the main directory cannot be flushed, the names given there are
        reported failed with the system's reason, and the run exits 1."""
        shim = self.root / "io_fault_shim.so"
        subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", str(shim), str(ROOT / "tests/faults/io_fault_shim.c"),
                        "-ldl"], check=True)
        environment = dict(self.program.environment, LD_PRELOAD=str(shim), QEX_FAIL_FSYNC="/main",
                           ASAN_OPTIONS="verify_asan_link_order=0")
        done = subprocess.run([self.program.executable, "--yes", "-v", str(self.main), str(self.secondary)],
                              stdin=subprocess.DEVNULL, capture_output=True, env=environment, timeout=120)
        lines = done.stdout.decode().splitlines()
        changed = {name for name, _, _, decision in ENTRIES if decision in ("new", "replaced")}
        failed_lines = {line.split("\t")[1]: line.split("\t")[-1] for line in lines if line.startswith("failed\t")}
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual(set(failed_lines), changed | {"d" * 40})
        self.assertEqual({failed_lines[name] for name in changed}, {os.strerror(errno.EIO)})
        self.assertEqual(counts_of(lines[lines.index("合拼完成！"):]), [0, 3, 0, len(changed) + 1])

    def test_a_replaced_file_goes_only_once_its_replacement_is_on_the_disk(self):
        """On a disk, each replaced main file keeps a second name in the work
        directory until the main directory is flushed after the rename that
        replaced it; only then does that name go, and none is left."""
        file_system = subprocess.run(["stat", "-f", "-c", "%T", str(self.root)], capture_output=True, text=True)
        if file_system.stdout.strip() in ("tmpfs", "ramfs"):
            self.skipTest("in memory a replaced file keeps no second name")
        names = [f"{i:04d}" + "r" * 36 for i in range(100)]
        for name in names:
            for directory, hours in ((self.main, 0), (self.secondary, 1)):
                (directory / name).write_bytes(f"{directory.name} {name}".encode())
                os.utime(directory / name, ns=(ns(T0) + hours * HOUR,) * 2)
        code, calls = self.trace("--yes", str(self.main), str(self.secondary))
        self.assertEqual(code, 1)  # the tree's directory in the way
        main = os.path.realpath(self.main)

        renamed = {re.search(r', "([^"]*)"\s*\)\s*= 0$', call).group(1): i for i, call in enumerate(calls)
                   if call.startswith("renameat(") and f"<{main}>, \"" in call and call.endswith("= 0")}
        set_aside = {re.search(r'"([^"]*)~\.[0-9a-f]{16}\.tmp"', call).group(1) for call in calls
                     if call.startswith("linkat(") and f"<{main}>, \"" in call and "~." in call}
        removed = {re.search(r'"([^"]*)~\.[0-9a-f]{16}\.tmp"', call).group(1): i for i, call in enumerate(calls)
                   if call.startswith("unlinkat(") and "~." in call and call.endswith("= 0")}
        main_flushes = [i for i, call in enumerate(calls) if call.startswith("fsync(") and f"<{main}>)" in call]
        self.assertTrue(set(names) <= set_aside, sorted(set(names) - set_aside)[:3])
        self.assertEqual(set(removed), set_aside)
        for name in set_aside:
            self.assertTrue(any(renamed[name] < flush < removed[name] for flush in main_flushes), name)
        self.assertFalse((self.main / ".qex-staging").exists())
        for name in names:
            self.assertEqual((self.main / name).read_bytes(), f"{self.secondary.name} {name}".encode())

    def test_a_run_killed_mid_copy_leaves_another_unharmed(self):
        """One run is held part-way (its verbose lines fill a pipe that the
        test does not read yet) while another is killed in the middle of a
        large copy: the copy, which has no name yet, goes with the killed
        run; the held run then ends as if alone, and as the last run in the
        main directory removes the work directory."""
        main, many, large = self.root / "shared-main", self.root / "many", self.root / "large"
        for directory in (main, many, large):
            directory.mkdir()
        names = [f"{i:08d}" + "h" * 32 for i in range(3000)]
        for name in names:
            (many / name).write_bytes(name.encode())
        big = "b" * 40
        (large / big).write_bytes(bytes(256 * 2**20))

        held = subprocess.Popen([self.program.executable, "--yes", "--verbose", str(main), str(many)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.program.environment)
        first_byte = os.read(held.stdout.fileno(), 1)
        killed = subprocess.Popen([self.program.executable, "--yes", str(main), str(large)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=self.program.environment)
        work = main / ".qex-staging"

        def copy_being_written():  # an open file of the killed run's in the work directory, not empty
            try:
                for link in Path(f"/proc/{killed.pid}/fd").iterdir():
                    with contextlib.suppress(OSError):
                        if str(work) in os.readlink(link) and os.stat(link).st_size > 0:
                            return link
            except OSError:
                pass
            return None

        copying = None
        while killed.poll() is None and copying is None:
            copying = copy_being_written()
        killed.kill()
        killed.wait()
        self.assertIsNotNone(copying, "the large copy was not caught in the middle")
        self.assertEqual([p.name for p in work.iterdir()], ["lock"])  # the copy left no name behind
        self.assertFalse((main / big).exists())

        out, err = held.communicate(timeout=300)
        lines = (first_byte + out).decode().splitlines()
        self.assertEqual(held.returncode, 0)
        # While the other run lived, the held one may have seen it and said so; nothing else.
        company = f"qexmerge: 另一次合并或撤销也在使用这个主区目录,同名的文件轮流处理,结果如同先后运行: {main}\n"
        self.assertIn(err, (b"", company.encode()))
        self.assertEqual(lines[len(names):], summary(len(names), 0, 0))
        self.assertEqual(sorted(p.name for p in main.iterdir()), names)  # the leftover and work directory gone
        self.assertTrue(all((main / name).read_bytes() == name.encode() for name in names))

    def held_run(self, *arguments):
        """A verbose run held part-way: its lines fill a pipe that the test
        does not read yet. The first byte read tells that it has started."""
        process = subprocess.Popen([self.program.executable, "--yes", "--verbose", *map(str, arguments)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.program.environment)
        return process, os.read(process.stdout.fileno(), 1)

    def test_a_work_directory_swapped_for_a_link_mid_run_steers_nothing(self):
        """A run held part-way while its work directory is renamed away and
        a link to another directory put in its place: the run goes on in the
        directory it opened, and nothing is created or removed through the link."""
        outside = self.outside_with_every_kind()
        before = snapshot(outside)
        main, many = self.root / "swap-main", self.root / "many"
        main.mkdir()
        many.mkdir()
        names = [f"{i:08d}" + "w" * 32 for i in range(3000)]
        for name in names:
            (many / name).write_bytes(name.encode())
        held, first_byte = self.held_run(main, many)
        work = main / ".qex-staging"
        work.rename(main / "moved")
        work.symlink_to(outside, target_is_directory=True)
        out, err = held.communicate(timeout=300)
        lines = (first_byte + out).decode().splitlines()
        self.assertEqual((held.returncode, err), (0, b""))
        self.assertEqual(lines[len(names):], summary(len(names), 0, 0))
        self.assertEqual(snapshot(outside), before)
        self.assertTrue(work.is_symlink())
        self.assertEqual(list((main / "moved").iterdir()), [])  # its own temporaries and lock cleared there
        self.assertTrue(all((main / name).read_bytes() == name.encode() for name in names))

    def test_a_backup_directory_swapped_for_a_link_mid_run_steers_nothing(self):
        """As above, for a backup directory in a directory another account
        could write: the replaced files are kept in the directory opened,
        never linked into another one."""
        outside = self.outside_with_every_kind()
        before = snapshot(outside)
        main, many = self.root / "backup-main", self.root / "many"
        main.mkdir()
        many.mkdir()
        names = [f"{i:08d}" + "b" * 32 for i in range(3000)]
        for name in names:
            for directory, modified in ((main, T0), (many, T0 + 3600)):
                (directory / name).write_bytes(directory.name.encode())
                os.utime(directory / name, (modified, modified))
        shared = self.root / "shared"
        shared.mkdir()
        backup = shared / "backup"
        held, _ = self.held_run("--backup-dir", backup, main, many)
        backup.rename(shared / "moved")
        backup.symlink_to(outside, target_is_directory=True)
        out, err = held.communicate(timeout=300)
        self.assertEqual((held.returncode, err), (0, b""))
        self.assertEqual(snapshot(outside), before)
        self.assertEqual(sorted(p.name for p in (shared / "moved").iterdir()), sorted(names + ["journal", "lock", "合并日志.txt"]))
        self.assertTrue(all((main / name).read_bytes() == b"many" for name in names))

    def test_names_are_measured_in_the_locale_or_in_code_page_936(self):
        """Names as an archive made on Chinese Windows unpacks them (raw code
        page 936 bytes) are merged under their own bytes; names that are text
        in no encoding are reported when they could be 40-byte names."""
        gbk_40, gbk_39 = ("新" * 20).encode("gbk"), ("新" * 19 + "x").encode("gbk")
        cases = [  # name, whether merged, whether reported as failed
            (b"a" * 40, True, False),
            (("新" * 20).encode(), True, False),
            (gbk_40, True, False),
            (gbk_39, False, False),
            (b"\xff" * 40, False, True),
            (b"\xff" * 30, False, False),
        ]
        for locale in ("C.UTF-8", "zh_CN.UTF-8"):
            with self.subTest(locale=locale):
                root = self.root / locale
                main, secondary = root / "main", root / "secondary"
                main.mkdir(parents=True)
                secondary.mkdir()
                for name, _, _ in cases:
                    with open(os.path.join(bytes(secondary), name), "wb") as file:
                        file.write(name)
                run = subprocess.run([self.program.executable, "--yes", "--verbose", str(main), str(secondary)],
                                     capture_output=True, env=dict(self.program.environment, LC_ALL=locale))
                self.assertEqual(run.returncode, 1, run.stderr)
                failed = [line for line in run.stdout.split(b"\n") if line.startswith(b"failed\t")]
                self.assertEqual(len(failed), 1, run.stdout)
                self.assertIn("不是本地编码也不是 GBK".encode(), failed[0])
                merged = set(os.listdir(bytes(main)))
                for name, is_merged, _ in cases:
                    self.assertEqual(name in merged, is_merged, name)
                    if is_merged:
                        with open(os.path.join(bytes(main), name), "rb") as file:
                            self.assertEqual(file.read(), name)

    def test_a_directory_the_run_may_not_look_for_is_not_called_missing(self):
        """A secondary under a directory the running account may not search
        (another account's 0700 home, say) is there all the same: the run
        says it could not look, and why, instead of calling it missing."""
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as another account")
        self.root.chmod(0o755)
        for directory in (self.main, self.secondary):
            os.chown(directory, 1002, 1002)
        closed = self.root / "closed"
        closed.mkdir(mode=0o700)
        hidden = closed / "secondary"
        hidden.mkdir()
        (hidden / ("s" * 40)).write_bytes(b"new")
        main_before = files_of(self.main)
        for main, secondary, named in ((self.main, hidden, "次区"), (hidden, self.secondary, "主区")):
            with self.subTest(named=named):
                code, _, err = self.program.execute("setpriv", "--reuid=1002", "--regid=1002", "--clear-groups",
                                                    self.program.executable, "--yes", main, secondary)
                self.assertEqual(code, 2)
                self.assertRegex(err, f"^qexmerge: 无法确认{named}目录是否存在\\(.+\\): .*closed/secondary\n$")
        self.assertEqual(files_of(self.main), main_before)

    def test_replaced_and_new_files_keep_what_the_game_server_needs(self):
        """Run as root over files of the game's user in a set-group-ID
        directory: a replaced file keeps its owner, group and permission bits,
        a new one takes the directory's owner and group and the source's bits.
        Run as a user who may not give the game's user a file, the replacement
        fails and the old file stays."""
        if os.geteuid() != 0:
            self.skipTest("needs root")
        game, group = 1000, 1001
        main, secondary = self.root / "game-main", self.root / "game-secondary"
        main.mkdir()
        secondary.mkdir()
        os.chown(main, game, group)
        main.chmod(0o2775)
        expected = {"6" * 40: 0o660, "4" * 40: 0o640, "n" * 40: 0o644}
        for name, mode in expected.items():
            if name != "n" * 40:
                (main / name).write_bytes(b"old")
                os.chown(main / name, game, group)
                (main / name).chmod(mode)
                os.utime(main / name, ns=(ns(T0), ns(T0)))
            (secondary / name).write_bytes(b"new")
            (secondary / name).chmod(0o644)
            os.utime(secondary / name, ns=(ns(T0) + HOUR, ns(T0) + HOUR))

        code, out, err = self.program.run("--yes", main, secondary)
        self.assertEqual((code, out.splitlines(), err), (0, summary(1, 0, 2), ""))
        for name, mode in expected.items():
            status = (main / name).stat()
            self.assertEqual((status.st_uid, status.st_gid, status.st_mode & 0o7777, (main / name).read_bytes()),
                             (game, group, mode, b"new"), name)

        # A user who owns the directory but may not hand a file to the game's user.
        self.root.chmod(0o755)
        os.chown(main, 1002, group)
        other = "o" * 40
        (main / other).write_bytes(b"old")
        os.chown(main / other, game, group)
        os.utime(main / other, ns=(ns(T0), ns(T0)))
        (secondary / other).write_bytes(b"new")
        os.utime(secondary / other, ns=(ns(T0) + HOUR, ns(T0) + HOUR))
        code, out, _ = self.program.execute("setpriv", "--reuid=1002", "--regid=1002", "--clear-groups",
                                            self.program.executable, "--yes", "--verbose", main, secondary)
        self.assertEqual(code, 1)
        self.assertIn(f"failed\t{other}\t2024-06-15 08:30:00\t2024-06-15 09:30:00\t", out)
        self.assertEqual(((main / other).read_bytes(), (main / other).stat().st_uid), (b"old", game))
        self.assertEqual(sorted(p.name for p in main.iterdir()), sorted([*expected, other]))

    def test_a_backup_on_another_file_system_holds_copies(self):
        """Where the backup directory lies on another file system, the replaced
        files are kept as copies, and an undo restores them from there, a
        read-only one with its mode."""
        shm = Path("/dev/shm")
        if not shm.is_dir() or shm.stat().st_dev == self.root.stat().st_dev:
            self.skipTest("no other file system at hand")
        elsewhere = Path(tempfile.mkdtemp(prefix="qexmerge-backup-", dir=shm))
        self.addCleanup(shutil.rmtree, elsewhere)
        backup = elsewhere / "backup"
        older = self.main / ("o" * 40)
        older.chmod(0o444)
        if os.geteuid() == 0:
            os.chown(older, 1000, 1000)  # the game account's, as root finds it
        before = self.exactly(self.main)
        owners = {path.name: (path.stat().st_uid, path.stat().st_gid) for path in self.main.iterdir()}
        code, _, _ = self.merge("--yes", "--backup-dir", backup)
        self.assertEqual(code, 1)  # the directory in the way of one name
        kept = (backup / older.name).stat()
        self.assertEqual((kept.st_nlink, (backup / older.name).read_bytes(), kept.st_mode & 0o777),
                         (1, b"older", 0o444))
        self.assertEqual(older.read_bytes(), b"newer")
        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.exactly(self.main), before)
        self.assertEqual({path.name: (path.stat().st_uid, path.stat().st_gid) for path in self.main.iterdir()},
                         owners)


class WindowsTests(QexmergeTests, unittest.TestCase):
    window_bench = None
    native = None

    def test_a_dry_run_foresees_a_file_that_windows_will_not_overwrite(self):
        """A read-only main file (no write bits, as Wine shows it) older than
        the secondary's: the preview and the run both leave it and fail it."""
        older = self.main / ("o" * 40)
        older.chmod(0o444)
        before = files_of(self.main)[older.name]
        reports = []
        for options in (["--dry-run", "--verbose"], ["--yes", "--verbose"]):
            code, out, _ = self.merge(*options)
            self.assertEqual(code, 1)
            line = next(line.split("\t") for line in out.splitlines() if line.split("\t")[1:2] == [older.name])
            self.assertEqual(line[0], "failed")
            reports.append(line)
        self.assertEqual(reports[0], reports[1])
        self.assertEqual(len(reports[0]), 5)  # both times and the system's reason
        self.assertEqual(files_of(self.main)[older.name], before)

    def test_a_name_that_windows_reads_as_another_is_not_merged(self):
        """A 40-byte name ending in a dot beside the 39-byte name without it:
        the file calls would read and write the 39-byte file in its place."""
        short = "t" * 39
        (self.secondary / (short + ".")).write_bytes(b"dotted")
        (self.secondary / short).write_bytes(b"secondary's 39")
        (self.main / short).write_bytes(b"main's 39")
        for directory in (self.main, self.secondary):
            os.utime(directory / short, ns=(ns(T0), ns(T0)))
        os.utime(self.secondary / (short + "."), ns=(ns(T0) + HOUR, ns(T0) + HOUR))
        names = [p.name for p in self.secondary.iterdir()]
        if short + "." not in names:
            self.skipTest("this Wine does not list the name as it is")
        code, out, err = self.merge("--yes", "--verbose")
        self.assertEqual(code, 1, err)
        line = self.line_of(out, short + ".")
        self.assertEqual(line[0], "failed")
        self.assertIn("Windows", line[-1])
        self.assertEqual((self.main / short).read_bytes(), b"main's 39")
        self.assertFalse((self.main / (short + ".")).exists())

    def test_a_hidden_kept_file_is_restored_with_its_mark(self):
        """Wine keeps the hidden mark in an extended attribute of the file."""
        older = self.main / ("o" * 40)
        for directory in (self.main, self.secondary):
            os.setxattr(directory / older.name, "user.DOSATTRIB", b"0x2")
        before = self.exactly(self.main)
        backup = self.root / "backup"
        code, _, _ = self.merge("--yes", "--backup-dir", self.program.path(backup))
        self.assertEqual(code, 1)  # the directory in the way of one name
        self.assertEqual(older.read_bytes(), b"newer")
        code, out, _ = self.undo(backup, "--yes")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.exactly(self.main), before)
        self.assertEqual(os.getxattr(older, "user.DOSATTRIB"), b"0x2")

    def test_each_copy_is_flushed_and_then_the_main_directory_before_the_summary(self):
        """Wine renames in its server process, out of the trace's sight: what
        this build can show is that the flushes reach the system in order."""
        shutil.rmtree(self.root)
        self.root.mkdir()
        self.main, self.secondary = make_tree(self.root, with_failure=False)
        main = os.path.realpath(self.main)
        # A server already running stays out of the trace, which would otherwise wait for it to end.
        subprocess.run(["wineserver", "-p10"], env=self.program.environment, check=False)
        code, calls = self.trace("--yes", self.program.path(self.main), self.program.path(self.secondary))
        self.assertEqual(code, 0)
        copies = [i for i, call in enumerate(calls) if re.match(r"fsync\(\d+<.*/\.qex-staging/.*\.tmp>\)", call)]
        main_flushes = [i for i, call in enumerate(calls) if call.startswith("fsync(") and f"<{main}>" in call]
        summary_at = next(i for i, call in enumerate(calls) if call.startswith("write(") and "\\272\\317\\306\\264" in call)
        self.assertEqual(len(copies), 4)
        self.assertTrue(any(max(copies) < i < summary_at for i in main_flushes), "no flush of main before the summary")

    def test_paths_as_operators_paste_them(self):
        """Trailing backslashes, the double quotes of Explorer's "Copy as
        path", and a drive's root are found and merged."""
        p = self.program
        drive = Path(p.environment["WINEPREFIX"]) / "dosdevices" / "q:"
        drive.symlink_to(self.main)
        self.addCleanup(drive.unlink)
        main, secondary = p.path(self.main), p.path(self.secondary)
        for main_text, secondary_text in [(main + "\\", secondary + "\\\\"),
                                          (f'"{main}"', f'"{secondary}\\"'),
                                          ("Q:\\", secondary)]:
            with self.subTest(main=main_text, secondary=secondary_text):
                shutil.rmtree(self.main)
                shutil.rmtree(self.secondary)
                make_tree(self.root)
                code, out, err = p.run("--yes", main_text, secondary_text)
                self.assertEqual((code, out.splitlines(), err), (1, summary(3, 3, 1, ["d" * 40]), ""))
                self.assertEqual(files_of(self.main)["n" * 40], files_of(self.secondary)["n" * 40])

    def test_it_decides_as_the_window_and_the_linux_build_do(self):
        """The same tree merged three ways: by the window program, by
        qexmerge.exe and by the Linux qexmerge, which counts the UTF-8 names
        in code page 936 as Windows sees them."""
        if not self.window_bench:
            self.skipTest("no window benchmark program given")
        copies = {}
        for way in ("window", "console", "linux"):
            copies[way] = self.root / way
            copies[way].mkdir()
            for side in ("main", "secondary"):
                shutil.copytree(self.root / side, copies[way] / side, copy_function=shutil.copy2)

        p = self.program
        code, out, err = p.execute(self.window_bench, p.path(ROOT / "build/win32/qex.exe"),
                                   p.path(copies["window"] / "main"), p.path(copies["window"] / "secondary"))
        self.assertEqual(code, 0, err)
        # The summary box's text, its line ends printed as " \n", then the time taken.
        lines = out.splitlines()
        window_summary = [line.rstrip() for line in lines[:next(i for i, l in enumerate(lines) if l.startswith("window_ms"))]]
        self.assertEqual(window_summary, summary(3, 3, 1, ["d" * 40]))

        code, out, _ = self.merge("--yes", main=copies["console"] / "main", secondary=copies["console"] / "secondary")
        self.assertEqual((code, out.splitlines()), (1, window_summary))
        self.assertEqual(files_of(copies["console"] / "main"), files_of(copies["window"] / "main"))

        if self.native:
            native = Program(self.native, wine=False)
            code, out, _ = native.run("--yes", copies["linux"] / "main", copies["linux"] / "secondary")
            self.assertEqual((code, out.splitlines()), (1, window_summary))
            self.assertEqual(files_of(copies["linux"] / "main"), files_of(copies["window"] / "main"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--window-bench")
    parser.add_argument("--native")
    options, rest = parser.parse_known_args()
    program = Program(options.program, options.wine)
    tests = WindowsTests if options.wine else NativeTests
    tests.program = program
    tests.window_bench = options.window_bench
    tests.native = options.native if options.native and Path(options.native).exists() else None
    # Test names after the options run those tests alone.
    names = [name.rsplit(".", 1)[-1] for name in rest if not name.startswith("-")]
    suite = (unittest.TestSuite(tests(name) for name in names) if names
             else unittest.defaultTestLoader.loadTestsFromTestCase(tests))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
