#!/usr/bin/env python3
"""The Chinese user guide as a text file that Windows Notepad shows right:
UTF-8 with a byte-order mark, CRLF line ends. Usage: make_guide.py GUIDE.md OUT.txt"""

import sys
from pathlib import Path

text = Path(sys.argv[1]).read_text(encoding="utf-8").replace("\r\n", "\n").replace("\n", "\r\n")
Path(sys.argv[2]).write_bytes(b"\xef\xbb\xbf" + text.encode("utf-8"))
