#!/usr/bin/env python3
"""Makes a merge benchmark tree: DIR/main and DIR/secondary with N files of
40-byte names, 0.5 to 4 KB each, whole-second times. A quarter of the names
are new to main, a quarter have the same time on both sides, a quarter are
newer in the secondary and a quarter older.

Usage: make_tree.py DIR N [SIZE_BYTES] [--no-new | --mixed | --secondaries K]
  SIZE_BYTES: every file that size (0: the usual 0.5 to 4 KB)
  --no-new:   every name is in main too (thirds: same time, newer, older)
  --mixed:    sizes spread evenly on a log scale from 0.3 KB to 600 KB;
              a third of the names new, a third newer in the secondary, the
              rest the same time or older in the secondary
  --secondaries K: K secondary directories of N files each (DIR/secondary,
              DIR/secondary2, ...), each sharing half its names with the one
              before and half with the one after; each file at one of three
              whole hours, so that some names tie. Of the names, a quarter are
              new to main, a quarter in main as new as the middle hour, a
              quarter older than every secondary's and a quarter newer.
"""
import os
import random
import sys

BASE_TIME = 1_700_000_000  # 2023-11-14, a whole second


def write(path, size, stamp, rng):
    with open(path, 'wb') as out:
        out.write(rng.randbytes(size) if size <= 65536 else os.urandom(size))
    os.utime(path, (stamp, stamp))


def several(root, count, secondaries, fixed_size, rng):
    directories = [os.path.join(root, 'secondary' + (str(k + 1) if k else '')) for k in range(secondaries)]
    main_dir = os.path.join(root, 'main')
    for directory in [main_dir] + directories:
        os.makedirs(directory)
    for i in range(count // 2 * (secondaries + 1)):
        name = f'{i:08d}' + 'abcdef0123456789abcdef0123456789'  # 40 bytes
        size = fixed_size or rng.randint(512, 4096)
        base = BASE_TIME + i
        for k, directory in enumerate(directories):
            if k * (count // 2) <= i < k * (count // 2) + count:
                write(os.path.join(directory, name), size, base + 3600 * rng.randrange(3), rng)
        kind = i % 4
        if kind:  # 0: new to main
            write(os.path.join(main_dir, name), size, base + {1: 3600, 2: -3600, 3: 3 * 3600}[kind], rng)


def main():
    arguments = sys.argv[1:]
    secondaries = 0
    if '--secondaries' in arguments:
        at = arguments.index('--secondaries')
        secondaries = int(arguments[at + 1])
        del arguments[at:at + 2]
    arguments = [a for a in arguments if a not in ('--no-new', '--mixed')]
    no_new, mixed = '--no-new' in sys.argv, '--mixed' in sys.argv
    root, count = arguments[0], int(arguments[1])
    fixed_size = int(arguments[2]) if len(arguments) > 2 and int(arguments[2]) > 0 else None
    rng = random.Random(count)
    if secondaries:
        several(root, count, secondaries, fixed_size, rng)
        return
    main_dir, secondary_dir = os.path.join(root, 'main'), os.path.join(root, 'secondary')
    os.makedirs(main_dir)
    os.makedirs(secondary_dir)
    for i in range(count):
        name = f'{i:08d}' + 'abcdef0123456789abcdef0123456789'  # 40 bytes
        size = fixed_size or rng.randint(512, 4096)
        stamp = BASE_TIME + i
        kind = 1 + i % 3 if no_new else i % 4
        if mixed:
            size = int(300 * 2000 ** rng.random())
            kind = (0, 2, 1, 3)[i % 6 // 2] if i % 6 < 4 else (1, 3)[i % 2]
        write(os.path.join(secondary_dir, name), size, stamp, rng)
        if kind == 1:    # same time on both sides
            write(os.path.join(main_dir, name), size, stamp, rng)
        elif kind == 2:  # newer in the secondary
            write(os.path.join(main_dir, name), size, stamp - 3600, rng)
        elif kind == 3:  # older in the secondary
            write(os.path.join(main_dir, name), size, stamp + 3600, rng)


if __name__ == '__main__':
    main()
