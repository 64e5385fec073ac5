#!/usr/bin/env python3
"""The tree's include rule: each component includes its own headers and the headers of the
components below it, never one above or beside it. The driver's layers have a finer rule of their
own (check_layers.sh); here the driver counts as its layers' public faces: a workbench component
may include the driver's shared definitions (driver/common) and nothing else of it unless the
table says so, by layer ("driver/common") or by header ("driver/entry/config_text.h": the
configuration file's grammar, pure, which the workbench reads the same files through). An include names a header by its file name alone (the build gives each target
the folders of what it may use), so every header name is unique across the components.

    check_components.py ROOT

Prints each broken rule with the file and line, and exits 1 if there is any."""
import os
import re
import sys

# Component, folder, and what it may include: other components, driver layers as "driver/LAYER",
# or one header of a layer as "driver/LAYER/HEADER".
COMPONENTS = [
    ("platform", "platform", ["driver/common"]),
    ("sim", "sim", []),
    ("qorpro", "host/qorpro", ["driver/common"]),
    ("workbench", "host/workbench", ["driver/entry/config_text.h"]),
    ("session", "host/session", ["workbench", "qorpro", "driver/common", "driver/addressing/sub_elements.h"]),
    ("console", "host/console", ["session", "workbench", "driver/common", "driver/addressing/sub_elements.h"]),
    ("mqtt", "host/mqtt", ["console", "session", "workbench", "driver/common"]),
    ("cli", "host/cli", ["mqtt", "console", "session", "workbench", "qorpro", "driver/common"]),
    ("ktxsim", "tools", ["sim", "workbench", "driver/entry/config_text.h"]),
    ("manpage", "tools/manpage", ["ktxsim", "cli", "mqtt", "session", "workbench", "driver/common"]),
]
# Headers the build writes (in the build tree's generated/ folder).
GENERATED = {"rukktx_version.h", "sparkplug_b.pb.h"}
DRIVER_LAYERS = {"common", "card", "addressing", "messaging", "status", "service", "entry"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def component_of(root, path):
    rel = os.path.relpath(path, root)
    best = None
    for name, folder, _ in COMPONENTS:
        if rel == folder or rel.startswith(folder + os.sep):
            if best is None or len(folder) > len(best[1]):
                best = (name, folder)
    return best


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    files = {}   # component -> [paths]
    owners = {}  # header file name -> set of components that have it
    for name, folder, _ in COMPONENTS:
        base = os.path.join(root, folder)
        for directory, _, names in os.walk(base):
            for file_name in names:
                if not file_name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, file_name)
                owner = component_of(root, path)
                if owner[0] != name:
                    continue
                files.setdefault(name, []).append(path)
                if file_name.endswith(".h"):
                    owners.setdefault(file_name, set()).add(name)
    allowed = {name: set(may) for name, _, may in COMPONENTS}

    failures = []
    for header, have in sorted(owners.items()):
        if len(have) > 1:
            failures.append(f"{header}: a header of that name in {', '.join(sorted(have))} (names must be unique)")
    for name in sorted(files):
        for path in sorted(files[name]):
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = f"{rel}:{number}"
                    if ".." in target.split("/"):
                        failures.append(f'{where}: "{target}" climbs out of its folder')
                    elif "/" in target:
                        layer = target.split("/", 1)[0]
                        if layer not in DRIVER_LAYERS:
                            failures.append(f'{where}: "{target}" is not a driver header; name headers by file name')
                        elif f"driver/{layer}" not in allowed[name] and f"driver/{target}" not in allowed[name]:
                            failures.append(f'{where}: {name} may not include the driver\'s {layer} ("{target}")')
                    elif os.path.exists(os.path.join(os.path.dirname(path), target)):
                        continue
                    elif target in owners:
                        have = owners[target]
                        if not have & (allowed[name] | {name}):
                            failures.append(f'{where}: {name} may not include "{target}" of {", ".join(sorted(have))}')
                    elif target not in GENERATED:
                        failures.append(f'{where}: "{target}" is in no component')
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} include(s) break the component rule")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
