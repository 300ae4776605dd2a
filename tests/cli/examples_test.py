#!/usr/bin/env python3
"""The examples that qexmerge --help, the guide, the command-line document and
the manual page print, run exactly as printed, one source after another, on
zones made where the examples name them (/srv/..., /root/...). The run takes a
mount namespace of its own with fresh file systems over /srv and /root, so
nothing of this machine's is read or written. Each command answers its
question with y at a terminal, as an operator would, and must end with exit
code 0; a merge must change main, and its undo give main back as it was."""
import argparse
import os
import pty
import re
import shlex
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
T0 = 1718440200  # 2024-06-15 08:30:00 UTC


def commands_of_help(program):
    """The commands of the 例子 part of --help: each before its comment."""
    text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    examples = text.split("例子:", 1)[1]
    return [match.group(1) for match in re.finditer(r"^\s+(qexmerge .*?)\s{2,}\S", examples, re.MULTILINE)]


def commands_of_markdown(path):
    """The commands of a Markdown document's indented blocks, but for the
    usage lines ("qexmerge [-y] ...")."""
    return [line.strip() for line in path.read_text().splitlines()
            if line.startswith("    qexmerge ") and not line.startswith("    qexmerge [")]


def commands_of_manual(path):
    """The commands between .EX and .EE of the manual page, unescaped."""
    commands, inside = [], False
    for line in path.read_text().splitlines():
        if line.startswith(".EX"):
            inside = True
        elif line.startswith(".EE"):
            inside = False
        elif inside and line.startswith("qexmerge "):
            commands.append(line.replace("\\-", "-").replace("\\e", "\\"))
    return commands


def make_zone(directory, secondary, later=0):
    """A zone as the examples expect: main with an older and a newer file,
    a secondary with a new file and newer and older versions of main's; the
    `later`-th secondary of a merge of several holds a newer version still of
    its own name, which must win over the first secondary's."""
    directory.mkdir(parents=True, exist_ok=True)
    files = ({"n" * 40: ("new", 0), "o" * 40: ("newer", 3600), "k" * 40: ("older", 0)} if secondary else
             {"o" * 40: ("older", 0), "k" * 40: ("newer", 3600)})
    if later:
        files["o" * 40] = ("newer", 3600 + later)
    for name, (content, shift) in files.items():
        (directory / name).write_text(content)
        os.utime(directory / name, (T0 + shift, T0 + shift))


def snapshot(directory):
    return {path.name: (path.read_bytes(), path.stat().st_mtime_ns) for path in sorted(directory.iterdir())}


def run_at_terminal(program, arguments):
    """Runs the command with a terminal for its input and error, y typed in
    advance as the answer to its question: exit code, output and error."""
    leader, follower = pty.openpty()
    os.write(leader, b"y\n")
    process = subprocess.Popen([program, *arguments], stdin=follower, stdout=subprocess.PIPE, stderr=follower,
                               env=dict(os.environ, TZ="Asia/Shanghai", LC_ALL="C.UTF-8"))
    os.close(follower)
    shown = b""
    while True:
        try:
            data = os.read(leader, 4096)
        except OSError:  # the terminal's other end is gone
            break
        if not data:
            break
        shown += data
    out, _ = process.communicate(timeout=120)
    os.close(leader)
    return process.returncode, out.decode(), shown.decode(errors="replace")


class Examples(unittest.TestCase):
    program: str

    def run_examples(self, source, commands):
        self.assertTrue(commands, f"{source} prints no qexmerge command")
        # Fresh file systems for each source: its examples follow each other.
        for mount_point in ("/srv", "/root"):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "examples", mount_point], check=True)
        try:
            self.run_in_order(source, commands)
        finally:
            for mount_point in ("/srv", "/root"):
                subprocess.run(["umount", mount_point], check=True)

    def run_in_order(self, source, commands):
        kept = {}  # each backup directory: its main directory, and main as it was before that merge
        for command in commands:
            words = shlex.split(command)[1:]
            options = [word for word in words if word.startswith("-")]
            operands = [word for word in words if not word.startswith("-")]
            backup = operands.pop(0) if "--backup-dir" in options or "--undo" in options else None
            if "--undo" in options:
                self.assertIn(backup, kept, f"{command}: undoes no merge printed before it")
                main, before = kept[backup]
            else:
                main, *secondaries = map(Path, operands)
                if not main.exists():
                    make_zone(main, False)
                for later, secondary in enumerate(secondaries):
                    if not secondary.exists():
                        make_zone(secondary, True, later)
                before = snapshot(main)
                if backup:
                    kept[backup] = (main, before)
            with self.subTest(source=source, command=command):
                code, out, shown = run_at_terminal(self.program, words)
                self.assertEqual(code, 0, f"{command}\n{out}{shown}")
                if "--undo" in options or "--dry-run" in options:
                    self.assertEqual(snapshot(main), before, command)
                else:
                    self.assertEqual((main / ("n" * 40)).read_text(), "new", command)
                    self.assertEqual((main / ("o" * 40)).read_text(), "newer", command)
                    newest = max(T0 + 3600 + later for later in range(len(secondaries)))
                    self.assertEqual((main / ("o" * 40)).stat().st_mtime, newest, command)

    def test_help(self):
        self.run_examples("--help", commands_of_help(self.program))

    def test_guide(self):
        self.run_examples("README.zh-CN.md", commands_of_markdown(ROOT / "README.zh-CN.md"))

    def test_front_page(self):
        self.run_examples("README.md", commands_of_markdown(ROOT / "README.md"))

    def test_command_line_document(self):
        self.run_examples("docs/command-line.md", commands_of_markdown(ROOT / "docs/command-line.md"))

    def test_manual_page(self):
        self.run_examples("packaging/qexmerge.1", commands_of_manual(ROOT / "packaging/qexmerge.1"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--inside", action="store_true", help="already in a mount namespace of its own")
    options, rest = parser.parse_known_args()
    if not options.inside:
        # The examples' paths are the machine's own: they are made, and
        # written, only in a mount namespace that no other process sees.
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, __file__,
                               options.program, "--inside", *rest])
        sys.exit(done.returncode)
    Examples.program = str(Path(options.program).resolve())
    os.chdir(tempfile.gettempdir())
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Examples)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
