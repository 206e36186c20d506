"""Unit tests of skips.py, which the lint job runs."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import skips  # noqa: E402

BASH = "skipped: needs bash, which is not installed: apt-get install bash"
PTRACE = "skipped: needs ptrace rights, which strace lacks here"
LOG = f"""100% tests passed, 0 tests failed out of 3

Label Time Summary:
output{' ' * 60}=   0.05 sec*proc (2 tests)
{BASH}    =   0.62 sec*proc (1 test)
{PTRACE}  =   0.02 sec*proc (1 test)

Total Test time (real) =   0.53 sec

The following tests did not run:
\t  2 - output-to-file (Skipped)
\t 13 - injected-write-eio (Skipped)
"""


def listing(**labels):
    return {"tests": [{"name": name, "properties": [{"name": "LABELS", "value": ["output", *values]}]}
                      for name, values in labels.items()]}


TESTS = listing(**{"output-to-file": [BASH, "tool-missing"], "injected-write-eio": [PTRACE], "output-to-pipe": []})


class Explain(unittest.TestCase):
    def test_each_skip_with_the_reason_the_summary_shows(self):
        self.assertEqual(skips.explain(LOG, TESTS), [("output-to-file", BASH), ("injected-write-eio", PTRACE)])

    def test_a_failure_or_an_unexplained_skip_is_refused(self):
        for log, tests, why in (
                (LOG.replace("100% tests passed, 0", "67% tests passed, 1"), TESTS, "not every case passed"),
                (LOG, listing(**{"output-to-file": [BASH], "injected-write-eio": []}), "injected-write-eio was "
                 "skipped with no reason"),
                (LOG.replace(f"{PTRACE}  =", "other ="), TESTS, "does not show why injected-write-eio")):
            with self.subTest(why=why):
                with self.assertRaisesRegex(skips.Unexplained, why):
                    skips.explain(log, tests)


if __name__ == "__main__":
    unittest.main()
