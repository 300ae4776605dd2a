#!/usr/bin/env python3
"""Lists the processes still running that carry a test run's mark (the
environment variable QEX_TEST_RUN with the given value, which every process
the run started inherits), other than the given ones and this one, and exits 1
when there are any. Usage: leftover-processes.py MARK [PID...]"""

import os
import sys


def main():
    mark = f"QEX_TEST_RUN={sys.argv[1]}".encode()
    spared = {int(pid) for pid in sys.argv[2:]} | {os.getpid(), os.getppid()}
    left = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in spared:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        left.append(f"{entry} {command}")
    for line in left:
        print(f"still running: {line}", file=sys.stderr)
    sys.exit(1 if left else 0)


if __name__ == "__main__":
    main()
