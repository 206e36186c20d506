#!/usr/bin/python3 -I
"""The release of bitdemo.  Its converters, checks and archive writers are
functions with unit tests (tests/test_release.py); CI's release job tries
the whole of it.

  release.py make [--sign KEYID] [--authenticode CERT KEY] [--system TARBALL] DIR
      makes the release, as tools/release.sh, which starts this, says
  release.py system FOLDER
      makes, or finds made, the clean Debian system that make --system
      builds in, and prints its path
  release.py box MAINTAINER [--authenticode] < INPUT.tar > RELEASE.tar
      builds, tests and packs the release, in the box that make makes
  release.py check [--unsigned] [--system TARBALL] DIR [COMMIT]
      checks the release in DIR, made from COMMIT (HEAD if not given) in
      the system TARBALL (or this machine's), as users and Debian take it;
      exit status 1 if a check fails, 2 if it cannot check

A refusal of make or box is one line on standard error, "release.sh:
WHY", and exit status 1; a wrong use is exit status 2.
"""

import concurrent.futures
import datetime
import fcntl
import filecmp
import fnmatch
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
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


# --- What the release builds with -----------------------------------------------


def build_depends(control):
    """The packages that a control file's Build-Depends names, as NAME or
    NAME:ARCH: each group's first choice, every build profile's too, with
    no version; comment lines are left out."""
    field, found = "", False
    for line in control.split("\n"):
        if line.startswith("#"):
            continue
        if found and line[:1] in (" ", "\t"):
            field += " " + line.strip()
        elif found:
            break
        elif line.startswith("Build-Depends:"):
            field, found = line.split(":", 1)[1], True
    names = []
    for group in field.split(","):
        choice = re.sub(r"\([^)]*\)|\[[^]]*\]|<[^>]*>", "", group.split("|")[0]).strip()
        if choice:
            names.append(choice)
    return names


# --- The table of targets ---------------------------------------------------------


def read_targets(text):
    """The rows of cmake/targets.txt, whose TEXT is given, each a dict by the
    names of the first line that is not a comment; "-" is an empty field."""
    lines = [line.split("|") for line in text.split("\n") if line and not line.startswith("#")]
    if not lines:
        raise Refused("cmake/targets.txt has no header line")
    header, rows = lines[0], lines[1:]
    short = [row[0] for row in rows if len(row) != len(header)]
    if short:
        raise Refused(f"cmake/targets.txt: these rows have not the {len(header)} fields of the header: {' '.join(short)}")
    return [{name: "" if value == "-" else value for name, value in zip(header, row)} for row in rows]


# --- Checksums and the bill of materials ---------------------------------------


def digest(path, algorithm="sha256"):
    """The digest of the file at PATH, in hexadecimal."""
    reckoned = hashlib.new(algorithm)
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            reckoned.update(block)
    return reckoned.hexdigest()


def sums(paths):
    """SHA256SUMS's lines for PATHS, as sha256sum writes them."""
    return "".join(f"{digest(path)}  {path}\n" for path in paths)


def purl_version(version):
    """A Debian version as a purl's version writes it: what a purl gives a
    meaning to escaped."""
    return version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")


def bill_of_materials(inventory):
    """The CycloneDX 1.6 document that INVENTORY describes:

    {"version", "commit", "epoch", "distro", "description",
     "packages": [{"name", "sha256", "components": [
         {"name", "package", "architecture", "version", "license"}...]}...]}


    Its serial number is the name-based UUID (version 5: SHA-1, in the URL
    namespace) of the packages' digests, and its time the epoch, so that a
    rebuild gives the same bytes.
    """
    components = []
    for package in inventory["packages"]:
        component = {
            "type": "file",
            "bom-ref": package["name"],
            "name": package["name"],
            "version": inventory["version"],
            "hashes": [{"alg": "SHA-256", "content": package["sha256"]}],
        }
        parts = []
        for part in package.get("components", []):
            purl = f"pkg:deb/debian/{part['package']}@{purl_version(part['version'])}?arch={part['architecture']}"
            if inventory.get("distro"):
                purl += f"&distro={inventory['distro']}"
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
    serial = uuid.uuid5(uuid.NAMESPACE_URL, " ".join(p["sha256"] for p in inventory["packages"]))
    when = datetime.datetime.fromtimestamp(int(inventory["epoch"]), datetime.timezone.utc)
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
                "version": inventory["version"],
                "description": inventory["description"],
                "licenses": [{"license": {"id": "MIT"}}],
                "purl": f"pkg:generic/bitdemo@{inventory['version']}",
                "properties": [{"name": "git:commit", "value": inventory["commit"]}],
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


# --- The build, in the box ---------------------------------------------------------
# What tools/release.sh runs in the box it makes: mount, PID, network and IPC
# namespaces of the release's own (and a user namespace, for a caller who is
# not root), in this machine's system or in the clean one of --system, in
# which /tmp is a tmpfs that no process outside can reach.  Standard input is
# a tar of the commit's export (source.tar), the Debian changelog that
# release.sh made (changelog) and, to sign bitdemo.exe, authenticode/cert.pem
# and authenticode/key.pem; standard output, a tar of every file of the
# release but the signature, which release.sh makes outside.  What the steps
# print goes to standard error.

WORK = "/tmp/release"


def step(command, log=None, **options):
    """Runs COMMAND, its output into the file LOG (appended) or to standard
    error; a failure is a refusal that shows the log."""
    if log is None:
        result = subprocess.run(command, stdout=sys.stderr, stderr=sys.stderr, check=False, **options)
    else:
        with open(log, "ab") as file:
            result = subprocess.run(command, stdout=file, stderr=subprocess.STDOUT, check=False, **options)
    if result.returncode != 0:
        if log is not None:
            sys.stderr.write(open(log, encoding="utf-8", errors="replace").read())
        raise Refused(f"failed: {' '.join(command)} (exit status {result.returncode})")


def output(command, **options):
    """What COMMAND prints, its last line end taken off; a failure is a
    refusal."""
    result = subprocess.run(command, capture_output=True, text=True, check=False, **options)
    if result.returncode != 0:
        raise Refused(f"failed: {' '.join(command)}: {result.stderr.strip()}")
    return result.stdout.rstrip("\n")


def facts(tree):
    """What the build tree TREE's configure wrote down of itself, in
    bitdemo-facts.txt: its version, compiler, C library and the rest.  Of
    the tree the release reads this, what cmake --install stages of each
    package's component, the man page, and the link map that a fact
    names."""
    found = {}
    with open(os.path.join(WORK, tree, "build", "bitdemo-facts.txt"), encoding="utf-8") as file:
        for line in file:
            name, _, value = line.rstrip("\n").partition("=")
            found[name] = value
    return found


def unpack(archive, folder, strip=0):
    """The plain files and folders of the tar ARCHIVE into FOLDER, the first
    STRIP parts of each name left out; nothing else, and nothing outside."""
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            parts = [p for p in member.name.split("/") if p not in ("", ".")][strip:]
            if not parts or ".." in parts or not (member.isfile() or member.isdir()):
                continue
            path = os.path.join(folder, *parts)
            if member.isdir():
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with tar.extractfile(member) as source, open(path, "wb") as target:
                shutil.copyfileobj(source, target)
            os.chmod(path, 0o755 if member.mode & 0o100 else 0o644)


def normalize(folder, epoch):
    """Modes 0755 for folders and programs, 0644 for the rest, and every
    time EPOCH, as dpkg-deb packs them."""
    for here, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(here, name)
            program = os.path.isdir(path) or os.stat(path).st_mode & stat.S_IXUSR
            os.chmod(path, 0o755 if program else 0o644)
            os.utime(path, (epoch, epoch))
    os.chmod(folder, 0o755)
    os.utime(folder, (epoch, epoch))


def notices(package, what):
    """The notices of the C library linked into a program, from the
    copyright file of the Debian package that holds it.  GCC's own runtime,
    linked in too, is under its runtime library exception, which asks for
    none."""
    source, version = output(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package]).split()
    name = package.split(":")[0]
    return (
        f"bitdemo for {what} is linked statically with {source} (Debian source package {source},\n"
        f"version {version}), whose copyright and license notices follow, as Debian\n"
        f"states them for its package {name}.\n\n"
        + read_text(f"/usr/share/doc/{name}/copyright")
    )


class Owners:
    """Which installed package, as NAME:ARCH, holds a file, a path or a
    command on PATH, each asked of dpkg once.  dpkg knows a file by the path
    its package gives, which on a merged /usr may lack the /usr that
    realpath adds."""

    def __init__(self):
        self.known = {}

    def __call__(self, path):
        if path not in self.known:
            self.known[path] = self.find(path)
        return self.known[path]

    @staticmethod
    def find(path):
        if "/" not in path:
            found = shutil.which(path)
            if found is None:
                raise Refused(f"no {path} on PATH")
            path = found
        real = os.path.realpath(path)
        for candidate in (real, path, real.removeprefix("/usr")):
            result = subprocess.run(["dpkg-query", "-S", "--", candidate], capture_output=True, text=True, check=False)
            for line in result.stdout.splitlines():
                if not line.startswith("diversion "):
                    package = re.split(r"[,:] ", line, maxsplit=1)[0]
                    return output(["dpkg-query", "-W", "-f=${Package}:${Architecture}\n", "--", package]).split("\n")[0]
        raise Refused(f"no installed package holds {path}")


def source_of(tree_facts, member):
    """The source file an object was compiled from, as its debugging
    information names it ("mingw-w64-crt/gdtoa/gdtoa.c"); empty where that
    names none, as for the members of musl's archives, which are then
    matched by their file names."""
    whole = re.fullmatch(r"(.*)\((.*)\)", member)
    if whole:
        data = subprocess.run([tree_facts["ar"], "p", whole.group(1), whole.group(2)], capture_output=True, check=True).stdout
    else:
        with open(member, "rb") as file:
            data = file.read()
    with open(os.path.join(WORK, "object"), "wb") as file:
        file.write(data)
    dwarf = subprocess.run([tree_facts["objdump"], "--dwarf=info", os.path.join(WORK, "object")],
                           capture_output=True, text=True, errors="replace", check=False).stdout
    for line in dwarf.splitlines():
        if "DW_AT_name" in line:
            return line.rsplit(": ", 1)[-1].strip().removeprefix("./")
    return ""


def box(maintainer_field, certificate_wanted):
    """Builds, tests and packs the release in the box, and writes it, as a
    tar, to standard output."""
    # The box's first process is the shell that started this, which reaps
    # every process the build leaves to it (wine's server among them).
    if os.getppid() != 1:
        raise Refused("the build runs only in the box that tools/release.sh makes")
    release_out = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    os.umask(0o022)
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    os.environ.update(LC_ALL="C", TZ="UTC", HOME="/tmp/home", TMPDIR=f"{WORK}/tmp")
    step(["mount", "-t", "tmpfs", "-o", "mode=0755,nosuid,nodev", "tmpfs", "/tmp"])
    for folder in (WORK, f"{WORK}/tmp", f"{WORK}/input", "/tmp/home", f"{WORK}/debian", f"{WORK}/source"):
        os.makedirs(folder, mode=0o700)
    with open(f"{WORK}/input.tar", "wb") as file:
        shutil.copyfileobj(sys.stdin.buffer, file)
    unpack(f"{WORK}/input.tar", f"{WORK}/input")
    source_tar = f"{WORK}/input/source.tar"
    with open(source_tar, "rb") as file:
        commit = output(["git", "get-tar-commit-id"], stdin=file)
    unpack(source_tar, f"{WORK}/source", strip=1)
    os.chdir(f"{WORK}/source")
    certificate = f"{WORK}/input/authenticode"
    if certificate_wanted:
        # The packages that only a release signed for Windows needs.
        os.environ["DEB_BUILD_PROFILES"] = "pkg.bitdemo.authenticode"
    version = output(["cmake", "-DCHANGELOG=CHANGELOG.md", "-P", "cmake/Version.cmake"]).split()[0]
    rows = read_targets(read_text("cmake/targets.txt"))
    linux = [row["name"] for row in rows if "deb" in row["packages"].split()]
    windows_name = next(row["name"] for row in rows if row["packages"].split() == ["zip"])
    # Debian's tools work in a folder that holds debian/control and
    # debian/changelog, and list what they make in debian/files.
    shutil.copy("tools/debian/control", f"{WORK}/debian/control")
    shutil.copy(f"{WORK}/input/changelog", f"{WORK}/debian/changelog")
    if subprocess.run(["dpkg-checkbuilddeps", "tools/debian/control"], check=False).returncode != 0:
        raise Refused("install what tools/debian/control's Build-Depends names first")

    # Every tree is configured first, so that whatever any target lacks (its
    # compiler, musl, qemu-user, wine) is named before anything is built.
    # Each is its preset's, with BITDEMO_ARCH, as the table gives it.
    targets = [(row["name"], ["--preset", row["preset"], f"-DBITDEMO_ARCH={row['name']}"]) for row in rows]
    lacking = []
    for name, settings in targets:
        log = f"{WORK}/{name}.log"
        with open(log, "wb") as file:
            configured = subprocess.run(["cmake", *settings, "-B", f"{WORK}/{name}/build", "-DCMAKE_BUILD_TYPE=Release"],
                                        stdout=file, stderr=subprocess.STDOUT, check=False)
        if configured.returncode != 0:
            # CMake's message: the lines below its "CMake Error" heading.
            text = read_text(log).split("\n")
            heading = next((i for i, line in enumerate(text) if line.startswith("CMake Error")), len(text))
            lacking.append(f"{name}: " + " ".join([line.strip() for line in text[heading + 1:] if line.strip()][:2]))
            continue
        tree = facts(name)
        if name in linux and tree["architecture"] != name:
            lacking.append(f"{name}: {' '.join(settings)} builds for '{tree['architecture']}'")
        elif tree["crosscompiling"] == "TRUE" and not tree["emulator"]:
            row = next(row for row in rows if row["name"] == name)
            lacking.append(f"{name}: {row['runner']} ({row['runner_packages']}), to run the tests")
    if lacking:
        raise Refused("cannot build every program:" + "".join(f"\n  {line}" for line in lacking))

    # Each program is built and tested, and each package of it staged, as
    # its install component lays it out, all at once; each one's report is
    # shown whole, in the table's order.
    kinds = {row["name"]: row["packages"].split() for row in rows}

    def build_and_test(name):
        build = f"{WORK}/{name}/build"
        try:
            step(["cmake", "--build", build], log=f"{WORK}/{name}.log")
            step(["ctest", "--test-dir", build, "--output-on-failure", "-j", "2"], log=f"{WORK}/{name}.tests")
            # The Windows program was stripped as it was linked; strip(1)
            # would write the time into its header.
            strip = [] if name == windows_name else ["--strip"]
            for kind in kinds[name]:
                step(["cmake", "--install", build, "--component", kind, "--prefix", f"{WORK}/{name}/{kind}", *strip],
                     log=f"{WORK}/{name}.install")
        except Refused as refusal:
            return f"release.sh: {name}: {refusal}"
        passed = [line for line in read_text(f"{WORK}/{name}.tests").split("\n") if re.match(r"[0-9]+% tests passed", line)]
        return "\n".join(passed)

    for name, _ in targets:
        print(f"=== {name}: build and test", file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(targets)) as pool:
        reports = list(pool.map(build_and_test, [name for name, _ in targets]))
    failed = []
    for (name, _), report in zip(targets, reports):
        print(f"=== {name}:\n{report}", file=sys.stderr)
        if report.startswith("release.sh: "):
            failed.append(name)
    if failed:
        raise Refused(f"these programs failed to build or pass their tests: {' '.join(failed)}")

    # --- Package
    packages = []
    for arch in linux:
        tree = facts(arch)
        third_party = notices(tree["c_library_package"], f"Linux on {arch}")
        # The tarball: its component's program, manual, README and license,
        # and the notices, in a folder of its own.
        top = f"{WORK}/{arch}/bitdemo-{version}-{arch}-linux"
        os.rename(f"{WORK}/{arch}/tarball", top)
        write_bytes(f"{top}/share/doc/bitdemo/THIRD-PARTY-NOTICES", third_party.encode())
        packages.append(f"{top}.tar.gz")
        write_tarball(top, packages[-1], epoch)
        # The .deb: its component, laid out as Debian's policy wants it,
        # with the manual gzipped, the notices and the changelog, and a
        # control file made by dpkg-gencontrol from tools/debian/control and
        # the changelog, with the Installed-Size it reckons.
        deb = f"{WORK}/{arch}/deb"
        doc = f"{deb}/usr/share/doc/bitdemo"
        os.makedirs(f"{deb}/DEBIAN")
        manual = f"{deb}/usr/share/man/man1/bitdemo.1"
        with open(manual, "rb") as file:
            write_gzip(file.read(), f"{manual}.gz")
        os.remove(manual)
        write_bytes(f"{doc}/THIRD-PARTY-NOTICES", third_party.encode())
        with open(f"{WORK}/debian/changelog", "rb") as file:
            write_gzip(file.read(), f"{doc}/changelog.gz")
        files = sorted(os.path.relpath(os.path.join(here, name), deb)
                       for here, _, names in os.walk(f"{deb}/usr") for name in names)
        md5sums = "".join(f"{digest(os.path.join(deb, f), 'md5')}  {f}\n" for f in files)
        write_bytes(f"{deb}/DEBIAN/md5sums", md5sums.encode())
        built_using = output(["dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})", tree["c_library_package"]])
        step(["dpkg-gencontrol", f"-P{deb}", f"-Vbitdemo:Maintainer={maintainer_field}",
              f"-Vbitdemo:Summary={tree['description']}", f"-Vbitdemo:Built-Using={built_using}"],
             cwd=WORK, env={**os.environ, "DEB_HOST_ARCH": arch})
        normalize(deb, epoch)
        packages.append(f"{WORK}/{arch}/bitdemo_{version}_{arch}.deb")
        step(["dpkg-deb", "--root-owner-group", "-Zxz", "--threads-max=1", "--build", deb, packages[-1]],
             log=f"{WORK}/{arch}.deb.log")

    # The zip: its component's bitdemo.exe, README and license, with the
    # notices and the manual as plain text, for Windows has no man(1), all
    # with Windows's line ends, in a folder of its own.
    windows = facts(windows_name)
    stage = f"{WORK}/{windows_name}"
    top = f"{stage}/bitdemo-{version}-{windows_name}"
    os.rename(f"{stage}/zip", top)
    if certificate_wanted:
        # Signed at SOURCE_DATE_EPOCH and with no time-stamp server, the same
        # key gives the same bytes.
        step(["osslsigncode", "sign", "-certs", f"{certificate}/cert.pem", "-key", f"{certificate}/key.pem",
              "-h", "sha256", "-time", str(epoch), "-n", "bitdemo", "-in", f"{top}/bitdemo.exe",
              "-out", f"{stage}/signed.exe"], log=f"{stage}.sign.log")
        os.replace(f"{stage}/signed.exe", f"{top}/bitdemo.exe")
        os.chmod(f"{top}/bitdemo.exe", 0o755)
    def crlf(text):
        return re.sub(r"\r*\n", "\r\n", text).encode()

    write_bytes(f"{top}/THIRD-PARTY-NOTICES.txt", crlf(notices(windows["c_library_package"], "Windows")))
    manual = output(["groff", "-man", "-Tascii", "-P-cbou", f"{stage}/build/bitdemo.1"]) + "\n"
    write_bytes(f"{top}/MANUAL.txt", crlf(manual))
    packages.append(f"{top}.zip")
    write_zip(top, packages[-1], epoch)
    # The source: the export every program was built from, which also
    # records the commit.
    packages.append(f"{WORK}/bitdemo-{version}.tar.gz")
    with open(source_tar, "rb") as file:
        write_gzip(file.read(), packages[-1])

    # --- A bill of materials and a record of the build
    files = f"{WORK}/files"
    os.makedirs(files)
    for package in packages:
        shutil.copy(package, files)
    owner = Owners()
    distro = re.search(r"^VERSION_CODENAME=([a-z]*)$", read_text("/etc/os-release"), re.M)
    trees = {row["name"]: facts(row["name"]) for row in rows}
    linked = {}
    for name, tree in trees.items():
        # The licenses of what each program links, from its link map: every
        # object of an installed package that went into it, and the license
        # that package's machine-readable copyright file gives that object's
        # source; and GCC's runtime, under its runtime library exception.
        library = output(["dpkg-query", "-W", "-f=${Package}:${Architecture}", "--", tree["c_library_package"]])
        gcc = owner(output([tree["compiler"], "-print-libgcc-file-name"]))
        objects = sorted(set(re.findall(r"/usr/[^ ():]+(?:\.a\([^)]+\)|\.o\b)", read_text(tree["link_map"]))))
        licenses = []
        copyright_text = read_text(f"/usr/share/doc/{library.split(':')[0]}/copyright")
        for member in objects:
            package = owner(member.split("(")[0])
            if package == library:
                folder = os.path.basename(tree["c_library_dir"])
                licenses.append(spdx(license_of(copyright_text, member, source_of(tree, member), folder)))
            elif package != gcc:
                raise Refused(f"{name}: the program links {member}, of {package}, which is neither its C library "
                              "nor GCC's runtime")
        if "GCC RUNTIME LIBRARY EXCEPTION" not in read_text(f"/usr/share/doc/{gcc.split(':')[0]}/copyright"):
            raise Refused(f"the copyright file of {gcc} does not give GCC's runtime library exception")
        parts = []
        for part, package, license_expression in (
            (next(row["c_library"] for row in rows if row["name"] == name), library, expression(licenses)),
            ("libgcc", gcc, "GPL-3.0-or-later WITH GCC-exception-3.1"),
        ):
            debian_name, debian_arch, debian_version = output(
                ["dpkg-query", "-W", "-f=${Package}\t${Architecture}\t${Version}", "--", package]).split("\t")
            parts.append({"name": part, "package": debian_name, "architecture": debian_arch,
                          "version": debian_version, "license": license_expression})
        linked[name] = parts
    inventory = {"version": version, "commit": commit, "epoch": epoch, "distro": distro.group(1) if distro else "",
            "description": trees[linux[0]]["description"], "packages": []}
    for package in sorted(os.listdir(files)):
        tree = None
        if package.endswith("-linux.tar.gz"):
            tree = package.removesuffix("-linux.tar.gz").rsplit("-", 1)[-1]
        elif package.endswith(".deb"):
            tree = package.removesuffix(".deb").rsplit("_", 1)[-1]
        elif package.endswith(f"-{windows_name}.zip"):
            tree = windows_name
        inventory["packages"].append({"name": package, "sha256": digest(f"{files}/{package}"),
                                 "components": linked[tree] if tree else []})
    write_bytes(f"{files}/bitdemo-{version}.cdx.json", bill_of_materials(inventory).encode())

    # The record of the build, Debian's .buildinfo, by dpkg-genbuildinfo:
    # every file's checksums, and every installed package that
    # tools/debian/control's Build-Depends, build-essential and the
    # essential packages come to, with all they depend on.  dpkg-genbuildinfo
    # dates it by the clock, as Debian's own records are dated, for Debian
    # keeps them beside an archive rather than in a release; here it is one
    # of the release's signed files, which a rebuild must give byte for byte,
    # so its Build-Date is SOURCE_DATE_EPOCH, on a clock frozen there.  The
    # commit is added below its version.
    for package in sorted(os.listdir(files)):
        if not package.endswith(".deb"):
            step(["dpkg-distaddfile", package, "-", "-"], cwd=WORK)
    frozen = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    record = output(["faketime", "-f", frozen, "dpkg-genbuildinfo", "--build=any", f"-u{files}", "-O"], cwd=WORK)
    record = re.sub(r"^(Version: .*)$", rf"\1\nX-Source-Commit: {commit}", record, count=1, flags=re.M) + "\n"
    # Every tool that made a byte of the release came from a package the
    # record names: none from outside dpkg, and none it leaves out.
    recorded = set(re.findall(r"^ (\S+) \(= ", record.split("Installed-Build-Depends:", 1)[1], re.M))
    here = output(["dpkg", "--print-architecture"])
    tools = ["bash", "cmake", "ctest", "ninja", "git", "tar", "xz", "dpkg-deb", "dpkg-gencontrol",
             "dpkg-genbuildinfo", "faketime", "python3", "groff"] + (["osslsigncode"] if certificate_wanted else [])
    for tree in trees.values():
        compiler = tree["compiler"]
        tools += [compiler, output([compiler, "-print-prog-name=cc1plus"]), output([compiler, "-print-libgcc-file-name"]),
                  output([compiler, "-print-prog-name=ld"]), tree["objcopy"], tree["objdump"], tree["ar"]]
        tools += [tree["linker"]] if tree["linker"] else []
    sources = [(tool, owner(tool)) for tool in tools]
    sources += [(f"{name}'s C library", output(["dpkg-query", "-W", "-f=${Package}:${Architecture}", "--",
                                                 tree["c_library_package"]])) for name, tree in trees.items()]
    for what, package in sources:
        name, _, arch = package.partition(":")
        if (name if arch in (here, "all") else package) not in recorded:
            raise Refused(f"{what} comes from {package}, which tools/debian/control's Build-Depends does not bring in")
    write_bytes(f"{files}/bitdemo-{version}.buildinfo", record.encode())

    # Checksums, and out of the box.
    names = sorted(os.listdir(files))
    os.chdir(files)
    for name in names:
        write_bytes(f"{name}.sha256", sums([name]).encode())
    write_bytes("SHA256SUMS", sums(names).encode())
    with tarfile.open(fileobj=release_out, mode="w|") as tar:
        for name in sorted(os.listdir(files)):
            os.chmod(name, 0o644)
            tar.add(name)
    release_out.close()


def write_bytes(path, data):
    """DATA into a new file at PATH."""
    with open(path, "wb") as file:
        file.write(data)


# --- The release, outside the box -------------------------------------------------
# tools/release.sh starts this in a fixed environment: PATH=/usr/bin:/bin and
# the variables it names, no other.  It checks what it is asked, exports the
# commit and checks the export, makes the Debian changelog, runs the box,
# signs what the box made with the caller's gpg-agent, checks the signature
# as users will, and makes DIR in one rename.

USAGE = ("usage: DEBFULLNAME=NAME DEBEMAIL=ADDRESS tools/release.sh [--sign KEYID] [--authenticode CERT KEY] "
         "[--system TARBALL] DIR")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Usage(Exception):
    """A wrong use of the release."""


def parse(arguments):
    """KEY, (CERTIFICATE, KEY_FILE) or None, SYSTEM or "", and DIR, from the
    arguments."""
    key, certificate, system, rest = "", None, "", list(arguments)
    while len(rest) > 1:
        if rest[0] == "--sign" and len(rest) >= 3:
            key, rest = rest[1], rest[2:]
        elif rest[0] == "--system" and len(rest) >= 3:
            system, rest = os.path.abspath(rest[1]), rest[2:]
        elif rest[0] == "--authenticode" and len(rest) >= 4:
            for path in rest[1:3]:
                if not os.path.isfile(path):
                    raise Refused(f"{path}: no such file")
            certificate, rest = (os.path.abspath(rest[1]), os.path.abspath(rest[2])), rest[3:]
        else:
            raise Usage()
    # An option in DIR's place is a mistake ("--sign" with no key), not a name.
    if len(rest) != 1 or rest[0].startswith("-"):
        raise Usage()
    return key, certificate, system, os.path.join(os.getcwd(), rest[0])


# The box's first process, a shell (which, unlike Python, reaps whatever
# orphan it is left, and waits for the build), in the box's namespaces:
# ENTER_BOX SYSTEM ROOT RELEASE_PY SOURCE_DATE_EPOCH=... BOX_ARGUMENT...
# With a SYSTEM, a tarball that `release.py system` made, it unpacks that
# Debian system into a tmpfs at ROOT, gives it the devices a build uses, a
# /proc of the box's PID namespace and the export's release.py, and enters
# it; with none, the build runs in this machine's system.  Either way in
# an environment of nothing but PATH and SOURCE_DATE_EPOCH.
ENTER_BOX = r"""
set -e
system=$1 root=$2 box=$3 epoch=$4
shift 4
if [ -n "$system" ]; then
  mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root"
  tar -x -f "$system" -C "$root" --no-same-owner --exclude='./dev/*'
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  for node in null zero full random urandom tty; do
    : >"$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  cp "$box" "$root/release.py"
  box=/release.py
else
  root=/
fi
exec /usr/sbin/chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin "$epoch" /bin/sh -c '"$@"; exit $?' sh \
  python3 -I "$box" box "$@"
"""


def check_system(system):
    """A system to build in is a tarball that no one but the caller and root
    could have written or swapped."""
    if not os.path.isfile(system):
        raise Refused(f"--system {system}: no such file")
    private_parent(os.path.dirname(system), "--system's folder")
    status = os.stat(system)
    if status.st_uid not in (0, os.getuid()) or status.st_mode & 0o022:
        raise Refused(f"--system {system} belongs to another user, or others can write it")


def private_parent(folder, what):
    """No one but the caller and root can put or swap anything in FOLDER,
    nor in any folder above it, unless that folder is sticky, as /tmp is:
    each is the caller's or root's, and no one else can write it."""
    if not os.path.isdir(folder):
        raise Refused(f"{what}, {folder}, does not exist")
    path = os.path.realpath(folder)
    while True:
        status = os.stat(path)
        if status.st_mode & 0o022 and not status.st_mode & stat.S_ISVTX:
            raise Refused(f"{what}, {folder}, is in {path}, which others can write and is not sticky: "
                          "they could swap what is made there")
        if status.st_uid not in (0, os.getuid()):
            raise Refused(f"{what}, {folder}, is in {path}, which belongs to another user, "
                          "who could swap what is made there")
        if path == "/":
            return
        path = os.path.dirname(path)


def check_out_dir(folder):
    """DIR is absent, or an empty folder, no link, of the caller's own, that
    no one else can write, in folders that no one else can write either, so
    that nothing can be planted in it or swapped for it."""
    private_parent(os.path.dirname(folder), "DIR's folder")
    if os.path.islink(folder):
        raise Refused(f"{folder} is a symbolic link")
    if not os.path.exists(folder):
        return
    if not os.path.isdir(folder):
        raise Refused(f"{folder} is not a folder")
    status = os.stat(folder)
    if status.st_uid != os.getuid():
        raise Refused(f"{folder} belongs to another user")
    if status.st_mode & 0o022:
        raise Refused(f"{folder} can be written by others")
    if os.listdir(folder):
        raise Refused(f"{folder} is not empty")


class Signer:
    """gpg, with explicit arguments and no options file, and the key that
    signs.  A key protected by a passphrase signs if gpg-agent has the
    passphrase, or can ask for it at the caller's terminal, which it does at
    the start, once; the agent keeps it for the final signature.  Nothing is
    written to a file by the test signature: gpg removes a file it fails to
    write, and as root that could be a device."""

    def __init__(self, key, terminal, terminal_type):
        self.key, self.terminal, self.terminal_type, self.ask = key, terminal, terminal_type, False

    def gpg(self, *arguments, **options):
        if self.ask:
            env = {**os.environ, "GPG_TTY": self.terminal, "TERM": self.terminal_type}
            command = ["gpg", "--no-options", "--batch", "--pinentry-mode", "ask", *arguments]
        else:
            env = dict(os.environ)
            command = ["gpg", "--no-options", "--batch", "--no-tty", "--pinentry-mode", "error", *arguments]
        return subprocess.run(command, env=env, check=False, **options)

    def sign(self, data):
        """The armored detached signature of DATA, or None."""
        result = self.gpg("--local-user", self.key, "--digest-algo", "SHA512", "--armor", "--detach-sign",
                          "--output", "-", input=data, capture_output=True)
        return result.stdout if result.returncode == 0 else None

    def probe(self):
        """A test signature, made now, before anything is built."""
        if not re.fullmatch(r"(0x)?[0-9A-Fa-f]{8,40}", self.key):
            raise Refused(f"--sign takes a key id or fingerprint in hexadecimal, not '{self.key}'")
        if self.gpg("--list-secret-keys", "--", self.key, capture_output=True).returncode != 0:
            raise Refused(f"--sign {self.key}: no secret key {self.key} here")
        signature = self.sign(b"bitdemo\n")
        if signature is None and self.terminal and self.terminal_type:
            print(f"release.sh: gpg-agent asks for the passphrase of {self.key}, now and only now", file=sys.stderr)
            self.ask = True
            signature = self.sign(b"bitdemo\n")
            if signature is None:
                raise Refused(f"--sign {self.key}: gpg cannot sign with it (a wrong passphrase, or an expired key?)")
        if signature is None:
            raise Refused(
                f"--sign {self.key}: gpg cannot sign with it here: if it is protected by a passphrase, gpg-agent "
                "has not the passphrase and, with no terminal, cannot ask for it.  Run the release at a terminal, "
                "where the agent asks for it once, or give the agent the passphrase first (sign anything with the "
                f"key: echo | gpg --local-user {self.key} --sign >/dev/null) and run the release within the "
                "agent's cache time.  Or is the key expired?")
        return signature


def git(*arguments, **options):
    """git's output, as bytes, with neither the system's nor the user's
    configuration, no attribute file and no replace ref: nothing of this
    clone but the commit."""
    env = {**os.environ, "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
           "GIT_ATTR_NOSYSTEM": "1", "GIT_NO_REPLACE_OBJECTS": "1"}
    result = subprocess.run(["git", "-c", "core.attributesFile=/dev/null", *arguments], env=env,
                            capture_output=True, check=False, cwd=ROOT, **options)
    if result.returncode != 0:
        raise Refused(f"git {arguments[0]} fails: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def export(commit, work):
    """The commit's source, as source.tar in WORK and unpacked in
    WORK/source, and its version.  Never the work tree, which may hold
    files git does not track or that it is told to assume unchanged; no
    link is followed out of it (a tracked symbolic link, or a submodule, is
    refused), and every file of the export must hash to its blob in the
    commit, so that no filter or attribute changes a byte.  The same tar,
    compressed, is the source tarball."""
    write_bytes(f"{work}/CHANGELOG.md", git("cat-file", "blob", f"{commit}:CHANGELOG.md"))
    write_bytes(f"{work}/Version.cmake", git("cat-file", "blob", f"{commit}:cmake/Version.cmake"))
    read = subprocess.run(["cmake", f"-DCHANGELOG={work}/CHANGELOG.md", "-P", f"{work}/Version.cmake"],
                          capture_output=True, text=True, check=False)
    if read.returncode != 0:
        raise Refused("CHANGELOG.md's newest heading is not '## X.Y.Z (YYYY-MM-DD)'")
    version = read.stdout.split()[0]
    tree = [entry.split(b"\t", 1) for entry in git("ls-tree", "-r", "-z", "--full-tree", commit).split(b"\0") if entry]
    odd = [name.decode(errors="replace") for header, name in tree if not re.match(rb"100[67][0-9][0-9] blob ", header)]
    if odd:
        raise Refused(f"the commit holds what is not a plain file (a symbolic link or a submodule): {' '.join(odd)}")
    if any(unicodedata.category(c) == "Cc" for _, name in tree for c in name.decode(errors="replace")):
        raise Refused("the commit holds a file whose name has a control character")
    write_bytes(f"{work}/source.tar", git("-c", "tar.umask=0022", "archive", "--format=tar",
                                          f"--prefix=bitdemo-{version}/", commit))
    unpack(f"{work}/source.tar", f"{work}/source", strip=1)
    names = b"\n".join(name for _, name in tree) + b"\n"
    hashes = subprocess.run(["git", "hash-object", "--no-filters", "--stdin-paths"], input=names,
                            capture_output=True, check=True, cwd=f"{work}/source").stdout.split()
    if hashes != [header.split()[2] for header, _ in tree]:
        raise Refused(f"the export of {commit} is not the commit's files, byte for byte")
    exported = sum(len(files) for _, _, files in os.walk(f"{work}/source"))
    if exported != len(tree):
        raise Refused(f"the export of {commit} holds files the commit does not")
    return version


def check_keys(work, probe):
    """The commit's key file holds no retired key (gpgv takes a revoked or
    expired key's signature as good), and, with --sign, the key that signed
    PROBE: users check the signature with gpgv against that file alone, so
    a key the file lacks, or a signing subkey made since it was added,
    fails here, before anything is built."""
    keys = f"{work}/source/tools/release-keys.asc"
    home = f"{work}/gnupg"
    os.mkdir(home, 0o700)
    gpg = ["gpg", "--no-options", "--batch", "--no-tty", "--homedir", home]
    if os.path.getsize(keys):
        listing = subprocess.run([*gpg, "--with-colons", "--show-keys", "--", keys], capture_output=True, text=True,
                                 check=False).stdout
        retired = [f[4] for f in (line.split(":") for line in listing.splitlines())
                   if f[0] in ("pub", "sub") and f[1] in ("r", "e")]
        if retired:
            raise Refused(f"tools/release-keys.asc holds a revoked or expired key ({' '.join(retired)}), whose "
                          "signature gpgv would take as good: take it out of the file in a commit of its own first")
    if probe is None:
        return
    write_bytes(f"{work}/probe", b"bitdemo\n")
    write_bytes(f"{work}/probe.asc", probe)
    made = os.path.getsize(keys) and subprocess.run(
        [*gpg, "--dearmor", "--output", f"{work}/release-keys.gpg", keys], capture_output=True, check=False
    ).returncode == 0
    if not made or not gpgv(work, f"{work}/probe.asc", f"{work}/probe"):
        raise Refused("--sign: the key it signs with is not in tools/release-keys.asc (never added, or a signing "
                      "subkey made since), so users could not check the release: add its public part there in a "
                      "commit of its own first")


def gpgv(work, signature, data):
    """Whether gpgv takes SIGNATURE of DATA with the commit's keys alone."""
    return subprocess.run(["gpgv", "--keyring", f"{work}/release-keys.gpg", signature, data],
                          capture_output=True, check=False).returncode == 0


def make(arguments):
    """Makes the release, as tools/release.sh's usage says."""
    key, certificate, system, folder = parse(arguments)
    os.environ.update(LC_ALL="C", TZ="UTC")
    os.umask(0o022)
    # gpg reads the release keys, which gpgv checks the signature against;
    # unshare makes the box.  What the box builds and packs with is
    # tools/debian/control's Build-Depends, which dpkg-checkbuilddeps checks
    # there before the first build.
    for tool, package in (("git", "git"), ("dpkg-checkbuilddeps", "dpkg-dev"), ("gpg", "gnupg"),
                          ("gpgv", "gpgv"), ("unshare", "util-linux")):
        if shutil.which(tool) is None:
            raise Refused(f"missing, and needed for the release: {tool} ({package})")
    maintainer_field = maintainer(os.environ.get("DEBFULLNAME", ""), os.environ.get("DEBEMAIL", ""))
    terminal, terminal_type = os.environ.pop("GPG_TTY", ""), os.environ.pop("TERM", "")
    signer = Signer(key, terminal, terminal_type) if key else None
    probe = signer.probe() if signer else None
    check_out_dir(folder)
    private_parent(os.environ.get("TMPDIR", "/tmp"), "TMPDIR")
    if system:
        check_system(system)
    if subprocess.run(["git", "rev-parse", "--verify", "-q", "HEAD"], cwd=ROOT, capture_output=True,
                      check=False).returncode != 0:
        raise Refused(f"{ROOT} is not a git work tree with a commit")
    changed = git("status", "--porcelain", "--untracked-files=no").decode(errors="replace")
    if changed:
        raise Refused(f"tracked files differ from the commit; commit or stash them first:\n{changed.rstrip()}")
    commit = git("rev-parse", "HEAD").decode().strip()
    # SOURCE_DATE_EPOCH, every file's time, the commit's unless the caller
    # sets it: from 1980, before which a zip cannot date a file, to 2107,
    # after which it cannot either.
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct", commit).decode().strip()
    if not re.fullmatch(r"[0-9]{1,10}", epoch):
        raise Refused(f"SOURCE_DATE_EPOCH must be seconds since 1970, not '{epoch}'")
    if not 315532800 <= int(epoch) <= 4354819199:
        raise Refused(f"SOURCE_DATE_EPOCH must be in 1980 to 2107, which a zip can store: {epoch} is not")

    work = tempfile.mkdtemp()
    staging = None
    box_process = None

    def interrupted(number, _frame):
        name = signal.Signals(number).name
        print(f"release.sh: interrupted by {name}: stopping", file=sys.stderr)
        raise SystemExit(128 + number)

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, interrupted)
    try:
        version = export(commit, work)
        check_keys(work, probe)
        changelog = debian_changelog(read_text(f"{work}/source/CHANGELOG.md"), maintainer_field)
        # The box's input: the export, the changelog and the Authenticode
        # pair; its output, the release but the signature.  The box is a
        # session of its own, out of reach of the terminal's signals: an
        # interrupt reaches this side, which ends it, and with its first
        # process ends every process in it.
        with tarfile.open(f"{work}/input.tar", "w") as tar:
            tar.add(f"{work}/source.tar", "source.tar")
            info = tarfile.TarInfo("changelog")
            info.size = len(changelog.encode())
            tar.addfile(info, io.BytesIO(changelog.encode()))
            if certificate:
                tar.add(certificate[0], "authenticode/cert.pem")
                tar.add(certificate[1], "authenticode/key.pem")
        # Network and IPC namespaces of its own as well: no socket (abstract
        # or on a network) and no System V or POSIX IPC object of the
        # outside reaches the build, nor does the build reach one.
        namespaces = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
                      "--mount-proc", "--net", "--ipc"]
        if os.getuid() != 0:
            # A user namespace in which the caller is root (of that namespace
            # alone: its own files, and no other user's), as mount(8) needs.
            namespaces[1:1] = ["--user", "--map-root-user"]
        if system:
            os.mkdir(f"{work}/root", 0o700)
        command = [*namespaces, "/bin/sh", "-c", ENTER_BOX, "sh", system, f"{work}/root",
                   f"{work}/source/tools/release.py", f"SOURCE_DATE_EPOCH={epoch}", maintainer_field]
        with open(f"{work}/input.tar", "rb") as stdin, open(f"{work}/release.tar", "wb") as stdout:
            box_process = subprocess.Popen(command + (["--authenticode"] if certificate else []),
                                           stdin=stdin, stdout=stdout, start_new_session=True)
            status = box_process.wait()
        box_process = None
        if status != 0:
            raise Refused(f"the build in the box failed (exit status {status})")
        files = f"{work}/release"
        unpack(f"{work}/release.tar", files)
        for name in os.listdir(files):
            os.chmod(f"{files}/{name}", 0o644)
        if signer:
            # Users check the signature with gpgv against the commit's key
            # file alone: so does the release, before it is made.
            with open(f"{files}/SHA256SUMS", "rb") as file:
                signature = signer.sign(file.read())
            if signature is None or not (write_bytes(f"{files}/SHA256SUMS.asc", signature) or
                                         gpgv(work, f"{files}/SHA256SUMS.asc", f"{files}/SHA256SUMS")):
                raise Refused("gpgv does not take SHA256SUMS.asc with tools/release-keys.asc, as users would check it")
            os.chmod(f"{files}/SHA256SUMS.asc", 0o644)
        # DIR comes into being in one rename, of a private folder beside it
        # that holds every file: a failure before then, a full disk
        # included, leaves no DIR and no part of one.  DIR's folder is still
        # no one else's to write.
        check_out_dir(folder)
        staging = tempfile.mkdtemp(dir=os.path.dirname(folder), prefix=".bitdemo-release.")
        for name in sorted(os.listdir(files)):
            shutil.copyfile(f"{files}/{name}", f"{staging}/{name}")
            os.chmod(f"{staging}/{name}", 0o644)
            with open(f"{staging}/{name}", "rb") as file:
                os.fsync(file.fileno())
        os.chmod(staging, 0o755)
        descriptor = os.open(staging, os.O_RDONLY)
        os.fsync(descriptor)
        os.close(descriptor)
        try:
            os.rename(staging, folder)
        except OSError as error:
            raise Refused(f"cannot move the release into {folder}: {error.strerror}") from None
        staging = None
        print(f"=== release {version} of {commit}, SOURCE_DATE_EPOCH={epoch}, in {folder}:")
        for name in sorted(os.listdir(folder)):
            print(f"{os.path.getsize(os.path.join(folder, name)):>9} {name}")
        if not signer:
            print("release.sh: the release is unsigned: give --sign KEYID to sign SHA256SUMS")
    except OSError as error:
        raise Refused(f"{error.filename or 'a file'}: {error.strerror}") from None
    finally:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        if box_process is not None:
            box_process.kill()
            box_process.wait()
        shutil.rmtree(work, ignore_errors=True)
        if staging:
            shutil.rmtree(staging, ignore_errors=True)


# --- A clean Debian system to build in -------------------------------------------
# release.py system FOLDER makes, or finds made, a Debian system of this
# machine's release that holds what tools/debian/control's Build-Depends
# names at HEAD and build-essential, and nothing it has not asked for, as
# Debian's own build machines do with sbuild: a tarball by mmdebstrap from
# the Debian mirror this machine's apt uses, kept in FOLDER under a name
# made from what went into it, with its SHA-256 beside it, and made anew
# when that does not match.  It prints the tarball's path, which
# release.sh --system takes.

SYSTEM_USAGE = "usage: tools/release.py system FOLDER"


def system_command(arguments):
    """Makes or finds the system to build in, as SYSTEM_USAGE says."""
    if len(arguments) != 1 or arguments[0].startswith("-"):
        print(SYSTEM_USAGE, file=sys.stderr)
        return 2
    cache = os.path.abspath(arguments[0])
    os.makedirs(cache, mode=0o700, exist_ok=True)
    private_parent(cache, "FOLDER")
    if shutil.which("mmdebstrap") is None:
        raise Refused("missing, and needed for the system: mmdebstrap (mmdebstrap)")
    packages = sorted(set(build_depends(git("cat-file", "blob", "HEAD:tools/debian/control").decode()))
                      | {"build-essential"})
    host = output(["dpkg", "--print-architecture"])
    architectures = [host] + sorted({p.split(":")[1] for p in packages if ":" in p} - {host})
    suite = re.search(r"^VERSION_CODENAME=([a-z]+)$", read_text("/etc/os-release"), re.M)
    if not suite:
        raise Refused("/etc/os-release names no Debian release (VERSION_CODENAME)")
    mirrors = output(["apt-get", "indextargets", "--format", "$(REPO_URI)", "Origin: Debian", "Label: Debian",
                      "Created-By: Packages"]).split()
    if not mirrors:
        raise Refused("apt is configured with no Debian mirror to make the system from")
    mirror = sorted(set(mirrors))[0]
    recipe = f"{suite.group(1)} {mirror} {','.join(architectures)} {','.join(packages)}"
    tarball = f"{cache}/bitdemo-build-system-{suite.group(1)}-{hashlib.sha256(recipe.encode()).hexdigest()[:16]}.tar"
    # One caller makes the system at a time; the others wait, then find it.
    with open(f"{cache}/.lock", "w", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (os.path.isfile(tarball) and os.path.isfile(f"{tarball}.sha256")
                and read_text(f"{tarball}.sha256").strip() == digest(tarball)):
            make_system(cache, tarball, suite.group(1), architectures, packages, mirror)
    print(tarball)
    return 0


def make_system(cache, tarball, suite, architectures, packages, mirror):
    """Makes the system's TARBALL, and its SHA-256 beside it, in CACHE."""
    print(f"release.py system: making {suite} for {' '.join(architectures)} from {mirror}", file=sys.stderr)
    work = tempfile.mkdtemp(dir=cache)
    try:
        mode = ["--mode=root"] if os.getuid() == 0 else ["--mode=unshare"]
        # As root, mmdebstrap's own mounts are made in a namespace of their own.
        namespaces = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child", "--"] \
            if os.getuid() == 0 else []
        step([*namespaces, "mmdebstrap", "--quiet", *mode, "--format=tar", "--variant=buildd",
              f"--architectures={','.join(architectures)}", "--aptopt=APT::Install-Recommends \"false\"",
              f"--include={','.join(packages)}", suite, f"{work}/system.tar", mirror],
             log=f"{work}/mmdebstrap.log", stdin=subprocess.DEVNULL, env={**os.environ, "TMPDIR": work})
        os.chmod(f"{work}/system.tar", 0o644)
        write_bytes(f"{work}/system.tar.sha256", (digest(f"{work}/system.tar") + "\n").encode())
        os.replace(f"{work}/system.tar", tarball)
        os.replace(f"{work}/system.tar.sha256", f"{tarball}.sha256")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- The check of a release ---------------------------------------------------
# release.py check [--unsigned] DIR [COMMIT] takes a release folder as users
# and Debian would: the signature first, against the commit's key file; then
# the checksums; and only then the packages, unpacked and run.  It shares
# nothing with the making of a release but the table of targets, the
# commit's: every name, layout, mode, field and text it expects it states
# here, by itself.

CHECK_USAGE = "usage: tools/release.py check [--unsigned] [--system TARBALL] DIR [COMMIT]   (COMMIT: HEAD)"

# What each kind of package holds: its files under its top folder, and the
# one that is a program; the words its README must say and must not.
LAYOUTS = {
    "tarball": (["bin/bitdemo", "share/man/man1/bitdemo.1", "share/doc/bitdemo/README.md",
                 "share/doc/bitdemo/LICENSE", "share/doc/bitdemo/THIRD-PARTY-NOTICES"], "bin/bitdemo"),
    "deb": (["usr/bin/bitdemo", "usr/share/man/man1/bitdemo.1.gz", "usr/share/doc/bitdemo/README.md",
             "usr/share/doc/bitdemo/copyright", "usr/share/doc/bitdemo/changelog.gz",
             "usr/share/doc/bitdemo/THIRD-PARTY-NOTICES", "usr/share/lintian/overrides/bitdemo"], "usr/bin/bitdemo"),
    "zip": (["bitdemo.exe", "README.md", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "MANUAL.txt"], "bitdemo.exe"),
}
README_WORDS = {
    "deb": (["dpkg -r", "man bitdemo"], ["MANPATH", "Windows", "MANUAL.txt"]),
    "tarball": (["MANPATH", "man bitdemo"], ["dpkg", "Windows", "MANUAL.txt"]),
    "zip": (["MANUAL.txt", "bitdemo.exe"], ["man bitdemo", "dpkg", "MANPATH", "Linux"]),
}

# The ELF header's fields and the program headers' types and flags this
# check reads.
PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
PT_GNU_STACK, PT_GNU_RELRO = 0x6474E551, 0x6474E552
PF_X = 1
DT_FLAGS, DT_FLAGS_1, DF_BIND_NOW, DF_1_NOW = 30, 0x6FFFFFFB, 0x8, 0x1


def read_elf(data):
    """An ELF file's type, machine, program headers (type, flags, offset,
    address, memory size, alignment), section names and dynamic tags, read
    by its own class and byte order."""
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ValueError("not an ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    header = struct.unpack_from(order + ("HHIQQQIHHHHHH" if wide else "HHIIIIIHHHHHH"), data, 16)
    kind, machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, shstrndx = header
    segments = []
    for index in range(phnum):
        at = phoff + index * phentsize
        if wide:
            p_type, flags, offset, vaddr, _, _, memsz, align = struct.unpack_from(order + "IIQQQQQQ", data, at)
        else:
            p_type, offset, vaddr, _, _, memsz, flags, align = struct.unpack_from(order + "IIIIIIII", data, at)
        segments.append((p_type, flags, offset, vaddr, memsz, align))
    sections = []
    shape = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")
    if shnum:
        names_at, names_size = struct.unpack_from(shape, data, shoff + shstrndx * shentsize)[4:6]
        table = data[names_at:names_at + names_size]
        for index in range(shnum):
            name = struct.unpack_from(shape, data, shoff + index * shentsize)[0]
            sections.append(table[name:table.index(b"\0", name)].decode("ascii", "replace"))
    tags = {}
    for p_type, _, offset, _, _, _ in segments:
        if p_type == PT_DYNAMIC:
            entry = order + ("qQ" if wide else "iI")
            size = struct.calcsize(entry)
            while offset + size <= len(data):
                tag, value = struct.unpack_from(entry, data, offset)
                if tag == 0:
                    break
                tags[tag] = value
                offset += size
    return kind, machine, segments, sections, tags


def installed_here():
    """Every package installed here, by NAME:ARCH: its version, source
    package and source version, as dpkg-query gives them."""
    listing = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}:${Architecture}\t${Version}\t"
                              "${source:Package}\t${source:Version}\n"], capture_output=True, text=True, check=False).stdout
    return {fields[1]: tuple(fields[2:]) for fields in (line.split("\t") for line in listing.splitlines())
            if len(fields) == 5 and fields[0].startswith("ii")}


def installed_in(status):
    """The same of the packages that a dpkg status file, whose text is
    STATUS, says are installed."""
    found = {}
    for paragraph in status.split("\n\n"):
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", paragraph, re.M))
        if fields.get("Status") != "install ok installed":
            continue
        source = re.fullmatch(r"(\S+)(?: \((.*)\))?", fields.get("Source", fields["Package"]))
        found[f"{fields['Package']}:{fields['Architecture']}"] = (
            fields["Version"], source.group(1), source.group(2) or fields["Version"])
    return found


def installed_in_system(tarball):
    """The same of the packages installed in a system tarball."""
    with tarfile.open(tarball, "r|*") as tar:
        for member in tar:
            if member.name.removeprefix("./") == "var/lib/dpkg/status":
                return installed_in(tar.extractfile(member).read().decode("utf-8", "replace"))
    raise Refused(f"{tarball} holds no dpkg status: not a system that release.py system made")


class Check:
    """A release folder and the commit it was made from, and what failed."""

    def __init__(self, folder, commit, unsigned, work):
        self.folder, self.commit, self.unsigned, self.work = folder, commit, unsigned, work
        self.failures = 0

    @property
    def failed(self):
        return self.failures > 0

    def fail(self, text):
        print(f"FAIL: {text}", flush=True)
        self.failures += 1

    def blob(self, path):
        return git("cat-file", "blob", f"{self.commit}:{path}")

    def run(self, command, **options):
        return subprocess.run(command, capture_output=True, check=False, **options)

    # --- What the release must hold, and whether it is as signed
    def expect(self):
        changelog = self.blob("CHANGELOG.md").decode("utf-8", "replace")
        newest = re.search(r"^## ([0-9]+\.[0-9]+\.[0-9]+) \(", changelog, re.M)
        if not newest:
            raise Refused(f"CHANGELOG.md of {self.commit} names no version")
        self.version = newest.group(1)
        self.rows = read_targets(self.blob("cmake/targets.txt").decode())
        # Four lines, written as printf's %b escapes.
        self.expected = self.blob("tests/expected-output").decode().rstrip("\n").replace("\\n", "\n").encode()
        self.packages = sorted(self.package_names())

    def row_packages(self, row):
        """The file names of a row's packages, from the version."""
        v, name = self.version, row["name"]
        names = {"tarball": f"bitdemo-{v}-{name}-linux.tar.gz", "deb": f"bitdemo_{v}_{name}.deb",
                 "zip": f"bitdemo-{v}-{name}.zip"}
        return [names[kind] for kind in row["packages"].split()]

    def package_names(self):
        """The file names of the packages, from the version and the table."""
        for row in self.rows:
            yield from self.row_packages(row)
        v = self.version
        yield from (f"bitdemo-{v}.tar.gz", f"bitdemo-{v}.cdx.json", f"bitdemo-{v}.buildinfo")

    def signature(self):
        folder, work = self.folder, self.work
        write_bytes(f"{work}/release-keys.asc", self.blob("tools/release-keys.asc"))
        home = f"{work}/gnupg"
        os.mkdir(home, 0o700)
        gpg = ["gpg", "--no-options", "--batch", "--no-tty", "--homedir", home]
        listing = self.run([*gpg, "--with-colons", "--show-keys", "--", f"{work}/release-keys.asc"], text=True).stdout
        if any(f[0] in ("pub", "sub") and f[1] in ("r", "e") for f in (line.split(":") for line in listing.splitlines())):
            self.fail(f"tools/release-keys.asc of {self.commit} holds a revoked or expired key, "
                      "whose signature gpgv would take as good")
        if os.path.exists(f"{folder}/SHA256SUMS.asc"):
            if self.run([*gpg, "--dearmor", "--output", f"{work}/release-keys.gpg", f"{work}/release-keys.asc"]).returncode:
                self.fail(f"gpg cannot read tools/release-keys.asc of {self.commit}")
            verified = self.run(["gpgv", "--keyring", f"{work}/release-keys.gpg", f"{folder}/SHA256SUMS.asc",
                                 f"{folder}/SHA256SUMS"], text=True, errors="replace")
            if verified.returncode:
                last = (verified.stdout + verified.stderr).strip().split("\n")[-1]
                self.fail(f"SHA256SUMS.asc does not verify against tools/release-keys.asc of {self.commit}: {last}")
        elif self.unsigned:
            print("release.py check: the release is unsigned, as --unsigned expects")
        else:
            self.fail("the release is unsigned: SHA256SUMS.asc is missing (--unsigned checks an unsigned release)")

    def checksums(self):
        folder = self.folder
        files = sorted(self.packages + [f"{p}.sha256" for p in self.packages] + ["SHA256SUMS"] +
                       (["SHA256SUMS.asc"] if os.path.exists(f"{folder}/SHA256SUMS.asc") else []))
        present = sorted(os.listdir(folder))
        if files != present:
            odd = [f"-{name}" for name in files if name not in present] + [f"+{n}" for n in present if n not in files]
            self.fail(f"the release holds other files than it should: {' '.join(odd)}")
        # As users check them, with sha256sum.
        if self.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"], cwd=folder).returncode:
            self.fail("SHA256SUMS does not verify")
        for package in self.packages:
            if os.path.exists(f"{folder}/{package}.sha256"):
                listed = read_text(f"{folder}/{package}.sha256").split()
                if listed[1:] != [package] or self.run(["sha256sum", "--check", "--strict", "--quiet", f"{package}.sha256"],
                                                       cwd=folder).returncode:
                    self.fail(f"{package}.sha256 does not verify {package}")
        listed = sorted(line.split("  ", 1)[-1] for line in read_text(f"{folder}/SHA256SUMS").splitlines())
        if listed != self.packages:
            self.fail("SHA256SUMS does not list exactly the packages")

    # --- The parts of every package
    def check_members(self, label, members, top, kind):
        """An archive's members (name, is folder, mode, owner) are the
        layout's files under TOP, in folders, with Debian's modes, owned by
        root."""
        files, program = LAYOUTS[kind]
        prefix = f"{top}/" if top else ""
        names = sorted(name.removeprefix("./").removesuffix("/") for name, folder, _, _ in members if not folder)
        want = sorted(prefix + name for name in files)
        if names != want:
            odd = [f"-{n}" for n in want if n not in names] + [f"+{n}" for n in names if n not in want]
            self.fail(f"{label} holds other files than it should: {' '.join(odd)}")
        for name, folder, mode_bits, owner in members:
            name = name.removeprefix("./").removesuffix("/")
            wanted = 0o755 if folder or name == prefix + program else 0o644
            if mode_bits is None:
                self.fail(f"{label}: {name or '.'} stores no Unix mode")
            elif mode_bits != wanted:
                self.fail(f"{label}: {name or '.'} has mode {mode_bits:04o}, expected {wanted:04o}")
            if owner not in (None, (0, 0)):
                self.fail(f"{label}: {name or '.'} is owned by {owner[0]}:{owner[1]}, not root")

    def check_readme(self, label, readme, root, kind):
        """README speaks of its own kind of package, and each of its links
        leads to a file of the package, for a reader has the package and
        perhaps nothing else."""
        if not os.path.isfile(readme):
            self.fail(f"{label} has no README")
            return
        text = read_text(readme)
        want, shun = README_WORDS[kind]
        for word in want:
            if word not in text:
                self.fail(f"{label}: its README does not speak of {word}")
        for word in shun:
            if word in text:
                self.fail(f"{label}: its README speaks of {word}, which is another package's")
        root = os.path.realpath(root)
        for target in re.findall(r"\]\(([^)]*)\)", text):
            path = target.split("#", 1)[0]
            resolved = os.path.realpath(os.path.join(os.path.dirname(readme), path))
            if not path or path.startswith("/") or "://" in path or path.startswith("mailto:"):
                self.fail(f"{label}: its README links to '{target}', which is not a file of the package")
            elif not (resolved.startswith(root + "/") and os.path.isfile(resolved)):
                self.fail(f"{label}: its README links to '{target}', which is not in the package")

    def check_program(self, label, path, row):
        """A Linux program is a stripped static-pie for its machine, its
        segments aligned to the table's page, RELRO made read-only by the
        program itself, BIND_NOW, no executable stack or header; and it
        prints the output, and fails on a full disk."""
        with open(path, "rb") as file:
            data = file.read()
        try:
            kind, machine, segments, sections, tags = read_elf(data)
        except (ValueError, struct.error) as error:
            self.fail(f"{label}: cannot be read as ELF: {error}")
            return
        page = int(row["page"])
        if machine != int(row["machine"], 0):
            self.fail(f"{label}: its machine is {machine}, not {row['machine']}, {row['name']}'s")
        if kind != 3 or any(s[0] == PT_INTERP for s in segments):
            self.fail(f"{label}: not a static-pie")
        for p_type, flags, offset, vaddr, memsz, align in segments:
            if p_type == PT_LOAD and align < page:
                self.fail(f"{label}: a segment is aligned to {align}, less than {page} bytes")
            # The segment that maps the ELF header holds read-only data too.
            if p_type == PT_LOAD and offset == 0 and flags & PF_X:
                self.fail(f"{label}: its ELF header and read-only data are in an executable segment")
            if p_type == PT_GNU_STACK and flags & PF_X:
                self.fail(f"{label}: the stack is executable")
        relro = [(vaddr, memsz) for p_type, _, _, vaddr, memsz, _ in segments if p_type == PT_GNU_RELRO]
        if not relro:
            self.fail(f"{label}: no RELRO segment")
        elif sum(relro[0]) % page:
            # RELRO ends on the largest page, so that the pages made
            # read-only hold nothing written later.
            self.fail(f"{label}: RELRO ends at {sum(relro[0]):#x}, not on a {page}-byte page")
        if not (tags.get(DT_FLAGS, 0) & DF_BIND_NOW or tags.get(DT_FLAGS_1, 0) & DF_1_NOW):
            self.fail(f"{label}: symbols not bound at start-up (no BIND_NOW)")
        if ".text" not in sections:
            self.fail(f"{label}: its section headers name no .text, so they were not read")
        for section in (".symtab", ".comment"):
            if section in sections:
                self.fail(f"{label}: has a {section} section")
        # The program makes RELRO read-only before it writes, on pages of
        # that size too: qemu-user's trace shows it.
        traced = self.run(["bash", f"{self.work}/check-relro.sh", "readelf", f"{self.work}/expected-output", path,
                           "qemu", row["runner"], row["page"]], text=True, errors="replace")
        if traced.returncode:
            self.fail(f"{label}: RELRO is not made read-only at run time: {traced.stdout.strip().split(chr(10))[-1]}")
        runner = [] if row["name"] == self.host else [row["runner"]]
        ran = self.run([*runner, path])
        if ran.returncode or ran.stdout != self.expected:
            self.fail(f"{label}: exits {ran.returncode}, or does not print the expected output")
        with open("/dev/full", "wb") as full:
            status = subprocess.run([*runner, path], stdout=full, stderr=subprocess.DEVNULL, check=False).returncode
        if status != 1:
            self.fail(f"{label}: exits {status} on /dev/full, expected 1")

    def tarball(self, row):
        top = f"bitdemo-{self.version}-{row['name']}-linux"
        label = f"{top}.tar.gz"
        with tarfile.open(f"{self.folder}/{label}") as tar:
            members = tar.getmembers()
        self.check_members(label, [(m.name, m.isdir(), m.mode, (m.uid, m.gid)) for m in members], top, "tarball")
        for member in members:
            if not (member.isfile() or member.isdir()):
                self.fail(f"{label}: {member.name} is neither a file nor a folder")
        # Unpacked where a user's own folders are private, it leaves them so.
        home = f"{self.work}/home/{row['name']}"
        for folder in ("bin", "share"):
            os.makedirs(f"{home}/{folder}", mode=0o700)
            os.chmod(f"{home}/{folder}", 0o700)
        if self.run(["tar", "-xzf", f"{self.folder}/{label}", "-C", home]).returncode:
            self.fail(f"tar cannot unpack {label}")
            return
        if any(stat.S_IMODE(os.stat(f"{home}/{f}").st_mode) != 0o700 for f in ("bin", "share")):
            self.fail(f"{label} changes the modes of the folders it is unpacked beside")
        if sorted(os.listdir(home)) != sorted(["bin", "share", top]):
            self.fail(f"{label} puts something beside {top}/")
        root = f"{home}/{top}"
        self.check_program(f"{label}'s bin/bitdemo", f"{root}/bin/bitdemo", row)
        self.check_readme(label, f"{root}/share/doc/bitdemo/README.md", root, "tarball")
        if row["c_library"] not in read_text(f"{root}/share/doc/bitdemo/THIRD-PARTY-NOTICES"):
            self.fail(f"{label}'s notices do not name {row['c_library']}")
        if not read_text(f"{root}/share/doc/bitdemo/LICENSE").startswith("MIT License"):
            self.fail(f"{label}'s LICENSE is not the MIT license")
        if not re.search(rf'^\.TH BITDEMO 1 \S* "bitdemo {re.escape(self.version)}"',
                         read_text(f"{root}/share/man/man1/bitdemo.1"), re.M):
            self.fail(f"{label}'s man page does not name bitdemo {self.version}")

    def deb(self, row):
        arch, version = row["name"], self.version
        label = f"bitdemo_{version}_{arch}.deb"
        deb = f"{self.folder}/{label}"
        control = self.run(["dpkg-deb", "--field", deb], text=True, errors="replace").stdout
        fields = dict(re.findall(r"^([A-Za-z0-9-]+): ?(.*)$", control, re.M))
        for name, want in (("Package", "bitdemo"), ("Version", version), ("Architecture", arch), ("Section", "utils")):
            if fields.get(name) != want:
                self.fail(f"{label}: {name} is '{fields.get(name, '')}', not {want}")
        if not re.fullmatch(r"[^<\n]+ <[^@>\n]+@[^>\n]+>", fields.get("Maintainer", "")):
            self.fail(f"{label}: Maintainer is '{fields.get('Maintainer', '')}'")
        source = self.installed_source(row["c_library_package"])
        if fields.get("Built-Using") != f"{source[0]} (= {source[1]})":
            self.fail(f"{label}: Built-Using is '{fields.get('Built-Using', '')}', not {source[0]} (= {source[1]})")
        if "Depends" in fields or "Pre-Depends" in fields:
            self.fail(f"{label}: a static program depends on something")
        if not re.fullmatch(r"[0-9]+", fields.get("Installed-Size", "")):
            self.fail(f"{label}: no Installed-Size")
        tree = self.run(["dpkg-deb", "--fsys-tarfile", deb]).stdout
        with tarfile.open(fileobj=io.BytesIO(tree)) as tar:
            members = [(m.name, m.isdir(), m.mode, (m.uid, m.gid)) for m in tar.getmembers()]
        self.check_members(label, members, "", "deb")
        unpacked = f"{self.work}/deb-{arch}"
        if self.run(["dpkg-deb", "-x", deb, unpacked]).returncode or \
                self.run(["dpkg-deb", "-e", deb, f"{unpacked}/DEBIAN"]).returncode:
            self.fail(f"dpkg-deb cannot unpack {label}")
            return
        # No maintainer script, nor anything else dpkg would run or read.
        members = sorted(os.listdir(f"{unpacked}/DEBIAN"))
        if members != ["control", "md5sums"]:
            self.fail(f"{label}: its control members are not exactly control and md5sums: {' '.join(members)}")
        if self.run(["md5sum", "--check", "--strict", "--quiet", "DEBIAN/md5sums"], cwd=unpacked).returncode:
            self.fail(f"{label}: md5sums do not verify")
        tarball = f"{self.work}/home/{arch}/bitdemo-{version}-{arch}-linux/bin/bitdemo"
        if os.path.exists(tarball) and not filecmp.cmp(tarball, f"{unpacked}/usr/bin/bitdemo", shallow=False):
            self.fail(f"{label}: its program is not the tarball's")
        self.check_program(f"{label}'s usr/bin/bitdemo", f"{unpacked}/usr/bin/bitdemo", row)
        doc = f"{unpacked}/usr/share/doc/bitdemo"
        self.check_readme(label, f"{doc}/README.md", unpacked, "deb")
        copyright_text = read_text(f"{doc}/copyright")
        if "\nLicense: MIT\n" not in copyright_text:
            self.fail(f"{label}: the copyright file names no MIT license")
        if f"linked statically with {row['c_library']}, at the version\n" not in copyright_text:
            self.fail(f"{label}: the copyright file does not name {row['c_library']}, which the program is built with")
        with gzip.open(f"{doc}/changelog.gz") as file:
            write_bytes(f"{self.work}/changelog", file.read())
        parsed = self.run(["dpkg-parsechangelog", "-l", f"{self.work}/changelog", "--all"], text=True, errors="replace")
        if parsed.returncode or parsed.stderr:
            self.fail(f"{label}: the changelog does not parse cleanly: {parsed.stderr.strip()}")
        if not read_text(f"{self.work}/changelog").startswith(f"bitdemo ({version}) "):
            self.fail(f"{label}: the changelog does not begin with {version}")

    def zip(self, row):
        top = f"bitdemo-{self.version}-{row['name']}"
        label = f"{top}.zip"
        unpacked = f"{self.work}/zip"
        before = self.failures
        with zipfile.ZipFile(f"{self.folder}/{label}") as archive, open(f"{self.folder}/{label}", "rb") as raw:
            infos = archive.infolist()
            self.check_members(label, [(i.filename, i.is_dir(), (i.external_attr >> 16) & 0o7777 if i.create_system == 3
                                        else None, None) for i in infos], top, "zip")
            for info in infos:
                raw.seek(info.header_offset + 28)
                local_extra = struct.unpack("<H", raw.read(2))[0]
                if info.extra or local_extra:
                    self.fail(f"{label}: {info.filename} stores an extra field (owners, times)")
            if self.failures == before:
                for info in infos:
                    if not info.is_dir():
                        archive.extract(info, unpacked)
        root = f"{unpacked}/{top}"
        if not os.path.isdir(root):
            self.fail(f"{label} is not unpacked, for the failures above")
            return
        if "mingw-w64" not in read_text(f"{root}/THIRD-PARTY-NOTICES.txt"):
            self.fail(f"{label}'s notices do not name MinGW-w64")
        self.check_readme(label, f"{root}/README.md", root, "zip")
        # The manual, as plain text, for Windows: it shows the output (less
        # the trailing blanks plain text cannot show) and the messages as
        # bitdemo writes them, and speaks of Windows's line ends, exit status
        # and devices, not of a Unix shell's; a phrase may be broken across
        # two lines.
        with open(f"{root}/MANUAL.txt", "rb") as file:
            manual = file.read()
        lines = [line.strip() for line in manual.decode("utf-8", "replace").replace("\r", "").split("\n")]
        words = " ".join(" ".join(lines).split())
        for line in self.expected.decode().split("\n")[:-1]:
            if line.rstrip() not in lines:
                self.fail(f"{label}: MANUAL.txt does not show the line '{line}'")
        if "bitdemo: write error: No space left on device" not in lines:
            self.fail(f"{label}: MANUAL.txt does not show the message for a full disk")
        for text in ("83 bytes", "%ERRORLEVEL%", "$LASTEXITCODE", "> NUL"):
            if text not in words:
                self.fail(f"{label}: MANUAL.txt does not say '{text}'")
        for text in ("SIGPIPE", "ulimit", "cat -e", "/dev/", "/usr/", "musl"):
            if text in words:
                self.fail(f"{label}: MANUAL.txt speaks of '{text}', which Windows has not")
        if b"\b" in manual:
            self.fail(f"{label}: MANUAL.txt holds overstruck (bold or underlined) text")
        if "/usr/share/doc/" in read_text(f"{root}/THIRD-PARTY-NOTICES.txt"):
            self.fail(f"{label}: THIRD-PARTY-NOTICES.txt sends the reader to /usr/share/doc/, which Windows has not")
        # Windows's own editors show a text file as written only with CR LF.
        for text in ("README.md", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "MANUAL.txt"):
            with open(f"{root}/{text}", "rb") as file:
                data = file.read()
            if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n") or b"\n\n" in data:
                self.fail(f"{label}: not every line of {text} ends in CR LF")
        # The program, as its build tree's test reads that one, then under
        # the tests' wine, in a prefix and a home of its own.
        checked = self.run(["bash", f"{self.work}/check-windows-exe.sh", f"{row['triple']}-objdump",
                            f"{row['triple']}-strings", f"{root}/bitdemo.exe", self.version], text=True, errors="replace")
        if checked.returncode:
            self.fail(f"{label}: its bitdemo.exe fails these checks: {checked.stdout.strip()}")
        env = dict(os.environ)
        for line in self.blob("tests/wine-environment.txt").decode().splitlines():
            if re.match(r"[A-Z]", line):
                name, _, value = line.partition("=")
                env[name] = value.replace("@DIR@", self.work)
        os.makedirs(env["HOME"], exist_ok=True)
        ran = self.run([row["runner"], f"{root}/bitdemo.exe"], env=env)
        if ran.returncode or ran.stdout != self.expected.replace(b"\n", b"\r\n"):
            self.fail(f"{label}: bitdemo.exe exits {ran.returncode}, or does not print the expected output with CR LF")
        self.run(["wineserver", "--kill"], env=env)

    def source(self):
        """The source tarball is the commit's export, as the release makes it
        (no configuration and no replace ref but the commit's own), byte for
        byte: names, modes, times and contents alike."""
        name = f"bitdemo-{self.version}.tar.gz"
        export_tar = git("-c", "tar.umask=0022", "archive", "--format=tar", f"--prefix=bitdemo-{self.version}/",
                         self.commit)
        with gzip.open(f"{self.folder}/{name}") as file:
            if file.read() != export_tar:
                self.fail(f"{name} is not the export of {self.commit}, byte for byte")

    def installed_source(self, package):
        """The source package and version of an installed package, NAME:ARCH."""
        return self.installed.get(package, (None, "?", "?"))[1:]

    def version_of(self, package):
        """An installed package's version: PACKAGE is NAME:ARCH, or NAME of
        this machine's architecture, of all, or of the one architecture it
        is installed for (as dpkg-genbuildinfo names it)."""
        if ":" not in package:
            archs = [name for name in self.installed if name.split(":")[0] == package]
            for name in [f"{package}:{self.host}", f"{package}:all"] + (archs if len(archs) == 1 else []):
                if name in self.installed:
                    package = name
                    break
        return self.installed.get(package, (None,))[0]

    def bill_of_materials(self):
        name = f"bitdemo-{self.version}.cdx.json"
        try:
            with open(f"{self.folder}/{name}", encoding="utf-8") as file:
                document = json.load(file)
        except (ValueError, UnicodeDecodeError):
            self.fail(f"{name} is not JSON")
            return
        if (document.get("bomFormat"), document.get("specVersion")) != ("CycloneDX", "1.6"):
            self.fail(f"{name} is not a CycloneDX 1.6 document")
        components = {c.get("name"): c for c in document.get("components", [])}
        listed = sorted((c.get("name"), c.get("hashes", [{}])[0].get("content")) for c in components.values())
        packages = [p for p in self.packages if not p.endswith((".cdx.json", ".buildinfo"))]
        with_digests = []
        for package in packages:
            with open(f"{self.folder}/{package}", "rb") as file:
                with_digests.append((package, hashlib.sha256(file.read()).hexdigest()))
        if listed != with_digests:
            self.fail(f"{name} does not list exactly the packages, by their SHA-256")
        for row in self.rows:
            for package in self.row_packages(row):
                parts = {part.get("name"): part for part in components.get(package, {}).get("components", [])}
                library, package_name = parts.get(row["c_library"], {}), row["c_library_package"]
                want = self.version_of(package_name)
                debian_name, _, debian_arch = package_name.partition(":")
                if library.get("version") != want or not re.fullmatch(
                        rf"pkg:deb/debian/{re.escape(debian_name)}@[^?]+\?arch={re.escape(debian_arch)}&distro=[a-z]+",
                        library.get("purl", "")):
                    self.fail(f"{name}: {package} does not name {package_name} {want} "
                              f"(it gives '{library.get('version')} {library.get('purl')}')")
                licenses = ((library.get("licenses") or [{}])[0]).get("expression", "")
                if sorted(licenses.split(" AND ")) != sorted(row["c_library_licenses"].split()):
                    self.fail(f"{name}: {package}'s {row['c_library']} is under '{licenses}', not all and only of "
                              f"{row['c_library_licenses']}, as the table says its parts are")
                libgcc = ((parts.get("libgcc", {}).get("licenses") or [{}])[0]).get("expression", "")
                if libgcc != "GPL-3.0-or-later WITH GCC-exception-3.1":
                    self.fail(f"{name}: {package} does not name libgcc under GCC's runtime library exception")

    def buildinfo(self):
        name = f"bitdemo-{self.version}.buildinfo"
        text = read_text(f"{self.folder}/{name}")
        fields, field = {}, None
        for line in text.split("\n"):
            if line.startswith(" ") and field:
                fields[field].append(line[1:])
            elif ":" in line:
                field, value = line.split(":", 1)
                fields[field] = [value.strip()] if value.strip() else []
        for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")):
            wrong = []
            for line in fields.get(field, []):
                reckoned, size, file_name = line.split()
                with open(f"{self.folder}/{file_name}", "rb") as file:
                    data = file.read()
                if hashlib.new(algorithm, data).hexdigest() != reckoned or len(data) != int(size):
                    wrong.append(file_name)
            if wrong:
                self.fail(f"{name}: wrong {field} of {' '.join(wrong)}")
        if sorted(line.split()[2] for line in fields.get("Checksums-Sha256", [])) != [p for p in self.packages if p != name]:
            self.fail(f"{name}: Checksums-Sha256 does not list every other file of the release")
        if fields.get("X-Source-Commit") != [self.commit]:
            self.fail(f"{name} does not record the commit {self.commit}")
        if fields.get("Build-Architecture") != [self.host]:
            self.fail(f"{name}: Build-Architecture is not {self.host}")
        recorded = {}
        for line in fields.get("Installed-Build-Depends", []):
            whole = re.fullmatch(r"(\S+) \(= ([^)]+)\),?", line)
            if not whole:
                self.fail(f"{name}: not a package and its version: '{line}'")
                continue
            recorded[whole.group(1)] = whole.group(2)
        wrong = [f"{p} {v} (installed: {self.version_of(p)})" for p, v in recorded.items() if self.version_of(p) != v]
        if wrong:
            self.fail(f"{name}: versions dpkg-query does not give: {'; '.join(wrong)}")
        wanted = ["cmake", "ninja-build", "tar", "gzip", "xz-utils", "python3", "dpkg"]
        for row in self.rows:
            package, _, arch = row["c_library_package"].partition(":")
            wanted.append(package if arch in ("all", self.host) else row["c_library_package"])
        for package in wanted:
            if package not in recorded:
                self.fail(f"{name} does not name {package}")


def check(arguments):
    """Checks a release, as CHECK_USAGE says; its exit status."""
    rest, unsigned, system = list(arguments), False, ""
    while rest[:1] in (["--unsigned"], ["--system"]):
        if rest[0] == "--unsigned":
            unsigned, rest = True, rest[1:]
        elif len(rest) >= 2:
            system, rest = os.path.abspath(rest[1]), rest[2:]
        else:
            break
    if len(rest) not in (1, 2) or rest[0].startswith("-"):
        print(CHECK_USAGE, file=sys.stderr)
        return 2
    folder = os.path.abspath(rest[0])
    if not os.path.isdir(folder):
        raise Refused(f"{rest[0]}: no such folder")
    if system and not os.path.isfile(system):
        raise Refused(f"--system {system}: no such file")
    os.environ.update(LC_ALL="C", TZ="UTC")
    commit = git("rev-parse", "--verify", "--end-of-options", f"{rest[1] if len(rest) == 2 else 'HEAD'}^{{commit}}")
    work = tempfile.mkdtemp()
    try:
        checker = Check(folder, commit.decode().strip(), unsigned, work)
        checker.expect()
        # Every check runs: a tool that is missing stops the check before
        # any, with the package that brings it.
        tools = [("gpg", "gnupg"), ("gpgv", "gpgv"), ("dpkg-deb", "dpkg"), ("dpkg-parsechangelog", "dpkg-dev"),
                 ("readelf", "binutils"), ("wineserver", "wine")]
        tools += [(row["runner"], row["runner_packages"]) for row in checker.rows]
        tools += [(f"{row['triple']}-objdump", row["build_packages"]) for row in checker.rows if "zip" in row["packages"]]
        lacking = sorted({package for tool, package in tools if shutil.which(tool) is None})
        if lacking:
            raise Refused(f"it needs what these Debian packages bring: {' '.join(lacking)}")
        checker.host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                      check=True).stdout.strip()
        # The versions the release was built with: those of the system it
        # was built in, or of this machine's.
        checker.installed = installed_in_system(system) if system else installed_here()
        for script in ("check-relro.sh", "check-windows-exe.sh", "expected-output"):
            write_bytes(f"{work}/{script}", checker.blob(f"tests/{script}"))
        checker.signature()
        checker.checksums()
        # Nothing that the signature and the checksums do not vouch for is
        # unpacked or run.
        if checker.failed:
            print("release.py check: FAILED: the release is not as signed; nothing of it was unpacked or run")
            return 1
        for row in checker.rows:
            for kind in row["packages"].split():
                getattr(checker, kind)(row)
        checker.source()
        checker.bill_of_materials()
        checker.buildinfo()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if checker.failed:
        return 1
    print(f"the release in {rest[0]}: all checks passed")
    return 0


# --- The commands ------------------------------------------------------------------


def read_text(path):
    """The UTF-8 text of the file at PATH, or a refusal."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            return file.read()
    except UnicodeDecodeError:
        raise Refused(f"{path.rsplit('/', 1)[-1]} is not UTF-8 text") from None


def run(arguments):
    """Runs the command that ARGUMENTS name."""
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    if command == "make":
        try:
            make(rest)
        except Usage:
            print(USAGE, file=sys.stderr)
            sys.exit(2)
    elif command in ("system", "check"):
        # A check that is refused could not check: exit status 2.
        function, refused = {"system": (system_command, 1), "check": (check, 2)}[command]
        try:
            sys.exit(function(rest))
        except Refused as refusal:
            print(f"release.py {command}: {refusal}", file=sys.stderr)
            sys.exit(refused)
    elif command == "box" and rest and rest[1:] in ([], ["--authenticode"]):
        box(rest[0], rest[1:] == ["--authenticode"])
    else:
        print(__doc__.split("\n\n", 2)[1], file=sys.stderr)
        sys.exit(2)


def main():
    try:
        run(sys.argv[1:])
    except Refused as refusal:
        print(f"release.sh: {refusal}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
