#!/usr/bin/python3
"""The option comparison against the built tervak-cli: a guide that names
every option of its help passes; one that misses an option, or names one the
program does not have, fails and names it; what is not the guide's option
list is not read.

    check_options_test.py TERVAK_CLI MANPAGE.1
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_options  # noqa: E402

PROGRAM = ""
MANPAGE = ""


def guide(options, before="", after=""):
    rows = "\n".join(f"| `{option}` | what it does |" for option in sorted(options))
    return f"# tervak-cli\n\n{before}\n\n## Options\n\n| option | meaning |\n|---|---|\n{rows}\n\n{after}\n"


class OptionLists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.options = check_options.options_of_program(PROGRAM)
        cls.commands = set(check_options.commands_of_help(check_options.help_text(PROGRAM)))

    def run_check(self, text, *extra):
        with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
            f.write(text)
        try:
            return subprocess.run([sys.executable, os.path.join(HERE, "check_options.py"), PROGRAM, f.name, *extra],
                                  capture_output=True, text=True, timeout=120)
        finally:
            os.unlink(f.name)

    def test_help_names_the_commands_and_their_options(self):
        self.assertEqual(self.commands, {"download", "check", "ports", "history", "release"})
        # The usage lines, each command's own help and the definition lines.
        for option in ("--port", "--erase-eeprom", "--connect-timeout", "--no-probe", "-n", "-q", "--quiet",
                       "-v", "--verbose", "--json", "-h", "--help", "--version", "--require-release", "--name",
                       "--machine-type", "--key"):
            self.assertIn(option, self.options)

    def test_a_guide_with_every_option_and_the_manual_page_pass(self):
        done = self.run_check(guide(self.options), MANPAGE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_an_option_missing_from_the_guide_or_extra_in_it_fails_and_is_named(self):
        cases = [
            (self.options - {"--connect-timeout"}, "--connect-timeout: in --help, not in"),
            (self.options - {"-n"}, "-n: in --help, not in"),
            (self.options | {"--retries"}, "--retries: in "),
        ]
        for options, message in cases:
            with self.subTest(message=message):
                done = self.run_check(guide(options))
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stdout)

    def test_only_the_options_section_and_only_our_program_are_read(self):
        text = guide(self.options,
                     before="Elsewhere `--not-an-option` is left alone.",
                     after="## Exit status\n\n`--neither`\n")
        text = text.replace("| option |", "Not ours: `tervak-sim --wire-time`, `dpkg -i tervak.deb`; ours: "
                            "`TERVAK_PORT=COM2 tervak-cli download --port COM2`.\n\n| option |")
        self.assertEqual(check_options.options_of_guide(text, self.commands), self.options)

    def test_a_guide_without_an_options_heading_is_read_whole(self):
        text = "# tervak-cli\n\n" + ", ".join(f"`{option}`" for option in sorted(self.options)) + "\n"
        self.assertEqual(check_options.options_of_guide(text, self.commands), self.options)

    def test_the_manual_page_is_compared_too(self):
        with open(MANPAGE, encoding="utf-8") as f:
            page = f.read()
        self.assertEqual(check_options.options_of_manpage(page), self.options)
        with tempfile.NamedTemporaryFile("w", suffix=".1", delete=False) as f:
            f.write(page.replace("\\fB\\-\\-no\\-probe\\fR", "no-probe"))
        try:
            done = self.run_check(guide(self.options), f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--no-probe: in --help, not in " + f.name, done.stdout)


if __name__ == "__main__":
    PROGRAM, MANPAGE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
