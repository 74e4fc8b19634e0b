#!/usr/bin/python3
"""The link checker on a small tree of its own: which links it takes as
sound, which as broken, and that its exit status says so."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_links  # noqa: E402

TARGET = """# Guide

## The `--port` option, again

## Ports and adapters
## Ports and adapters

<a id="kept-anchor"></a>

```
## Not a heading in a fence
```
"""

# (document text, broken targets the checker must name)
CASES = [
    ("[a](guide.md)", []),
    ("[a](guide.md#guide)", []),
    ("[a](guide.md#the---port-option-again)", []),
    ("[a](guide.md#ports-and-adapters-1)", []),
    ("[a](guide.md#kept-anchor)", []),
    ("[a](sub/)", []),
    ("![picture](sub/picture.png)", []),
    ("[a](<guide.md>)", []),
    ('[a](guide.md "a title")', []),
    ("[a](#here)\n\n## Here", []),
    ("[a][ref]\n\n[ref]: guide.md#guide", []),
    ("[a](https://example.org/missing.md) [b](mailto:x@example.org)", []),
    ("`[a](missing.md)` in a code span", []),
    ("```\n[a](missing.md)\n```", []),
    ("text\n\n    [a](missing.md) in an indented block", []),
    ("- item\n    [a](guide.md) continues the item", []),
    ("[a](missing.md)", ["missing.md"]),
    ("[a](guide.md#no-such-heading)", ["guide.md#no-such-heading"]),
    ("[a](guide.md#not-a-heading-in-a-fence)", ["guide.md#not-a-heading-in-a-fence"]),
    ("[a](#nowhere)", ["#nowhere"]),
    ("![picture](sub/missing.png)", ["sub/missing.png"]),
    ("[a][ref]\n\n[ref]: gone.md", ["gone.md"]),
    ("[a](../outside.md)", ["../outside.md"]),
    ("[a](/etc/passwd)", ["/etc/passwd"]),
    ("- item\n    [a](missing.md) continues the item", ["missing.md"]),
]


class LinkChecker(unittest.TestCase):
    def setUp(self):
        self.outside = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.outside.name, "repo")
        os.makedirs(os.path.join(self.root, "docs", "sub"))
        with open(os.path.join(self.outside.name, "outside.md"), "w") as f:
            f.write("# Outside\n")
        with open(os.path.join(self.root, "docs", "guide.md"), "w") as f:
            f.write(TARGET)
        with open(os.path.join(self.root, "docs", "sub", "picture.png"), "wb") as f:
            f.write(b"\x89PNG")

    def tearDown(self):
        self.outside.cleanup()

    def write(self, text):
        path = os.path.join(self.root, "docs", "page.md")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_each_case(self):
        for text, broken in CASES:
            with self.subTest(text=text):
                path = self.write(text)
                found = [target for _, target, _ in check_links.check_file(self.root, path, {})]
                self.assertEqual(found, broken)

    def test_exit_status_and_report_name_the_file_and_line(self):
        self.write("# Page\n\nSee [the guide](guide.md).\n")
        sound = subprocess.run([sys.executable, os.path.join(HERE, "check_links.py"), self.root],
                               capture_output=True, text=True)
        self.assertEqual(sound.returncode, 0, sound.stdout)
        self.write("# Page\n\nSee [the guide](guide.md).\nAnd [this](gone.md#x).\n")
        broken = subprocess.run([sys.executable, os.path.join(HERE, "check_links.py"), self.root],
                                capture_output=True, text=True)
        self.assertEqual(broken.returncode, 1)
        self.assertIn(os.path.join("docs", "page.md") + ":4: gone.md#x: no such file or folder", broken.stdout)

    def test_readme_and_documents_under_docs_and_src_are_found(self):
        os.makedirs(os.path.join(self.root, "src", "wire"))
        for name in ("README.md", os.path.join("src", "wire", "README.md")):
            with open(os.path.join(self.root, name), "w") as f:
                f.write("# X\n")
        found = [os.path.relpath(p, self.root) for p in check_links.documents(self.root)]
        self.assertEqual(found, ["README.md", os.path.join("docs", "guide.md"),
                                 os.path.join("src", "wire", "README.md")])


if __name__ == "__main__":
    unittest.main()
