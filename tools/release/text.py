"""Text the release writes or takes: the maintainer's field, the Debian
changelog made from CHANGELOG.md, and the reading and writing of files."""

import datetime
import re
import unicodedata


class Refused(Exception):
    """What the release will not do, and why."""


# Unicode's categories of what has no glyph of its own and breaks a line or
# changes what a terminal shows: controls (Cc), format characters (Cf: the
# bidirectional marks, embeddings, overrides and isolates, U+061C and the
# zero-width ones among them), and the line and paragraph separators (Zl,
# Zp).  A tab is text.
HIDDEN = {"Cc", "Cf", "Zl", "Zp"}


def hidden_characters(text):
    """The characters of TEXT, but the tab, in the categories of HIDDEN."""
    return [c for c in text if c != "\t" and unicodedata.category(c) in HIDDEN]


# One address: a local part with no blank, "$" or character that would end
# the field or the contact, and a domain of letters of any script, digits
# and hyphens, in dot-separated labels, as internationalised addresses are.
LABEL = r"[^\W_](?:(?:[^\W_]|-)*[^\W_])?"
ADDRESS = re.compile(rf"[^@<>,\"$\s]+@{LABEL}(?:\.{LABEL})*")


def maintainer(name, address):
    """The Maintainer field "NAME <ADDRESS>" of the .debs and the changelog.

    Debian's contact fields are one line each, and a comma separates one
    contact from the next, so neither part may hold a hidden character or a
    "$", which dpkg-gencontrol would expand (${Newline} would add a field,
    ${Arch} differ from one .deb to the next), and the name no comma and no
    angle bracket.  Any other character, in any script, is welcome, in the
    address's domain too.  ADDRESS may hold "NAME <ADDRESS>" by itself.
    """
    if not address:
        raise Refused(
            "set DEBEMAIL (and DEBFULLNAME) to the address (and name) the .debs give as their Maintainer"
        )
    if not name:
        whole = re.fullmatch(r"(.*[^ ]) <(.*)>", address)
        if whole:
            name, address = whole.group(1), whole.group(2)
    if not name:
        raise Refused("set DEBFULLNAME to the maintainer's name, or DEBEMAIL to 'NAME <ADDRESS>'")
    try:
        (name + address).encode("utf-8")
    except UnicodeEncodeError:
        raise Refused("DEBFULLNAME and DEBEMAIL must be UTF-8 text") from None
    if hidden_characters(name + address):
        raise Refused("DEBFULLNAME and DEBEMAIL must not hold a control character or a line break")
    if "," in name:
        raise Refused(
            "DEBFULLNAME holds a comma, which separates one contact from the next in Debian's fields: "
            "write the name without it"
        )
    if "<" in name or ">" in name:
        raise Refused("DEBFULLNAME must not hold '<' or '>'")
    if "$" in name + address:
        raise Refused("DEBFULLNAME and DEBEMAIL must not hold '$', which dpkg-gencontrol would expand")
    if not ADDRESS.fullmatch(address):
        raise Refused(
            "DEBEMAIL must be one e-mail address, such as you@example.org (or 'NAME <ADDRESS>'): "
            f"'{address}' is not"
        )
    return f"{name} <{address}>"


HEADING = re.compile(r"## ([0-9][0-9A-Za-z.+~-]*) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)")


def debian_changelog(markdown, maintainer_field):
    """CHANGELOG.md's text as a Debian changelog.

    "## VERSION (YYYY-MM-DD)" headings, "- " items and their lines indented
    by two blanks, and blank lines, become Debian's entries, dated at noon
    UTC; the text above the first heading is left out.  Any other line
    would be lost, so it is refused, and so is a hidden character.  The
    entries' lines keep to Debian's 80 columns, counted in characters; the
    trailer is as long as the maintainer's name and address make it.
    """
    marked = [str(n) for n, line in enumerate(markdown.split("\n"), 1) if hidden_characters(line)]
    if marked:
        raise Refused(f"CHANGELOG.md holds a control character on these lines: {' '.join(marked)}")
    out = []
    version = None
    items = 0

    def trailer():
        if items == 0:
            raise Refused(f"CHANGELOG.md: {version} has no '- ' item")
        when = datetime.datetime.combine(day, datetime.time(12), datetime.timezone.utc)
        out.extend(["", f" -- {maintainer_field}  {when.strftime('%a, %d %b %Y %H:%M:%S +0000')}"])

    lines = markdown.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        heading = HEADING.fullmatch(line)
        if heading:
            if version is not None:
                trailer()
                out.append("")
            version, items = heading.group(1), 0
            try:
                day = datetime.date.fromisoformat(heading.group(2))
            except ValueError:
                raise Refused(f"CHANGELOG.md:{number}: no such date: {heading.group(2)}") from None
            out.extend([f"bitdemo ({version}) unstable; urgency=medium", ""])
        elif version is None and not line.startswith("##"):
            continue
        elif line.startswith("- ") and len(line) > 2:
            items += 1
            out.append(f"  * {line[2:]}")
        elif re.fullmatch(r"  [^ ].*", line) and items > 0:
            out.append(f"    {line[2:]}")
        elif line == "":
            continue
        else:
            raise Refused(
                f"CHANGELOG.md:{number}: not a '## VERSION (YYYY-MM-DD)' heading, a '- ' item "
                f"or its indented line: {line}"
            )
    if version is None:
        raise Refused("CHANGELOG.md has no '## VERSION (YYYY-MM-DD)' heading")
    trailer()
    long_lines = [
        f"{number}:{line}"
        for number, line in enumerate(out, 1)
        if len(line) > 80 and not line.startswith(" -- ")
    ]
    if long_lines:
        raise Refused(
            "CHANGELOG.md: these lines are longer than Debian's 80 columns once converted: "
            + " ".join(long_lines)
        )
    return "\n".join(out) + "\n"




def read_text(path):
    """The UTF-8 text of the file at PATH, or a refusal."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            return file.read()
    except UnicodeDecodeError:
        raise Refused(f"{path.rsplit('/', 1)[-1]} is not UTF-8 text") from None


def write_bytes(path, data):
    """DATA into a new file at PATH."""
    with open(path, "wb") as file:
        file.write(data)
