#!/usr/bin/env python3
"""Every gate address the guide's address page shows is one the driver takes as the page says:
each symbolic address of its table and the fixed-column form beside it (with the symbolic form's
gate type) are parsed by `rukhost parse` (no card needed) and give the same gate type and
definition, and every other address the
page names in backquotes is accepted.

usage: check_addresses.py BIN_DIR SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

bin_dir, source = sys.argv[1], sys.argv[2]
page = open(os.path.join(source, "docs", "addresses.md"), encoding="utf-8").read()
address = r"\d\d\$[A-Z]+\d*:[0-9A-Z.,/:]+|\d\d[A-Z]\d{6}[0-9 ]*"
pairs = re.findall(rf"^\| `({address})` \| `({address})` \|", page, re.M)
named = set(re.findall(rf"`({address})`", page))
failures = []
if len(pairs) < 8:
    failures.append(f"only {len(pairs)} symbolic and fixed-column pairs found in the table")

with tempfile.TemporaryDirectory() as scratch:
    # The sample configuration: node 01 a PLC-5, 02 an SLC 500.
    with open(os.path.join(source, "examples", "rukKT01.int"), encoding="utf-8") as f:
        open(os.path.join(scratch, "rukKT01.int"), "w").write(f.read())

    def parse(text, kind="auto"):
        run = subprocess.run([os.path.join(bin_dir, "rukhost"), "parse", "--type", kind, text], cwd=scratch,
                             capture_output=True, text=True, timeout=30)
        line = run.stdout.strip()
        if run.returncode != 0:
            failures.append(f"rukhost parse {text} refused it: {line} {run.stderr.strip()}")
            return None
        return line.split(" (", 1)[1] if " (" in line else line

    for symbolic, fixed in pairs:
        # The fixed-column form carries no gate type: given as the symbolic form's (as a host
        # gives it), the two are the same gate.
        a = parse(symbolic)
        b = parse(fixed, a.split(")", 1)[0].split(",")[0]) if a is not None else None
        if a is not None and b is not None and a != b:
            failures.append(f"{symbolic} is {a!r}, but {fixed} is {b!r}")
    for text in sorted(named - {p for pair in pairs for p in pair}):
        parse(text)

for f in failures:
    print("FAIL:", f)
if not failures:
    print(f"{len(pairs)} pairs and {len(named)} addresses of docs/addresses.md parse as the page says")
sys.exit(1 if failures else 0)
