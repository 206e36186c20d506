"""The command line of the release.

  release.py make [--sign KEYID] [--authenticode CERT KEY] [--system TARBALL] DIR
      makes the release, as tools/release.sh, which starts this, says
  release.py system [--suite SUITE] FOLDER
      makes, or finds made, the clean Debian system that make --system
      builds in, and prints its path
  release.py check [--unsigned] [--system TARBALL] DIR [COMMIT]
      checks the release in DIR, made from COMMIT (HEAD if not given) in
      the system TARBALL (or as its own record says), as users and Debian
      take it; exit status 1 if a check fails, 2 if it cannot check
  release.py build-depends
      prints what tools/debian/control's Build-Depends names, one a line
  release.py ids [SIZE]
      prints the first uid and gid of the range a box of this caller's
      takes, which belongs to no user here: of 65536 ids, or SIZE
  release.py box MAINTAINER [--authenticode]
      builds, tests and packs the release, in the box that make makes

A refusal of make or box is one line on standard error, "release.sh:
WHY", and exit status 1; of system, "release.py system: WHY"; a wrong use
is exit status 2.  Each starts in a fixed environment, whatever its
caller's: PATH the system's folders, and the few variables it reads.
"""

import argparse
import os
import sys

from release import safety
from release.text import Refused, read_text


class Parser(argparse.ArgumentParser):
    def error(self, message):
        print(f"{self.prog}: {message}", file=sys.stderr)
        print(__doc__.split("\n\n", 2)[1], file=sys.stderr)
        sys.exit(2)


def parser():
    top = Parser(prog="release.py", add_help=False)
    commands = top.add_subparsers(dest="command", required=True, parser_class=Parser)
    # make's own arguments are make's to read.
    commands.add_parser("make", add_help=False)
    system = commands.add_parser("system", add_help=False)
    system.add_argument("--suite", default="")
    system.add_argument("folder")
    check = commands.add_parser("check", add_help=False)
    check.add_argument("--unsigned", action="store_true")
    check.add_argument("--system", default="")
    check.add_argument("folder")
    check.add_argument("commit", nargs="?", default="HEAD")
    commands.add_parser("build-depends", add_help=False)
    ids = commands.add_parser("ids", add_help=False)
    ids.add_argument("size", nargs="?", type=int)
    box = commands.add_parser("box", add_help=False)
    box.add_argument("maintainer")
    box.add_argument("--authenticode", action="store_true")
    return top


def run(arguments):
    """Runs the command that ARGUMENTS name; its exit status."""
    if arguments[:1] == ["make"]:
        from release import make  # pylint: disable=import-outside-toplevel
        try:
            make.make(arguments[1:])
        except make.Usage as usage:
            print(f"release.sh: {usage}\n{make.USAGE}", file=sys.stderr)
            return 2
        return 0
    options = parser().parse_args(arguments)
    if options.command == "box":
        from release import build  # pylint: disable=import-outside-toplevel
        build.box(options.maintainer, options.authenticode)
        return 0
    if options.command == "build-depends":
        from release.table import build_depends  # pylint: disable=import-outside-toplevel
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        print("\n".join(build_depends(read_text(f"{root}/tools/debian/control"))))
        return 0
    if options.command == "ids":
        from release.sandbox import box_ids  # pylint: disable=import-outside-toplevel
        print(*(box_ids(options.size) if options.size else box_ids()))
        return 0
    # A check that is refused could not check: exit status 2.
    if options.command == "system":
        from release.system import system_command  # pylint: disable=import-outside-toplevel
        function, refused = system_command, 1
    else:
        from release.check import check  # pylint: disable=import-outside-toplevel
        function, refused = check, 2
    try:
        return function(options)
    except Refused as refusal:
        print(f"release.py {options.command}: {refusal}", file=sys.stderr)
        return refused


def main():
    safety.fix_environment()
    try:
        status = run(sys.argv[1:])
    except Refused as refusal:
        print(f"release.sh: {refusal}", file=sys.stderr)
        status = 1
    sys.stdout.flush()
    sys.exit(status)
