"""Unit tests of docblocks.py, which the lint job runs."""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import docblocks  # noqa: E402

TEXT = """# A guide

## Quick start

```sh
# a comment, and a blank line, are no commands

## nor a heading, inside a block
sudo apt-get install cmake
```

Prose.

```text
not a command of kind sh
```

```sh
cmake -S . -B build
```

## Later

```sh
ctest --test-dir build
```
"""


class Commands(unittest.TestCase):
    def test_every_block_of_the_kind_in_the_section_and_no_other(self):
        self.assertEqual(docblocks.commands(TEXT, "Quick start", "sh"),
                         ["sudo apt-get install cmake", "cmake -S . -B build"])
        self.assertEqual(docblocks.commands(TEXT, "Quick start", "text"), ["not a command of kind sh"])
        self.assertEqual(docblocks.commands(TEXT, "Later", "sh"), ["ctest --test-dir build"])

    def test_one_block_by_its_number(self):
        self.assertEqual(docblocks.commands(TEXT, "Quick start", "sh", 2), ["cmake -S . -B build"])

    def test_what_the_text_does_not_show_is_refused(self):
        for section, kind, number, why in (("Nowhere", "sh", None, "no section"),
                                           ("Quick start", "sh", 3, "no block 3"),
                                           ("Quick start", "sh", 0, "no block 0"),
                                           ("Later", "text", None, "no command")):
            with self.subTest(section=section, kind=kind, number=number):
                with self.assertRaisesRegex(docblocks.Missing, why):
                    docblocks.commands(TEXT, section, kind, number)


if __name__ == "__main__":
    unittest.main()
