#!/usr/bin/python3 -I
"""Starts the release's program, the package tools/release/ beside this
file, whose __init__.py lists its modules and main.py its commands."""

import os
import sys

# Nothing the release runs leaves bytecode in the tree it runs from.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from release.main import main  # noqa: E402  pylint: disable=wrong-import-position

main()
