#!/usr/bin/python3
"""Checks that every parameterised GoogleTest table names its cases.

    check_test_names.py ROOT

Reads every .cpp and .h under ROOT/tests and finds each
INSTANTIATE_TEST_SUITE_P( PREFIX, SUITE, GENERATOR, NAME_GENERATOR ): one
without its fourth argument, the name generator, would name its cases /0,
/1 ... and show a failing one only as GetParam() bytes. Prints
"FILE:LINE: SUITE has no name generator" for each and exits 1 when any.
"""

import os
import re
import sys

MACRO = re.compile(r"\bINSTANTIATE_TEST_SUITE_P\s*\(")


def arguments(text, start):
    """The top-level arguments of the call whose '(' ends just before
    `start`, with strings, characters and comments skipped."""
    found, current, depth, i = [], "", 1, start
    while i < len(text) and depth:
        ch = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
            continue
        if ch in "\"'":
            # A digit separator (1'000) is no character literal.
            if ch == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < len(text) and text[i + 1].isalnum():
                current += ch
                i += 1
                continue
            j = i + 1
            while j < len(text) and text[j] != ch:
                j += 2 if text[j] == "\\" else 1
            current += text[i:j + 1]
            i = j + 1
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                break
        elif ch == "," and depth == 1:
            found.append(current.strip())
            current = ""
            i += 1
            continue
        current += ch
        i += 1
    found.append(current.strip())
    return found


def unnamed(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for match in MACRO.finditer(text):
        args = arguments(text, match.end())
        if len(args) < 4:
            line = text.count("\n", 0, match.start()) + 1
            yield line, args[1] if len(args) > 1 else "?"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 64
    root = argv[1]
    count = tables = 0
    for directory, subdirectories, files in os.walk(os.path.join(root, "tests")):
        subdirectories.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as f:
                tables += len(MACRO.findall(f.read()))
            for line, suite in unnamed(path):
                print(f"{os.path.relpath(path, root)}:{line}: {suite} has no name generator")
                count += 1
    if count:
        print(f"{count} of {tables} parameterised table(s) without a name generator")
        return 1
    print(f"{tables} parameterised table(s), each with a name generator")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
