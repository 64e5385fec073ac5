#!/usr/bin/env python3
"""The component include check refuses what it should: each case writes a small tree with one
include and expects the check to pass or to name the rule broken.

    check_components_test.py CHECK_SCRIPT"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (what, file, include, expected: None to pass, else a text of the refusal)
    ("own folder", "host/console/serve_api.cpp", '"serve_http.h"', None),
    ("a component below", "host/console/serve_api.cpp", '"outcome.h"', None),
    ("the driver's shared definitions", "host/session/session.cpp", '"common/records.h"', None),
    ("a generated header", "host/cli/cli.cpp", '"rukktx_version.h"', None),
    ("a component above", "host/workbench/outcome.cpp", '"serve_http.h"', 'workbench may not include "serve_http.h"'),
    ("a component beside", "tools/ktxsim.cpp", '"serve_http.h"', 'ktxsim may not include "serve_http.h"'),
    ("a driver layer not granted", "host/console/serve_api.cpp", '"card/card.h"', "may not include the driver's card"),
    ("a driver header granted", "host/workbench/file_check.cpp", '"entry/config_text.h"', None),
    ("another header of that layer", "host/workbench/file_check.cpp", '"entry/config.h"',
     "may not include the driver's entry"),
    ("climbing folders", "host/cli/cli.cpp", '"../console/serve_http.h"', "climbs out of its folder"),
    ("a folder path", "host/cli/cli.cpp", '"console/serve_http.h"', "not a driver header"),
    ("a header in no component", "host/cli/cli.cpp", '"nowhere.h"', "in no component"),
]
TREE = {
    "host/console/serve_http.h": "",
    "host/workbench/outcome.h": "",
    "driver/common/records.h": "",
    "driver/card/card.h": "",
}


def run(check, file_name, include):
    with tempfile.TemporaryDirectory() as root:
        for path, text in list(TREE.items()) + [(file_name, f"#include {include}\n")]:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "a") as out:
                out.write(text)
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    check = sys.argv[1]
    failures = 0
    for what, file_name, include, expected in CASES:
        code, output = run(check, file_name, include)
        if expected is None and code != 0:
            print(f"FAIL {what}: refused\n{output}")
            failures += 1
        elif expected is not None and (code == 0 or expected not in output):
            print(f"FAIL {what}: expected a refusal naming '{expected}', got ({code})\n{output}")
            failures += 1
    # Two components with a header of one name: ambiguous, refused.
    with tempfile.TemporaryDirectory() as root:
        for path in ("host/console/values.h", "host/workbench/values.h"):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(root, path), "w").close()
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        if done.returncode == 0 or "names must be unique" not in done.stdout:
            print(f"FAIL duplicate header names accepted\n{done.stdout}")
            failures += 1
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
