"""The licenses of what the programs link, from Debian's machine-readable
copyright files, as SPDX expressions."""

import fnmatch
import re

from release.text import Refused


def copyright_paragraphs(text):
    """The paragraphs of a Debian copyright file, each a dict of its fields,
    a field's continuation lines joined to it by line ends."""
    paragraphs: list[dict[str, str]] = []
    fields: dict[str, str] = {}
    name = None
    for line in text.split("\n"):
        if not line.strip():
            if fields:
                paragraphs.append(fields)
            fields, name = {}, None
        elif line[0] in " \t":
            if name is not None:
                fields[name] += "\n" + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    if fields:
        paragraphs.append(fields)
    return paragraphs


def license_paragraph(copyright_text, member, source, architecture_folder):
    """The Files paragraph that a copyright file gives an object's source.

    The last Files paragraph that matches wins, as DEP-5 says.  SOURCE is
    the file the object's debugging information names; where it names
    none (as for the members of musl's archives), the object MEMBER is
    matched by file name against each pattern's, with any extension, and a
    pattern in a folder under src/AREA/ (musl's src/string/arm/) is the
    architecture's whose folder name begins with AREA alone.
    """
    stem = member.rsplit("(", 1)[-1].removesuffix(")").rsplit("/", 1)[-1].rsplit(".", 1)[0]
    found = None
    for paragraph in copyright_paragraphs(copyright_text):
        if "Files" not in paragraph or "License" not in paragraph:
            continue
        for pattern in paragraph["Files"].split():
            if source:
                matches = fnmatch.fnmatchcase(source, pattern)
            elif pattern == "*":
                matches = True
            else:
                base = pattern.rsplit("/", 1)[-1]
                folders = pattern.split("/")[:-1]
                matches = base != "*" and fnmatch.fnmatchcase(stem, base.rsplit(".", 1)[0])
                if matches and len(folders) >= 3:
                    matches = architecture_folder.startswith(folders[2])
            if matches:
                found = paragraph
    if found is None:
        raise Refused(f"the copyright file gives no license for {member}")
    return found


def license_of(copyright_text, member, source, architecture_folder):
    """The name of the license that a copyright file gives an object's
    source, as license_paragraph finds it."""
    return license_paragraph(copyright_text, member, source, architecture_folder)["License"].split("\n", 1)[0].strip()


def notices_of(copyright_text, paragraphs):
    """The notices of what a program links: the copyright file's Files
    PARAGRAPHS that its objects matched, each once, in the file's order,
    and the text of each license they name that the file gives apart;
    nothing of the rest (the packaging's own files, the licenses of what
    is not linked)."""
    every = copyright_paragraphs(copyright_text)
    chosen = [p for p in every if any(p is q or p == q for q in paragraphs)]
    named = {p["License"].split("\n", 1)[0].strip() for p in chosen}
    texts = [p for p in every if "Files" not in p and "License" in p
             and p["License"].split("\n", 1)[0].strip() in named]
    out = []
    for paragraph in chosen + texts:
        for field in ("Files", "Copyright", "License"):
            if field in paragraph:
                first, *rest = paragraph[field].split("\n")
                out.append(f"{field}: {first}".rstrip())
                out.extend(f" {line}" if line != "." else " ." for line in rest)
        out.append("")
    return "\n".join(out)


def expression(licenses):
    """The SPDX expression of every license of LICENSES, each once, in
    order, a compound one in parentheses."""
    terms = sorted(set(licenses))
    return " AND ".join(f"({term})" if " " in term else term for term in terms)


SPDX_NAMES = {"MIT": "MIT", "ISC": "ISC", "ZPL-2.1": "ZPL-2.1", "public-domain": "LicenseRef-public-domain"}


def spdx(dep5_license):
    """A DEP-5 license name ("BSD-2-clause and ISC") as SPDX writes it; a
    license SPDX does not list becomes a LicenseRef of its own."""
    words = []
    for word in dep5_license.split():
        if word in ("and", "AND", "or", "OR"):
            words.append(word.upper())
        elif word in SPDX_NAMES:
            words.append(SPDX_NAMES[word])
        elif re.fullmatch(r"BSD-[23]-clause", word):
            words.append(word[: -len("clause")] + "Clause")
        else:
            words.append("LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", word))
    return " ".join(words)


