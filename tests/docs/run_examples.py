#!/usr/bin/env python3
"""Every shell example of the user guide runs as written, in the shell its block names: the
```bash blocks of each page with bash, ```sh blocks with sh, the blocks of one page one after
the other in one shell (as a reader types them in one terminal), from the repository's folder,
with a scratch folder as HOME. A block fails the test when a command in it fails. Blocks that
drive the Windows build under Wine run when that build is there.

usage: run_examples.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source = sys.argv[1]
pages = ["getting-started.md", "configuration.md", "addresses.md", "rukhost.md", "console.md",
         "ktxsim.md", "packages.md", "host-abi.md"]
have_windows = os.path.exists(os.path.join(source, "build", "windows", "bin", "rukhost.exe"))
failures, ran = [], 0

# The guide's pages in its order, each page's blocks after the last: a reader goes through them
# in one terminal, so that what one page set up (B, ~/my-plant) the next one uses.
chosen = {"bash": [], "sh": []}
for page in pages:
    text = open(os.path.join(source, "docs", page), encoding="utf-8").read()
    for shell, block in re.findall(r"^```(bash|sh)\n(.*?)^```$", text, re.M | re.S):
        if "build/windows" in block and not have_windows:
            print(f"note: {page}: a block for the Windows build is left out (no build/windows)")
            continue
        chosen[shell].append(f"echo '== {page}'\n{block}")

with tempfile.TemporaryDirectory() as home:
    for shell, blocks in chosen.items():
        if not blocks:
            continue
        # The test's own frame: stop on the first failing command, and leave no process behind.
        script = "set -e\ntrap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + "\n".join(blocks)
        env = dict(os.environ, HOME=home)
        env.pop("RUKKTX_DEVICE", None)
        run = subprocess.run([shutil.which(shell), "-c", script], cwd=source, env=env,
                             capture_output=True, text=True, errors="replace", timeout=600)
        ran += len(blocks)
        print(f"== {shell}: {len(blocks)} block(s), exit {run.returncode}")
        print(run.stdout[-4000:])
        if run.returncode != 0:
            failures.append(f"a {shell} example failed (exit {run.returncode}); the last page it reached is "
                            f"the last '==' line above:\n{run.stderr[-3000:]}")

for f in failures:
    print("FAIL:", f)
if ran == 0:
    failures.append("no shell example found")
    print("FAIL: no shell example found")
if not failures:
    print(f"{ran} shell example block(s) of the guide ran as written")
sys.exit(1 if failures else 0)
