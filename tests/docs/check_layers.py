#!/usr/bin/python3
"""Checks that no include runs upward: each folder of src/ includes only the
folders that its README.md lets it.

    check_layers.py ROOT

Every folder of ROOT/src must have a README.md with a line
"- **May include:** `wire`, `base`." (or "nothing of `src/`"). Each
#include "FOLDER/..." of a source or header in src/X (its own folder apart)
must name a FOLDER of that list. Prints one line per include that breaks it,
"FILE:LINE: includes FOLDER/...: not in the folders X may include", and
exits 1 when there is any, or when a README or its line is missing.
"""

import os
import re
import sys

MAY_INCLUDE = re.compile(r"^\s*[-*]\s*\*\*May include:\*\*(.*)$", re.MULTILINE)
FOLDER_NAME = re.compile(r"`([a-z0-9_]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z0-9_]+)/[^"]+"', re.MULTILINE)
SOURCES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")


def allowed_includes(readme):
    """The folders a README's "May include" line names, or None without one."""
    with open(readme, encoding="utf-8") as f:
        line = MAY_INCLUDE.search(f.read())
    if not line:
        return None
    return set(FOLDER_NAME.findall(line.group(1))) - {"src"}


def check(root):
    src = os.path.join(root, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    problems = []
    for folder in folders:
        readme = os.path.join(src, folder, "README.md")
        if not os.path.isfile(readme):
            problems.append(f"src/{folder}: no README.md saying what the folder is for and may include")
            continue
        allowed = allowed_includes(readme)
        if allowed is None:
            problems.append(f"src/{folder}/README.md: no line '- **May include:** ...'")
            continue
        unknown = allowed - set(folders)
        if unknown:
            problems.append(f"src/{folder}/README.md: may include {', '.join(sorted(unknown))}, "
                            "which is no folder of src/")
        for directory, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    if target == folder or target not in folders or target in allowed:
                        continue
                    number = text.count("\n", 0, match.start()) + 1
                    problems.append(f"{os.path.relpath(path, root)}:{number}: includes {target}/...: "
                                    f"not in the folders {folder} may include")
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        return 64
    problems = check(argv[1])
    for line in problems:
        print(line)
    if problems:
        return 1
    print("every include of src/ is one its folder may make")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
