#!/usr/bin/env python3
"""How qexmerge stops when its operator stops it at a terminal or console, on
both systems, in one table of cases: the Linux build in a real terminal (tmux)
and by signal, the Windows build in Wine's own console, started in a terminal
that tmux drives, and in Wine's console window.

Each case starts a merge of many new files, stops it once it is under way,
and then checks what an operator relies on: the exit code, the summary where
the terminal still shows it, no work directory left, every name in the main
directory a whole copy, and as many of them as the summary says.

Usage: console_stop_test.py --native build/native/qexmerge
                            --windows build/win32/qexmerge.exe build/win32/tests/windows/console_event.exe
(either part may be left out)."""
import argparse
import contextlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
INTERRUPTED = "已中断"
NEW_FILES = "移动未重名数量为:"


def make_tree(root, count):
    main, secondary = root / "main", root / "secondary"
    main.mkdir()
    secondary.mkdir()
    for i in range(count):
        (secondary / f"{i:08d}{'c' * 32}").write_bytes(b"%040d" % i)
    return main, secondary


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Pane:
    """A tmux session of its own, running one shell command in a terminal."""

    def __init__(self, root, command, environment):
        self.socket = str(root / "tmux")
        self.run("new-session", "-d", "-x", "160", "-y", "50", "bash", "-c", command, environment=environment)
        self.run("set-option", "-g", "history-limit", "100000")
        # The shell the pane runs leads a process group of its own, which
        # holds everything it starts (it has no job control).
        self.shell = int(self.run("display-message", "-p", "#{pane_pid}").stdout)

    def run(self, *arguments, environment=None):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], env=environment, capture_output=True,
                              text=True, timeout=30)

    def text(self):
        return self.run("capture-pane", "-p", "-J", "-S", "-").stdout

    def keys(self, *keys):
        self.run("send-keys", *keys)

    def hang_up(self):
        """Closes the terminal, as an operator closes a terminal window: the
        shell gets its hang-up."""
        self.run("kill-server")

    def close(self):
        """Ends the terminal and everything that runs in it: a shell that
        outlived its terminal (one that trapped the hang-up) would otherwise
        go on with what follows, a `sleep 600` here."""
        self.run("kill-server")
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.shell, signal.SIGKILL)


def running_with(argument):
    """Whether a process runs with `argument` among its arguments."""
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and argument.encode() in (entry / "cmdline").read_bytes().split(b"\0"):
                return True
        except OSError:
            pass
    return False


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"waited {timeout} s for {what}")


class ConsoleStopTests(unittest.TestCase):
    native = None
    windows = None
    console_event = None

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="qexmerge-stop-"))
        # A cleanup, not tearDown: cleanups run after tearDown, and a pane's
        # own (which ends its tmux server through the socket in this
        # directory) must come first.
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.environment = subprocess.run(["bash", "-c", f"source {ROOT}/scripts/wine-env.sh && env -0"],
                                          capture_output=True, check=True).stdout.decode()
        self.environment = dict(item.split("=", 1) for item in self.environment.split("\0") if item)
        self.environment.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.code_file = self.root / "code"


    def exit_code(self, timeout):
        wait_for(lambda: self.code_file.exists() and self.code_file.read_text().strip(), timeout, "the exit code")
        return self.code_file.read_text().strip()

    def check_main(self, main, secondary, said_new=None):
        """Nothing left of the run but whole copies under their names."""
        names = sorted(p.name for p in main.iterdir())
        self.assertNotIn(".qex-staging", names)
        for name in names:
            self.assertEqual((main / name).read_bytes(), (secondary / name).read_bytes(), name)
        self.assertLess(len(names), len(list(secondary.iterdir())), "the run was not stopped part-way")
        if said_new is not None:
            self.assertEqual(len(names), said_new)

    def said_new(self, text):
        lines = [line for line in text.splitlines() if line.startswith(NEW_FILES)]
        self.assertEqual(len(lines), 1, text[-2000:])
        return int(lines[0][len(NEW_FILES):])

    # The Linux build. A shell in the terminal runs it, and writes its exit code down.

    def native_in_terminal(self, root, count, background):
        main, secondary = make_tree(root, count)
        run = f"{shlex.quote(str(self.native))} --yes {main} {secondary}"
        if background:
            # As an interactive shell does when its terminal closes: the hang-up goes on to the program.
            command = (f"{run} & child=$!; echo $child > {root}/pid; trap 'kill -HUP $child' HUP; "
                       f"while kill -0 $child 2>/dev/null; do wait $child; code=$?; done; echo $code > {root}/code; "
                       "sleep 600")
        else:
            command = f"{run}; echo $? > {root}/code; sleep 600"
        pane = Pane(root, command, self.environment)
        self.addCleanup(pane.close)
        wait_for(lambda: (main / ".qex-staging").exists(), 60, "the merge to start")
        time.sleep(0.3)
        return pane, main, secondary

    def test_linux_stops(self):
        """How the stop is made, and the exit code. With the terminal gone the
        summary has nowhere to go: exit code 3."""
        cases = [
            ("Ctrl-C in a terminal", False, lambda root, pane: pane.keys("C-c"), "130"),
            ("SIGTERM", True, lambda root, pane: os.kill(int((root / "pid").read_text()), 15), "130"),
            ("terminal closed", True, lambda root, pane: pane.hang_up(), "3"),
        ]
        for number, (case, background, stop, expected) in enumerate(cases):
            with self.subTest(case):
                root = self.root / str(number)
                root.mkdir()
                self.code_file = root / "code"
                pane, main, secondary = self.native_in_terminal(root, 60000, background)
                stop(root, pane)
                self.assertEqual(self.exit_code(120), expected)
                if expected == "3":
                    self.check_main(main, secondary)
                else:
                    text = pane.text()
                    self.assertIn(INTERRUPTED, text)
                    self.check_main(main, secondary, self.said_new(text))

    # The Windows build under Wine.

    def test_windows_ctrl_c_in_wines_console(self):
        """Stopped once the console shows the progress, counted against the
        secondary's files."""
        main, secondary = make_tree(self.root, 20000)
        command = (f"wine {shlex.quote(str(self.windows))} --yes '{windows_path(main)}' '{windows_path(secondary)}'; "
                   f"echo $? > {self.code_file}; sleep 600")
        pane = Pane(self.root, command, self.environment)
        self.addCleanup(pane.close)
        wait_for(lambda: (main / ".qex-staging").exists(), 120, "the merge to start")
        wait_for(lambda: re.search(r"已处理 [1-9]\d*/20000 个文件\(\d+%\),每秒 \d+ 个,约剩 ", pane.text()), 60,
                 "the progress against the total")
        pane.keys("C-c")
        self.assertEqual(self.exit_code(120), "130")
        text = pane.text()
        self.assertIn(INTERRUPTED, text)
        self.check_main(main, secondary, self.said_new(text))

    def run_with_console_event(self, event, console, count=8000):
        """Runs the Windows build under console_event, which sends `event`
        once the merge is under way, in Wine's console `console`."""
        main, secondary = make_tree(self.root, count)
        command = [*console, str(self.console_event), event, windows_path(main / ".qex-staging"),
                   windows_path(self.code_file), str(self.windows), "--yes", windows_path(main),
                   windows_path(secondary)]
        with open(self.root / "out", "wb") as out:  # Wine's helpers would hold a pipe open
            subprocess.run(command, env=self.environment, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                           timeout=300)
        return main, secondary

    def test_windows_ctrl_break(self):
        main, secondary = self.run_with_console_event("break", ["wine"])
        code = self.code_file.read_text().strip() if self.code_file.exists() else ""
        if code == "unsent":
            self.skipTest("this Wine sends no Ctrl-Break on a program's behalf (Wine 8 and 10 do not)")
        self.assertEqual(code, "130")
        self.check_main(main, secondary)

    def test_windows_console_window_closed(self):
        """Windows gives a program a few seconds to stop once its console
        window closes; Wine 8 ends it at once, as if killed. Either way no
        name in the main directory holds less than a whole copy, and the
        next run clears what was left and finishes the merge."""
        main, secondary = self.run_with_console_event("close", ["wineconsole"])
        if self.code_file.exists():
            self.assertIn(self.code_file.read_text().strip(), ("3", "130"))
        for name in os.listdir(main):
            if name != ".qex-staging":
                self.assertEqual((main / name).read_bytes(), (secondary / name).read_bytes(), name)
        self.assertLess(len(os.listdir(main)), len(os.listdir(secondary)), "the run was not stopped part-way")
        wait_for(lambda: not running_with(windows_path(main)), 30, "the stopped run to be gone")
        with open(self.root / "out", "wb") as out:
            done = subprocess.run(["wine", str(self.windows), "--yes", windows_path(main), windows_path(secondary)],
                                  env=self.environment, stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=600)
        self.assertEqual(done.returncode, 0, (self.root / "out").read_bytes()[-500:])
        self.assertEqual(sorted(os.listdir(main)), sorted(os.listdir(secondary)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native")
    parser.add_argument("--windows", nargs=2, metavar=("QEXMERGE_EXE", "CONSOLE_EVENT_EXE"))
    arguments, rest = parser.parse_known_args()
    ConsoleStopTests.native = arguments.native and Path(arguments.native).resolve()
    if arguments.windows:
        ConsoleStopTests.windows, ConsoleStopTests.console_event = (Path(p).resolve() for p in arguments.windows)
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    for name in loader.getTestCaseNames(ConsoleStopTests):
        wanted = ConsoleStopTests.native if name.startswith("test_linux") else ConsoleStopTests.windows
        if wanted and (not rest or any(part in name for part in rest)):
            suite.addTest(ConsoleStopTests(name))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
