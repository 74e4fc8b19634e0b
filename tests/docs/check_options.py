#!/usr/bin/python3
"""Checks that tervak-cli's --help, its guide and its manual page name the
same options.

    check_options.py [--skip-without-guide] TERVAK_CLI DOC.md [MANPAGE.1]

The options of the program are those its help texts name: `tervak-cli
--help` and each command's `tervak-cli COMMAND --help` (the commands are
read from the usage lines). Of each text, the usage lines and the lines
that define an option ("  -q, --quiet  ...") count; an option merely
mentioned in a description does not.

The options of the guide are those written as code in it (`--port`,
`--port PORT`, `-q`), in its section whose heading says "options" when it
has one (with that section's subsections), else in the whole document. A
span that starts with another program's name (`tervak-sim --wire-time`,
`dpkg -i`) is not read.

The options of the manual page are those set in bold in its SYNOPSIS and
OPTIONS sections.

Prints each option missing from a side and exits 1 when any is. With
--skip-without-guide, a DOC.md that does not exist yet ends the check with
status 77 (skipped) instead of an error.
"""

import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-zA-Z][a-zA-Z0-9-]*)")
DEFINITION = re.compile(r"^ {2,}(-[a-zA-Z], )?(--?[a-zA-Z][a-zA-Z0-9-]*)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*)$")
PROGRAM = "tervak-cli"


def help_text(program, *args):
    done = subprocess.run([program, *args, "--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{program} {' '.join(args)} --help ended with {done.returncode}: {done.stderr}")
    return done.stdout


def usage_lines(text):
    """The lines of the "Usage:" block of a help text."""
    lines = text.splitlines()
    try:
        start = lines.index("Usage:") + 1
    except ValueError:
        return []
    block = []
    for line in lines[start:]:
        if not line.strip():
            break
        block.append(line)
    return block


def options_of_help(text):
    found = set()
    for line in usage_lines(text):
        found.update(OPTION.findall(line))
    for line in text.splitlines():
        definition = DEFINITION.match(line)
        if definition:
            found.update(OPTION.findall(line[:definition.end()]))
    return found


def commands_of_help(text):
    """The commands of the usage lines: "tervak-cli download [...]" gives download."""
    commands = []
    for line in usage_lines(text):
        words = line.split()
        if len(words) >= 2 and words[0] == PROGRAM and re.fullmatch(r"[a-z]+", words[1]) and words[1] != "help":
            commands.append(words[1])
    return commands


def options_of_program(program):
    whole = help_text(program)
    found = options_of_help(whole)
    for command in commands_of_help(whole):
        found |= options_of_help(help_text(program, command))
    return found


def options_section(text):
    """The lines of the section whose heading says "options" (with its
    subsections), outside fenced code; all lines when there is none."""
    lines = []
    fence = None
    for line in text.splitlines():
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0]:
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        lines.append(line)
    for i, line in enumerate(lines):
        heading = HEADING.match(line)
        if heading and re.search(r"\boptions?\b", heading.group(2), re.IGNORECASE):
            level = len(heading.group(1))
            section = []
            for later in lines[i + 1:]:
                other = HEADING.match(later)
                if other and len(other.group(1)) <= level:
                    break
                section.append(later)
            return section
    return lines


def options_of_guide(text, commands):
    found = set()
    for line in options_section(text):
        for span in CODE_SPAN.finditer(line):
            words = span.group(2).split()
            while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
                words.pop(0)  # TERVAK_PORT=COM2 tervak-cli ...
            if not words:
                continue
            if words[0].startswith("-") or words[0] == PROGRAM or words[0] in commands:
                found.update(OPTION.findall(" ".join(words)))
            # else another program's line (tervak-sim ..., dpkg -i ...): not ours
    return found


def options_of_manpage(text):
    found = set()
    section = None
    for line in text.splitlines():
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
            continue
        if section not in ("SYNOPSIS", "OPTIONS"):
            continue
        plain = line.replace("\\-", "-")
        for bold in re.finditer(r"\\fB(.*?)\\f[RIP]", plain):
            found.update(OPTION.findall(bold.group(1)))
        if plain.startswith((".B ", ".BR ")):
            found.update(OPTION.findall(plain.split(None, 1)[1]))
    return found


def compare(name_a, a, name_b, b):
    lines = []
    for option in sorted(a - b):
        lines.append(f"{option}: in {name_a}, not in {name_b}")
    for option in sorted(b - a):
        lines.append(f"{option}: in {name_b}, not in {name_a}")
    return lines


def main(argv):
    skip_without_guide = len(argv) > 1 and argv[1] == "--skip-without-guide"
    if skip_without_guide:
        argv = argv[:1] + argv[2:]
    if len(argv) not in (3, 4):
        print("usage: check_options.py [--skip-without-guide] TERVAK_CLI DOC.md [MANPAGE.1]", file=sys.stderr)
        return 64
    program, doc = argv[1], argv[2]
    if skip_without_guide and not os.path.exists(doc):
        print(f"{doc} is not written yet: nothing to compare")
        return 77
    commands = set(commands_of_help(help_text(program)))
    from_help = options_of_program(program)
    if len(from_help) < 5:
        print(f"only {sorted(from_help)} read from {program}'s help: its form has changed")
        return 1
    with open(doc, encoding="utf-8") as f:
        from_doc = options_of_guide(f.read(), commands)
    problems = compare("--help", from_help, doc, from_doc)
    if len(argv) == 4:
        with open(argv[3], encoding="utf-8") as f:
            problems += compare("--help", from_help, argv[3], options_of_manpage(f.read()))
    for line in problems:
        print(line)
    if problems:
        return 1
    print(f"{len(from_help)} options, the same in --help, {doc}" + (f" and {argv[3]}" if len(argv) == 4 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
