#!/usr/bin/python3
"""The name-generator checker on test files of its own: which tables it
takes as named, which not, and that its exit status says so."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_test_names.py")

# (source text, suites the checker must name as unnamed)
CASES = [
    ('INSTANTIATE_TEST_SUITE_P(P, A, ::testing::Values(1, 2), [](const auto& i) { return "N"; });', []),
    ("INSTANTIATE_TEST_SUITE_P(P, A, ::testing::Range(0, 8));", ["A"]),
    ("INSTANTIATE_TEST_SUITE_P(\n  P, A,\n  ::testing::Values(C{\"a, b\", 'x'}, C{\"(\", ','}));", ["A"]),
    ("INSTANTIATE_TEST_SUITE_P(P, A, ::testing::Values(C{1'000, 2}), name_of);", []),
    ("INSTANTIATE_TEST_SUITE_P(P, A, // a, b, c\n  ::testing::Values(1));", ["A"]),
    ("INSTANTIATE_TEST_SUITE_P(P, A, ::testing::Values(1) /* , n */);", ["A"]),
    ("INSTANTIATE_TEST_SUITE_P(P, A, ::testing::ValuesIn(cases()), case_name<Case>);\n"
     "INSTANTIATE_TEST_SUITE_P(Q, B, ::testing::Values(true, false));", ["B"]),
]


class CheckTestNames(unittest.TestCase):
    def run_on(self, text):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "tests", "unit"))
            with open(os.path.join(root, "tests", "unit", "a_test.cpp"), "w", encoding="utf-8") as f:
                f.write(text + "\n")
            return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)

    def test_cases(self):
        for text, unnamed in CASES:
            with self.subTest(text=text):
                done = self.run_on(text)
                named = [line.split(": ")[1].split(" ")[0] for line in done.stdout.splitlines()
                         if "has no name generator" in line]
                self.assertEqual(named, unnamed, done.stdout)
                self.assertEqual(done.returncode, 1 if unnamed else 0, done.stdout)


if __name__ == "__main__":
    unittest.main()
