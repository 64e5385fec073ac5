#!/usr/bin/env python3
"""The manual pages the build wrote are in step with the programs' --help: for rukhost and each of
its commands, and for ktxsim, the page lists exactly the options --help lists, each with the
help's own words, and carries the help's description; groff reads each page without a warning.

usage: check_manpages.py BIN_DIR MAN_DIR"""
import gzip
import re
import shutil
import subprocess
import sys

bin_dir, man_dir = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout


def plain(roff):
    """The page's text with roff's escapes read back."""
    text = roff.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")
    return re.sub(r"\\f[BIRP]", "", text)


def help_options(help_text):
    """{option: description} of the option lines of a --help (two-space indent, then a dash)."""
    options = {}
    lines = help_text.splitlines()
    for i, line in enumerate(lines):
        found = re.match(r"^  (-[-\w,]+)(?: [A-Z][-A-Z=:]*(?: \.\.\.)?)?(?:\s+(.*))?$", line)
        if found:
            names = found.group(1).split(",")
            description = found.group(2)
            if description is None and i + 1 < len(lines):  # a long option name: its words below it
                description = lines[i + 1]
            options[names[-1]] = (description or "").strip()
    return options


def page_options(section):
    """{option: description} of the tagged paragraphs (.TP) of a page section."""
    options = {}
    lines = section.splitlines()
    for i, line in enumerate(lines):
        if line == ".TP" and i + 2 < len(lines) and lines[i + 1].startswith("\\fB"):
            names = plain(lines[i + 1]).split(" ")[0:2]
            names = [n.rstrip(",") for n in names if n.startswith("-")]
            if names:
                options[names[-1]] = plain(lines[i + 2]).strip()
    return options


def compare(what, help_text, section):
    want, got = help_options(help_text), page_options(section)
    if not want:
        failures.append(f"{what}: no options found in --help")
    if set(want) != set(got):
        failures.append(f"{what}: --help lists {sorted(want)}, the page {sorted(got)}")
    for name, description in want.items():
        if name in got and got[name] != description:
            failures.append(f"{what} {name}: --help says {description!r}, the page {got[name]!r}")
    # The description's prose (the lines after the usage lines) is on the page as well.
    prose = help_text.split("\n\n", 1)[1].split("\n\n")[0] if "\n\n" in help_text else ""
    flat_page = " ".join(plain(section).split())
    for sentence in re.split(r"(?<=[.:])\s+", " ".join(prose.split())):
        if sentence and sentence not in flat_page:
            failures.append(f"{what}: the page lacks the help's words {sentence!r}")
            break


def read_page(program):
    with open(f"{man_dir}/{program}.1", encoding="utf-8") as f:
        source = f.read()
    with gzip.open(f"{man_dir}/{program}.1.gz", "rt", encoding="utf-8") as f:
        if f.read() != source:
            failures.append(f"{program}.1.gz is not {program}.1")
    if shutil.which("groff"):
        warnings = subprocess.run(["groff", "-man", "-ww", "-z", f"{man_dir}/{program}.1"],
                                  capture_output=True, text=True, timeout=30).stderr
        if warnings.strip():
            failures.append(f"groff warns about {program}.1: {warnings.strip()}")
    return source


def sections(source, level):
    """{title: text} of the page's .SH or .SS sections."""
    parts = re.split(rf"^\.{level} (.*)$", source, flags=re.M)
    return {parts[i].strip('"'): parts[i + 1] for i in range(1, len(parts), 2)}


rukhost = f"{bin_dir}/rukhost"
page = read_page("rukhost")
top = sections(page, "SH")
compare("rukhost", run(rukhost, "--help"), top.get("DESCRIPTION", "") + top.get("OPTIONS", ""))
commands = [m.group(1) for m in re.finditer(r"^  ([a-z][a-z-]*)\s{2,}", run(rukhost, "--help"), re.M)]
commands = [c for c in commands if c != "help"]
documented = sections(top.get("COMMANDS", ""), "SS")
if set(commands) != set(documented):
    failures.append(f"rukhost --help lists the commands {commands}, the page {sorted(documented)}")
for command in commands:
    compare(f"rukhost {command}", run(rukhost, command, "--help"), documented.get(command, ""))

ktxsim = f"{bin_dir}/ktxsim"
page = read_page("ktxsim")
compare("ktxsim", run(ktxsim, "--help"), page)

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print(f"rukhost.1 ({len(commands)} commands) and ktxsim.1 are in step with --help")
sys.exit(1 if failures else 0)
