#!/usr/bin/python3
"""Checks that every local link of the project's Markdown documents resolves.

    check_links.py ROOT [FILE.md ...]

Without files: README.md and every *.md under docs/ and src/ of ROOT. A link
is [text](target), ![alt](target) or a reference definition "[name]: target".
A target that names a scheme (https:, mailto: ...) is left alone; any other
must name a file or folder inside ROOT, relative to the document, and its
#anchor, when it has one and points into a Markdown file, must be one of that
file's headings (as GitHub makes their anchors) or an <a id/name> of it.
Links inside code (fenced blocks, indented blocks, `spans`) are not links.
Prints one line per broken link, "FILE:LINE: target: why", and exits 1 when
there is any.
"""

import os
import re
import sys
import urllib.parse

INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^()\s]*(?:\([^()\s]*\)[^()\s]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ANCHOR = re.compile(r"<a\s+[^>]*?(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", re.IGNORECASE)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """(line number, line with its code spans blanked, line as written) of
    the text outside code blocks."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), 1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        blank = not line.strip()
        # An indented block starts after a blank line and runs while lines stay
        # indented (or blank); an indented line right after text continues a
        # paragraph or a list item.
        if line.startswith(("    ", "\t")) and (previous_blank or in_indented) and not blank:
            in_indented = True
            previous_blank = False
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, re.sub(r"(`+)(?:(?!\1).)+?\1", lambda m: " " * len(m.group(0)), line), line


def github_anchor(heading):
    """The anchor GitHub gives a heading: lower case, markup and punctuation
    dropped, spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link: its text
    text = re.sub(r"<[^>]+>", "", text)
    text = text.replace("`", "").replace("*", "").replace("~", "")
    text = re.sub(r"(?<![A-Za-z0-9])_+|_+(?![A-Za-z0-9])", "", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(path, cache):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found = set()
        seen = {}
        for _, line, written in prose_lines(text):
            heading = HEADING.match(written)
            if heading:
                anchor = github_anchor(heading.group(2))
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                found.add(anchor if count == 0 else f"{anchor}-{count}")
            found.update(m.group(1) for m in HTML_ANCHOR.finditer(line))
        cache[path] = found
    return cache[path]


def targets_of(text):
    """(line number, target) of every link of a Markdown text."""
    for number, line, _ in prose_lines(text):
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)
            continue
        for link in INLINE_LINK.finditer(line):
            yield number, link.group(1)


def check_file(root, path, cache):
    """The broken links of one document, as (line, target, why)."""
    broken = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    root = os.path.realpath(root)
    for number, target in targets_of(text):
        if target.startswith("<") and target.endswith(">"):
            target = target[1:-1]
        if not target or SCHEME.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        file_part = urllib.parse.unquote(file_part)
        anchor = urllib.parse.unquote(anchor)
        if file_part.startswith("/"):
            broken.append((number, target, "an absolute path; write it relative to the document"))
            continue
        resolved = os.path.realpath(os.path.join(os.path.dirname(path), file_part)) if file_part else os.path.realpath(path)
        if resolved != root and not resolved.startswith(root + os.sep):
            broken.append((number, target, "leads outside the repository"))
            continue
        if not os.path.exists(resolved):
            broken.append((number, target, "no such file or folder"))
            continue
        if anchor and resolved.endswith(".md") and os.path.isfile(resolved):
            if anchor not in anchors_of(resolved, cache):
                broken.append((number, target, "no such heading or anchor in " + os.path.relpath(resolved, root)))
    return broken


def documents(root):
    """README.md and the Markdown files under docs/ and src/, in order."""
    found = []
    if os.path.isfile(os.path.join(root, "README.md")):
        found.append(os.path.join(root, "README.md"))
    for folder in ("docs", "src"):
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories.sort()
            found.extend(os.path.join(directory, name) for name in sorted(files) if name.endswith(".md"))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 64
    root = argv[1]
    files = argv[2:] or documents(root)
    cache = {}
    count = 0
    links = 0
    for path in files:
        with open(path, encoding="utf-8") as f:
            links += sum(1 for _ in targets_of(f.read()))
        for number, target, why in check_file(root, path, cache):
            print(f"{os.path.relpath(path, root)}:{number}: {target}: {why}")
            count += 1
    if count:
        print(f"{count} broken link(s) in {len(files)} document(s)")
        return 1
    print(f"{links} link(s) in {len(files)} document(s), none broken")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
