"""The commands a Markdown file shows in its fenced blocks, for CI to run
as the file gives them.

usage: python3 -I .ci/docblocks.py FILE SECTION KIND [N]

Prints, a line each, the lines of the Nth block (from 1) fenced as ```KIND
under the heading "## SECTION", or of every such block without N, but
blank lines and "#" comments.  A section ends at the next "## " heading
outside a block.  Exit status 1, with a message, where the file has no
such section or block, or the blocks hold no command.
"""

import sys


class Missing(Exception):
    """What the file does not show."""


def blocks(text, section, kind):
    """The blocks fenced as ```KIND in SECTION of TEXT, each a list of its
    lines."""
    found: list[list[str]] = []
    inside = seen = False
    block: list[str] | None = None  # the lines of a block wanted, as it is read
    fenced = False  # within a block of any kind, where no line is a heading
    for line in text.splitlines():
        if fenced:
            if line == "```":
                if block is not None:
                    found.append(block)
                block, fenced = None, False
            elif block is not None:
                block.append(line)
        elif line.startswith("```"):
            fenced = True
            block = [] if inside and line == f"```{kind}" else None
        elif line.startswith("## "):
            inside = line == f"## {section}"
            seen = seen or inside
    if not seen:
        raise Missing(f"no section '## {section}'")
    return found


def commands(text, section, kind, number=None):
    """The command lines of the NUMBERth block, or of all of them."""
    found = blocks(text, section, kind)
    if number is not None:
        if not 1 <= number <= len(found):
            raise Missing(f"no block {number} of kind '{kind}' in '## {section}' (it has {len(found)})")
        found = [found[number - 1]]
    lines = [line for block in found for line in block if line.strip() and not line.lstrip().startswith("#")]
    if not lines:
        raise Missing(f"no command in the '{kind}' blocks of '## {section}'")
    return lines


def main():
    arguments = sys.argv[1:]
    if len(arguments) not in (3, 4) or (len(arguments) == 4 and not arguments[3].isdigit()):
        sys.exit("usage: docblocks.py FILE SECTION KIND [N]")
    path, section, kind = arguments[:3]
    number = int(arguments[3]) if len(arguments) == 4 else None
    try:
        with open(path, encoding="utf-8") as file:
            print("\n".join(commands(file.read(), section, kind, number)))
    except (OSError, Missing) as error:
        sys.exit(f"docblocks.py: {path}: {error}")


if __name__ == "__main__":
    main()
