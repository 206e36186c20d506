#!/usr/bin/python3 -I
"""What the release converts and checks, as functions with unit tests.

tools/release.sh and tools/release-box.sh call it, by one subcommand each:

  release.py maintainer NAME ADDRESS
      prints "NAME <ADDRESS>", the .debs' Maintainer, or refuses the two
  release.py changelog MAINTAINER CHANGELOG.md
      prints the Debian changelog made from CHANGELOG.md
  release.py licenses COPYRIGHT ARCHITECTURE_FOLDER < OBJECTS
      prints, as an SPDX expression, the licenses that the machine-readable
      copyright file COPYRIGHT gives the sources of the objects that
      OBJECTS lists, "OBJECT<tab>SOURCE" a line
  release.py sums FILE...
      prints the SHA256SUMS lines of the FILEs
  release.py tarball FOLDER ARCHIVE EPOCH | zip FOLDER ARCHIVE EPOCH
      writes FOLDER, under its own name, as a gzipped tarball or a zip
  release.py gzip FILE ARCHIVE
      writes FILE, gzipped
  release.py bom < SPEC
      prints the CycloneDX bill of materials that SPEC describes, one
      tab-separated record a line (see read_spec)

A refusal is one line on standard error, "release.sh: WHY", and exit
status 1; a wrong use is exit status 2.
"""

import datetime
import fnmatch
import gzip
import hashlib
import io
import json
import os
import re
import stat
import sys
import tarfile
import unicodedata
import uuid
import zipfile


class Refused(Exception):
    """What the release will not do, and why."""


# --- Names and text ----------------------------------------------------------

# Unicode's categories of what has no glyph of its own and breaks a line or
# changes what a terminal shows: controls (Cc), format characters (Cf: the
# bidirectional marks, embeddings, overrides and isolates, U+061C and the
# zero-width ones among them), and the line and paragraph separators (Zl,
# Zp).  A tab is text.
HIDDEN = {"Cc", "Cf", "Zl", "Zp"}


def hidden_characters(text):
    """The characters of TEXT, but the tab, in the categories of HIDDEN."""
    return [c for c in text if c != "\t" and unicodedata.category(c) in HIDDEN]


ADDRESS = re.compile(r"[^@<> ,\"]+@[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?")


def maintainer(name, address):
    """The Maintainer field "NAME <ADDRESS>" of the .debs and the changelog.

    Debian's contact fields are one line each, and a comma separates one
    contact from the next, so neither part may hold a hidden character and
    the name no comma, no angle bracket and no "$", which dpkg-gencontrol
    would expand (${Newline} would add a field).  Any other character, in
    any script, is welcome.  ADDRESS may hold "NAME <ADDRESS>" by itself.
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
    if "$" in name:
        raise Refused("DEBFULLNAME must not hold '$', which dpkg-gencontrol would expand")
    if not ADDRESS.fullmatch(address):
        raise Refused(
            "DEBEMAIL must be one e-mail address, such as you@example.org (or 'NAME <ADDRESS>'): "
            f"'{address}' is not"
        )
    return f"{name} <{address}>"


# --- CHANGELOG.md to a Debian changelog -----------------------------------------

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


# --- Licenses, from a machine-readable copyright file ------------------------------


def copyright_paragraphs(text):
    """The paragraphs of a Debian copyright file, each a dict of its fields,
    a field's continuation lines joined to it by line ends."""
    paragraphs = []
    fields = {}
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


def license_of(copyright_text, member, source, architecture_folder):
    """The license that a copyright file gives an object's source.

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
        license_name = paragraph["License"].split("\n", 1)[0].strip()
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
                found = license_name
    if found is None:
        raise Refused(f"the copyright file gives no license for {member}")
    return found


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


# --- Checksums and the bill of materials ---------------------------------------


def sha256(path):
    """The SHA-256 of the file at PATH, in hexadecimal."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def sums(paths):
    """SHA256SUMS's lines for PATHS, as sha256sum writes them."""
    return "".join(f"{sha256(path)}  {path}\n" for path in paths)


def purl_version(version):
    """A Debian version as a purl's version writes it: what a purl gives a
    meaning to escaped."""
    return version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")


def read_spec(text):
    """The bill of materials' description, from tab-separated records:

    release VERSION COMMIT EPOCH DISTRO DESCRIPTION
    package NAME SHA256
    component NAME DEBIAN_PACKAGE ARCHITECTURE VERSION LICENSE

    a component being part of the package above it.
    """
    spec = {"packages": []}
    for line in text.splitlines():
        kind, *fields = line.split("\t")
        if kind == "release" and len(fields) == 5:
            spec.update(zip(("version", "commit", "epoch", "distro", "description"), fields))
        elif kind == "package" and len(fields) == 2:
            spec["packages"].append({"name": fields[0], "sha256": fields[1], "components": []})
        elif kind == "component" and len(fields) == 5 and spec["packages"]:
            keys = ("name", "package", "architecture", "version", "license")
            spec["packages"][-1]["components"].append(dict(zip(keys, fields)))
        else:
            raise Refused(f"the bill of materials' description has a line it cannot read: {line}")
    return spec


def bill_of_materials(spec):
    """The CycloneDX 1.6 document that SPEC, as read_spec gives it,
    describes.

    Its serial number is the name-based UUID (version 5: SHA-1, in the URL
    namespace) of the packages' digests, and its time the epoch, so that a
    rebuild gives the same bytes.
    """
    components = []
    for package in spec["packages"]:
        component = {
            "type": "file",
            "bom-ref": package["name"],
            "name": package["name"],
            "version": spec["version"],
            "hashes": [{"alg": "SHA-256", "content": package["sha256"]}],
        }
        parts = []
        for part in package.get("components", []):
            purl = f"pkg:deb/debian/{part['package']}@{purl_version(part['version'])}?arch={part['architecture']}"
            if spec.get("distro"):
                purl += f"&distro={spec['distro']}"
            parts.append(
                {
                    "type": "library",
                    "bom-ref": f"{package['name']}/{part['name']}",
                    "name": part["name"],
                    "version": part["version"],
                    "description": f"linked into bitdemo from Debian's {part['package']} {part['version']}",
                    "scope": "required",
                    "licenses": [{"expression": part["license"]}],
                    "purl": purl,
                }
            )
        if parts:
            component["components"] = parts
        components.append(component)
    serial = uuid.uuid5(uuid.NAMESPACE_URL, " ".join(p["sha256"] for p in spec["packages"]))
    when = datetime.datetime.fromtimestamp(int(spec["epoch"]), datetime.timezone.utc)
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {
                "type": "application",
                "bom-ref": "bitdemo",
                "name": "bitdemo",
                "version": spec["version"],
                "description": spec["description"],
                "licenses": [{"license": {"id": "MIT"}}],
                "purl": f"pkg:generic/bitdemo@{spec['version']}",
                "properties": [{"name": "git:commit", "value": spec["commit"]}],
            },
        },
        "components": components,
        "dependencies": [{"ref": "bitdemo", "dependsOn": [c["bom-ref"] for c in components]}],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


# --- Archives -------------------------------------------------------------------
# Each archive lists its entries sorted by name, owned by 0/0, with modes
# 0755 for folders and programs and 0644 for the rest, dated EPOCH, and
# gzip stores no name and no time: the same files give the same bytes,
# whoever packs them, whatever their modes, owners and times on disk.


def entries(folder):
    """Every path under FOLDER, FOLDER itself first, named from FOLDER's
    parent, sorted by name, each with whether it is a folder and whether
    it is a program."""
    top = os.path.basename(os.path.normpath(folder))
    parent = os.path.dirname(os.path.normpath(folder))
    found = [(top, True, False)]
    for here, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(here, name)
            if os.path.islink(path) or not (os.path.isdir(path) or os.path.isfile(path)):
                raise Refused(f"{path} is neither a folder nor a plain file")
            program = os.path.isfile(path) and bool(os.stat(path).st_mode & stat.S_IXUSR)
            found.append((os.path.relpath(path, parent), os.path.isdir(path), program))
    return parent, sorted(found)


def mode(is_folder, is_program):
    """The mode an archive gives an entry."""
    return 0o755 if is_folder or is_program else 0o644


def write_gzip(data, archive):
    """DATA, gzipped at the highest level, with no name and no time."""
    with open(archive, "wb") as file:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=file, mtime=0) as packed:
            packed.write(data)


def write_tarball(folder, archive, epoch):
    """FOLDER, under its own name, as a ustar tarball, gzipped."""
    parent, found = entries(folder)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, is_folder, is_program in found:
            info = tarfile.TarInfo(name + ("/" if is_folder else ""))
            info.mtime, info.mode = int(epoch), mode(is_folder, is_program)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                with open(os.path.join(parent, name), "rb") as file:
                    data = file.read()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    write_gzip(buffer.getvalue(), archive)


def write_zip(folder, archive, epoch):
    """FOLDER's files, under its own name, as a zip: no folder entries, no
    owners and no extra field, each file's time EPOCH as UTC gives it."""
    parent, found = entries(folder)
    when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).timetuple()[:6]
    with zipfile.ZipFile(archive, "w") as zip_file:
        for name, is_folder, is_program in found:
            if is_folder:
                continue
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | mode(False, is_program)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(parent, name), "rb") as file:
                zip_file.writestr(info, file.read(), compresslevel=9)


# --- The commands ------------------------------------------------------------------


def read_text(path):
    """The UTF-8 text of the file at PATH, or a refusal."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            return file.read()
    except UnicodeDecodeError:
        raise Refused(f"{path.rsplit('/', 1)[-1]} is not UTF-8 text") from None


def run(arguments):
    """Runs the subcommand ARGUMENTS name, and returns what it prints."""
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    if command == "maintainer" and len(rest) == 2:
        return maintainer(*rest) + "\n"
    if command == "changelog" and len(rest) == 2:
        return debian_changelog(read_text(rest[1]), rest[0])
    if command == "licenses" and len(rest) == 2:
        text = read_text(rest[0])
        objects = [line.split("\t") for line in sys.stdin.read().splitlines()]
        return expression(spdx(license_of(text, obj, src, rest[1])) for obj, src in objects) + "\n"
    if command == "sums" and rest:
        return sums(rest)
    if command in ("tarball", "zip") and len(rest) == 3:
        (write_tarball if command == "tarball" else write_zip)(*rest)
        return ""
    if command == "gzip" and len(rest) == 2:
        with open(rest[0], "rb") as file:
            write_gzip(file.read(), rest[1])
        return ""
    if command == "bom" and not rest:
        return bill_of_materials(read_spec(sys.stdin.read()))
    print(__doc__.split("\n\n", 2)[1], file=sys.stderr)
    sys.exit(2)


def main():
    try:
        sys.stdout.write(run(sys.argv[1:]))
    except Refused as refusal:
        print(f"release.sh: {refusal}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
