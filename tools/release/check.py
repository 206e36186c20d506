"""The check of a release: release.py check [--unsigned] [--system TARBALL]
DIR [COMMIT] takes a release folder as users and Debian would, and uses
nothing but what it checked.  It first copies the folder into a private
work folder, each file opened once, without following a link, and only
regular files of a bounded size; then verifies the signature on that copy,
against the commit's key file; then reads SHA256SUMS, as names of the set
it expects and nothing else, and the checksums; and only then unpacks the
packages, each member's type, mode, owner and path checked first, and
runs their programs, in the box the build runs in.  It shares nothing
with the making of a release but the table of targets, the commit's:
every name, layout, mode, field and text it expects it states here, by
itself."""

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
import tarfile
import tempfile
import zipfile

from release import safety, sandbox
from release.elf import DF_1_NOW, DF_BIND_NOW, DT_FLAGS, DT_FLAGS_1, PF_X, PT_GNU_RELRO, PT_GNU_STACK, PT_INTERP, \
    PT_LOAD, read_elf
from release.table import package_file, package_top, read_targets
from release.text import Refused, read_text, write_bytes

# The largest file a release may hold.
LARGEST = 64 << 20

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
SUMS_LINE = re.compile(r"([0-9a-f]{64})  ([^/\n]+)")
# An Installed-Build-Depends entry of a .buildinfo: NAME[:ARCH] (= VERSION).
RECORD_ENTRY = re.compile(r"([a-z0-9][a-z0-9+.-]*)(?::([a-z0-9-]+))? \(= ([^)]+)\),?")


def copy_release(folder, copy):
    """Each entry of FOLDER into COPY, opened once without following a link,
    in the folder as it was opened, and read from what was opened: a
    regular file of at most LARGEST bytes.  The failures, each a line;
    nothing else of FOLDER is read."""
    failures = []
    os.mkdir(copy, 0o700)
    try:
        held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as error:
        return [f"{folder}: {error.strerror}: not a folder that can be read"]
    try:
        for name in sorted(os.listdir(held)):
            failures += copy_one(held, name, copy)
    finally:
        os.close(held)
    return failures


def copy_one(folder, name, copy):
    """The entry NAME of the open FOLDER into COPY, as copy_release says;
    its failure, if any, as a list of one line."""
    try:
        descriptor = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder)
    except OSError as error:
        return [f"{name}: {error.strerror}: not a regular file that can be read"]
    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        return [f"{name} is not a regular file (a FIFO, a device or a folder)"]
    os.set_blocking(descriptor, True)
    with os.fdopen(descriptor, "rb") as file:
        data = file.read(LARGEST + 1)
    if len(data) > LARGEST:
        return [f"{name} is larger than {LARGEST} bytes"]
    write_bytes(os.path.join(copy, name), data)
    return []


def installed_here():
    """Every package installed here, by NAME:ARCH: its version, source
    package and source version, as dpkg-query gives them."""
    listing = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}:${Architecture}\t${Version}\t"
                              "${source:Package}\t${source:Version}\n"], capture_output=True, text=True,
                             check=False).stdout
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
        if source is None:
            continue
        found[f"{fields['Package']}:{fields['Architecture']}"] = (
            fields["Version"], source.group(1), source.group(2) or fields["Version"])
    return found


def installed_in_system(system):
    """The same of the packages installed in a system tarball, open."""
    with tarfile.open(fileobj=system, mode="r|*") as tar:
        for member in tar:
            if member.name.removeprefix("./") == "var/lib/dpkg/status" and member.isfile():
                status = tar.extractfile(member)
                if status is not None:
                    return installed_in(status.read().decode("utf-8", "replace"))
    raise Refused("the system holds no dpkg status: not a system that release.py system made")


def member_failures(label, members):
    """What is wrong with an archive's members (tarfile's or zipfile's
    entries as (name, kind)): a name that leaves the archive's folder, and
    anything but a regular file or a folder."""
    failures = []
    for name, kind in members:
        parts = name.split("/")
        if name.startswith("/") or ".." in parts:
            failures.append(f"{label}: {name} leaves the folder it is unpacked in")
        if kind not in ("file", "folder"):
            failures.append(f"{label}: {name} is a {kind}, not a file or a folder")
    return failures


def tar_kind(member):
    """A tar member's kind, in words."""
    for kind, test in (("file", member.isreg), ("folder", member.isdir), ("symbolic link", member.issym),
                       ("hard link", member.islnk), ("device", lambda: member.ischr() or member.isblk()),
                       ("FIFO", member.isfifo)):
        if test():
            return kind
    return "special member"


def zip_kind(info):
    """A zip entry's kind, in words, by the Unix mode it stores."""
    if info.is_dir():
        return "folder"
    mode = info.external_attr >> 16
    if info.create_system == 3 and mode and not stat.S_ISREG(mode):
        return "symbolic link" if stat.S_ISLNK(mode) else "special entry"
    return "file"


def extract_tar(tar, folder):
    """A checked tarball's files and folders into FOLDER."""
    for member in tar.getmembers():
        path = os.path.join(folder, member.name)
        if member.isdir():
            os.makedirs(path, exist_ok=True)
        elif member.isreg():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            source = tar.extractfile(member)
            if source is not None:
                write_bytes(path, source.read())
            os.chmod(path, 0o755 if member.mode & 0o100 else 0o644)


class Check:
    """A release's private copy and the commit it was made from, and what
    failed."""

    def __init__(self, repository, commit, unsigned, work):
        self.repository, self.commit, self.unsigned, self.work = repository, commit, unsigned, work
        self.folder = f"{work}/release"
        self.failures = 0
        self.host = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                   check=True).stdout.strip()
        self.ids = sandbox.box_ids()
        self.installed = {}
        changelog = self.blob("CHANGELOG.md").decode("utf-8", "replace")
        newest = re.search(r"^## ([0-9]+\.[0-9]+\.[0-9]+) \(", changelog, re.M)
        if not newest:
            raise Refused(f"CHANGELOG.md of {commit} names no version")
        self.version = newest.group(1)
        self.rows = read_targets(self.blob("cmake/targets.txt").decode())
        # Four lines, written as printf's %b escapes.
        self.expected = self.blob("tests/expected-output").decode().rstrip("\n").replace("\\n", "\n").encode()
        self.packages = sorted(self.package_names())

    @property
    def failed(self):
        return self.failures > 0

    def fail(self, text):
        print(f"FAIL: {text}", flush=True)
        self.failures += 1

    def blob(self, path):
        return safety.git(self.repository, "cat-file", "blob", f"{self.commit}:{path}")

    @staticmethod
    def run(command, **options):
        return subprocess.run(command, capture_output=True, check=False, **options)

    def boxed(self, command, folder, **options):
        """COMMAND run in the box, with FOLDER of the work folder read-only at
        /package and the commit's scripts at /scripts."""
        return sandbox.run(self.ids, command, [(folder, "/package"), (f"{self.work}/scripts", "/scripts")],
                           capture_output=True, **options)

    def row_packages(self, row):
        """The file names of a row's packages."""
        return [package_file(kind, self.version, row["name"]) for kind in row["packages"].split()]

    def package_names(self):
        """The file names of the packages, from the version and the table."""
        for row in self.rows:
            yield from self.row_packages(row)
        yield from (package_file(kind, self.version, "") for kind in ("source", "bom", "buildinfo"))

    # --- Whether the copy is as signed
    def signature(self):
        work, folder = self.work, self.folder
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

    def sums_file(self, name, expected):
        """The lines of the copy's checksum file NAME, as (digest, name), if
        it names exactly EXPECTED, each once, as sha256sum writes them."""
        try:
            text = read_text(f"{self.folder}/{name}")
        except (OSError, Refused):
            self.fail(f"{name} cannot be read as text")
            return None
        lines = [SUMS_LINE.fullmatch(line) for line in text.split("\n")[:-1]] if text.endswith("\n") else [None]
        if not all(lines) or sorted(m.group(2) for m in lines if m) != sorted(expected):
            self.fail(f"{name} does not list exactly {' '.join(sorted(expected))}, one a line, as sha256sum writes")
            return None
        return [(m.group(1), m.group(2)) for m in lines if m]

    def checksums(self):
        files = sorted(self.packages + [f"{p}.sha256" for p in self.packages] + ["SHA256SUMS"] +
                       (["SHA256SUMS.asc"] if os.path.exists(f"{self.folder}/SHA256SUMS.asc") else []))
        present = sorted(os.listdir(self.folder))
        if files != present:
            odd = [f"-{name}" for name in files if name not in present] + [f"+{n}" for n in present if n not in files]
            self.fail(f"the release holds other files than it should: {' '.join(odd)}")
            return
        for sums, names in [("SHA256SUMS", self.packages)] + [(f"{p}.sha256", [p]) for p in self.packages]:
            for reckoned, name in self.sums_file(sums, names) or []:
                with open(f"{self.folder}/{name}", "rb") as file:
                    if hashlib.sha256(file.read()).hexdigest() != reckoned:
                        self.fail(f"{sums} does not verify {name}")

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

    def checked_tar(self, label, data, top, kind):
        """A tarball's members, checked; None if any is not a file or a
        folder inside its own folder."""
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            members = tar.getmembers()
        failures = member_failures(label, [(m.name, tar_kind(m)) for m in members])
        for failure in failures:
            self.fail(failure)
        self.check_members(label, [(m.name, m.isdir(), m.mode, (m.uid, m.gid)) for m in members], top, kind)
        return None if failures else tarfile.open(fileobj=io.BytesIO(data))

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

    def check_elf(self, label, path, row):
        """A Linux program is a stripped static-pie for its machine, its
        segments aligned to the table's page, RELRO made read-only by the
        program itself, BIND_NOW, no executable stack or header."""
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
        for p_type, flags, offset, _, _, align in segments:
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

    def check_program(self, label, folder, program, row):
        """The program at FOLDER/PROGRAM is as check_elf wants, and, run in
        the box, makes RELRO read-only before it writes, on pages of its
        table's size too (qemu-user's trace shows it), prints the output,
        and fails on a full disk."""
        self.check_elf(label, f"{folder}/{program}", row)
        inside = f"/package/{program}"
        traced = self.boxed(["bash", "/scripts/check-relro.sh", "readelf", "/scripts/expected-output", inside,
                             "qemu", row["runner"], row["page"]], folder, text=True, errors="replace")
        if traced.returncode:
            self.fail(f"{label}: RELRO is not made read-only at run time: {traced.stdout.strip().split(chr(10))[-1]}")
        runner = [] if row["name"] == self.host else [row["runner"]]
        ran = self.boxed([*runner, inside], folder)
        if ran.returncode or ran.stdout != self.expected:
            self.fail(f"{label}: exits {ran.returncode}, or does not print the expected output")
        full = self.boxed(["sh", "-c", '"$@" >/dev/full 2>/dev/null', "sh", *runner, inside], folder)
        if full.returncode != 1:
            self.fail(f"{label}: exits {full.returncode} on /dev/full, expected 1")

    def tarball(self, row):
        top = package_top("tarball", self.version, row["name"])
        label = package_file("tarball", self.version, row["name"])
        with open(f"{self.folder}/{label}", "rb") as file:
            data = file.read()
        tar = self.checked_tar(label, data, top, "tarball")
        if tar is None:
            return
        unpacked = f"{self.work}/unpacked/{row['name']}"
        os.makedirs(unpacked, mode=0o755)
        with tar:
            extract_tar(tar, unpacked)
        # Unpacked by tar where a user's own folders are private, it leaves
        # them so, and puts nothing beside its folder: tried in the box.
        tried = self.boxed(["bash", "-c", 'mkdir -m 0700 /tmp/h /tmp/h/bin /tmp/h/share && tar -xzf "$1" -C /tmp/h && '
                            'stat -c %a /tmp/h/bin /tmp/h/share && ls -A /tmp/h', "sh", f"/package/{label}"],
                           self.folder, text=True)
        if tried.returncode:
            self.fail(f"tar cannot unpack {label}")
        elif tried.stdout.split() != ["700", "700", "bin", top, "share"]:
            self.fail(f"{label} changes the modes of the folders it is unpacked beside, or puts something beside "
                      f"{top}/")
        root = f"{unpacked}/{top}"
        self.check_program(f"{label}'s bin/bitdemo", root, "bin/bitdemo", row)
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
        label = package_file("deb", version, arch)
        deb = f"{self.folder}/{label}"
        control = self.run(["dpkg-deb", "--field", deb], text=True, errors="replace").stdout
        fields = dict(re.findall(r"^([A-Za-z0-9-]+): ?(.*)$", control, re.M))
        for name, want in (("Package", "bitdemo"), ("Version", version), ("Architecture", arch), ("Section", "utils")):
            if fields.get(name) != want:
                self.fail(f"{label}: {name} is '{fields.get(name, '')}', not {want}")
        if not re.fullmatch(r"[^<\n$]+ <[^@>\n$]+@[^>\n$]+>", fields.get("Maintainer", "")):
            self.fail(f"{label}: Maintainer is '{fields.get('Maintainer', '')}'")
        source = self.installed_source(row["c_library_package"])
        if fields.get("Built-Using") != f"{source[0]} (= {source[1]})":
            self.fail(f"{label}: Built-Using is '{fields.get('Built-Using', '')}', not {source[0]} (= {source[1]})")
        if "Depends" in fields or "Pre-Depends" in fields:
            self.fail(f"{label}: a static program depends on something")
        if not re.fullmatch(r"[0-9]+", fields.get("Installed-Size", "")):
            self.fail(f"{label}: no Installed-Size")
        tar = self.checked_tar(label, self.run(["dpkg-deb", "--fsys-tarfile", deb]).stdout, "", "deb")
        unpacked = f"{self.work}/unpacked/deb-{arch}"
        os.makedirs(unpacked, mode=0o755)
        if tar is None or self.run(["dpkg-deb", "-e", deb, f"{unpacked}/DEBIAN"]).returncode:
            self.fail(f"{label} is not unpacked, for the failures above")
            return
        with tar:
            extract_tar(tar, unpacked)
        # No maintainer script, nor anything else dpkg would run or read.
        members = sorted(os.listdir(f"{unpacked}/DEBIAN"))
        if members != ["control", "md5sums"]:
            self.fail(f"{label}: its control members are not exactly control and md5sums: {' '.join(members)}")
        if self.run(["md5sum", "--check", "--strict", "--quiet", "DEBIAN/md5sums"], cwd=unpacked).returncode:
            self.fail(f"{label}: md5sums do not verify")
        tarball = f"{self.work}/unpacked/{arch}/{package_top('tarball', version, arch)}/bin/bitdemo"
        if os.path.exists(tarball) and read_bytes(tarball) != read_bytes(f"{unpacked}/usr/bin/bitdemo"):
            self.fail(f"{label}: its program is not the tarball's")
        self.check_program(f"{label}'s usr/bin/bitdemo", unpacked, "usr/bin/bitdemo", row)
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
        top = package_top("zip", self.version, row["name"])
        label = package_file("zip", self.version, row["name"])
        unpacked = f"{self.work}/unpacked/zip"
        os.makedirs(unpacked, mode=0o755)
        before = self.failures
        with zipfile.ZipFile(f"{self.folder}/{label}") as archive, open(f"{self.folder}/{label}", "rb") as raw:
            infos = archive.infolist()
            for failure in member_failures(label, [(i.filename.removesuffix("/"), zip_kind(i)) for i in infos]):
                self.fail(failure)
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
        for here, folders, _ in os.walk(unpacked):
            for name in folders:
                os.chmod(os.path.join(here, name), 0o755)
        if "mingw-w64" not in read_text(f"{root}/THIRD-PARTY-NOTICES.txt"):
            self.fail(f"{label}'s notices do not name MinGW-w64")
        self.check_readme(label, f"{root}/README.md", root, "zip")
        self.manual(label, root)
        self.windows_texts(label, root)
        self.windows_program(label, root, row)

    def manual(self, label, root):
        """The manual, as plain text, for Windows: it shows the output (less
        the trailing blanks plain text cannot show) and the messages as
        bitdemo writes them, and speaks of Windows's line ends, exit status,
        devices and PowerShell, not of a Unix shell's nor of Unix's manual;
        no word is broken across two lines but at its own hyphen."""
        with open(f"{root}/MANUAL.txt", "rb") as file:
            manual = file.read()
        text = manual.decode("utf-8", "replace").replace("\r", "")
        lines = [line.strip() for line in text.split("\n")]
        words = " ".join(" ".join(lines).split())
        for line in self.expected.decode().split("\n")[:-1]:
            if line.rstrip() not in lines:
                self.fail(f"{label}: MANUAL.txt does not show the line '{line}'")
        if "bitdemo: write error: No space left on device" not in lines:
            self.fail(f"{label}: MANUAL.txt does not show the message for a full disk")
        for phrase in ("83 bytes", "%ERRORLEVEL%", "$LASTEXITCODE", "> NUL", "PowerShell 5.1", "UTF-16"):
            if phrase not in words:
                self.fail(f"{label}: MANUAL.txt does not say '{phrase}'")
        for phrase in ("SIGPIPE", "ulimit", "cat -e", "/dev/", "/usr/", "musl", "(1)", "(3)", "User Commands"):
            if phrase in words:
                self.fail(f"{label}: MANUAL.txt speaks of '{phrase}', which Windows has not")
        source = " ".join(self.blob("doc/bitdemo.1.in").decode().replace("\\-", "-").split())
        for start, end in re.findall(r"(\w+)-\n *(\w+)", text):
            if f"{start}-{end}" not in source:
                self.fail(f"{label}: MANUAL.txt breaks '{start}{end}' across two lines")
        if b"\b" in manual:
            self.fail(f"{label}: MANUAL.txt holds overstruck (bold or underlined) text")

    def windows_texts(self, label, root):
        notices = read_text(f"{root}/THIRD-PARTY-NOTICES.txt")
        for phrase in ("/usr/share/", "Debian systems", "Files: debian/"):
            if phrase in notices:
                self.fail(f"{label}: THIRD-PARTY-NOTICES.txt speaks of '{phrase}', which Windows has not")
        # Windows's own editors show a text file as written only with CR LF.
        for text in ("README.md", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "MANUAL.txt"):
            data = read_bytes(f"{root}/{text}")
            if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n") or b"\n\n" in data:
                self.fail(f"{label}: not every line of {text} ends in CR LF")

    def windows_program(self, label, root, row):
        """The program, as its build tree's test reads that one, then under
        the tests' wine, in a prefix and a home of the box's own."""
        checked = self.boxed(["bash", "/scripts/check-windows-exe.sh", f"{row['triple']}-objdump",
                              f"{row['triple']}-strings", "/package/bitdemo.exe", self.version], root,
                             text=True, errors="replace")
        if checked.returncode:
            self.fail(f"{label}: its bitdemo.exe fails these checks: {checked.stdout.strip()}")
        env = {}
        for line in self.blob("tests/wine-environment.txt").decode().splitlines():
            if re.match(r"[A-Z]", line):
                name, _, value = line.partition("=")
                env[name] = value.replace("@DIR@", "/tmp")
        ran = self.boxed(["sh", "-c", 'mkdir -p "$HOME" && exec "$@"', "sh", row["runner"], "/package/bitdemo.exe"],
                         root, environment=env)
        if ran.returncode or ran.stdout != self.expected.replace(b"\n", b"\r\n"):
            self.fail(f"{label}: bitdemo.exe exits {ran.returncode}, or does not print the expected output with CR LF")

    def source(self):
        """The source tarball is the commit's tree, as a tar of its own
        making would hold it: each file of the commit, and nothing else,
        under bitdemo-VERSION/, with its bytes, mode 0755 for a program and
        0644 for the rest, folders 0755, owned by root, dated the commit's
        time, and the commit's id in its header, as git get-tar-commit-id
        reads it."""
        name = package_file("source", self.version, "")
        prefix = f"bitdemo-{self.version}/"
        with gzip.open(f"{self.folder}/{name}") as file:
            data = file.read()
        listing = safety.git(self.repository, "ls-tree", "-r", "-z", "--full-tree", self.commit).split(b"\0")
        tree = {os.fsdecode(entry.split(b"\t", 1)[1]): entry.split()[0].decode() for entry in listing if entry}
        when = int(safety.git(self.repository, "log", "-1", "--format=%ct", self.commit).decode())
        wrong = []
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            if (tar.pax_headers or {}).get("comment") != self.commit:
                wrong.append("its header does not name the commit")
            files = {}
            for member in tar.getmembers():
                if not member.name.startswith(prefix) and member.name != prefix.rstrip("/"):
                    wrong.append(f"{member.name} is not under {prefix}")
                    continue
                path = member.name.removeprefix(prefix).removesuffix("/")
                if (member.uid, member.gid, member.mtime) != (0, 0, when):
                    wrong.append(f"{member.name} is not owned by root or not dated the commit's time")
                if member.isdir():
                    if member.mode != 0o755:
                        wrong.append(f"{member.name} has mode {member.mode:04o}")
                elif member.isreg() and path in tree:
                    want = 0o755 if tree[path] == "100755" else 0o644
                    if member.mode != want:
                        wrong.append(f"{member.name} has mode {member.mode:04o}, not {want:04o}")
                    extracted = tar.extractfile(member)
                    files[path] = extracted.read() if extracted else b""
                else:
                    wrong.append(f"{member.name} is not a file of the commit")
        for path in sorted(set(tree) - set(files)):
            wrong.append(f"{path} of the commit is missing")
        for path, content in sorted(files.items()):
            if content != self.blob_bytes(path):
                wrong.append(f"{path} is not the commit's")
        if wrong:
            self.fail(f"{name} is not the commit {self.commit}: {'; '.join(wrong[:5])}")

    def blob_bytes(self, path):
        return safety.git(self.repository, "cat-file", "blob", f"{self.commit}:{path}")

    def installed_source(self, package):
        """The source package and version of a package, NAME:ARCH, as the
        system the release was built in has it."""
        return self.installed.get(package, (None, "?", "?"))[1:]

    def version_of(self, package):
        """A package's version in that system: PACKAGE is NAME:ARCH, or
        NAME, which is of the build architecture or of all."""
        if ":" not in package:
            for name in (f"{package}:{self.host}", f"{package}:all"):
                if name in self.installed:
                    return self.installed[name][0]
            return None
        return self.installed.get(package, (None,))[0]

    def bill_of_materials(self):
        name = package_file("bom", self.version, "")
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
        with_digests = sorted((package, hashlib.sha256(read_bytes(f"{self.folder}/{package}")).hexdigest())
                              for package in packages)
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

    def buildinfo_fields(self):
        name = package_file("buildinfo", self.version, "")
        fields, field = {}, None
        for line in read_text(f"{self.folder}/{name}").split("\n"):
            if line.startswith(" ") and field:
                fields[field].append(line[1:])
            elif ":" in line:
                field, value = line.split(":", 1)
                fields[field] = [value.strip()] if value.strip() else []
        return fields

    def recorded(self, fields):
        """The record's Installed-Build-Depends, by NAME:ARCH (an entry with
        no architecture is the build architecture's, or all's, as the system
        has it), each with its version."""
        name = package_file("buildinfo", self.version, "")
        found = {}
        for line in fields.get("Installed-Build-Depends", []):
            whole = RECORD_ENTRY.fullmatch(line)
            if not whole:
                self.fail(f"{name}: not a package and its version: '{line}'")
                continue
            package, arch, version = whole.groups()
            if arch is None:
                arch = "all" if f"{package}:all" in self.installed and f"{package}:{self.host}" not in self.installed \
                    else self.host
            found[f"{package}:{arch}"] = version
        return found

    def buildinfo(self, system_given):
        name = package_file("buildinfo", self.version, "")
        fields = self.buildinfo_fields()
        for field, algorithm in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256")):
            wrong = []
            for line in fields.get(field, []):
                reckoned, size, file_name = line.split()
                if file_name not in self.packages:
                    wrong.append(file_name)
                    continue
                data = read_bytes(f"{self.folder}/{file_name}")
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
        recorded = self.recorded(fields)
        if system_given:
            wrong = [f"{p} {v} (installed: {self.installed.get(p, ('none',))[0]})" for p, v in recorded.items()
                     if self.installed.get(p, (None,))[0] != v]
            if wrong:
                self.fail(f"{name}: {len(wrong)} versions the system does not hold: {'; '.join(wrong[:10])}")
        wanted = ["cmake", "ninja-build", "tar", "gzip", "xz-utils", "python3", "dpkg"]
        for package in wanted:
            if not any(entry.split(":")[0] == package for entry in recorded):
                self.fail(f"{name} does not name {package}")
        for row in self.rows:
            if row["c_library_package"].replace(":all", f":{self.host}") not in recorded and \
                    row["c_library_package"] not in recorded:
                self.fail(f"{name} does not name {row['c_library_package']}")


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


def record_as_installed(checker):
    """Without the system the release was built in, what its record names:
    the versions the record itself gives, so that a machine upgraded since
    does not fail it, each with its source package as this machine knows
    it, and its source version where this machine has that version."""
    here = installed_here()
    installed = {}
    for line in checker.buildinfo_fields().get("Installed-Build-Depends", []):
        whole = RECORD_ENTRY.fullmatch(line)
        if not whole:
            continue
        name, arch, version = whole.groups()
        if arch is None:
            arch = "all" if f"{name}:all" in here else checker.host
        have = here.get(f"{name}:{arch}")
        source = have[1] if have else name
        source_version = have[2] if have and have[0] == version else version
        installed[f"{name}:{arch}"] = (version, source, source_version)
    return installed


def interrupted(number, _frame):
    print(f"release.py check: interrupted by {signal.Signals(number).name}: stopping", flush=True)
    raise SystemExit(128 + number)


def check(arguments):
    """Checks a release; its exit status."""
    folder = os.path.abspath(arguments.folder)
    if not os.path.isdir(folder) or os.path.islink(folder):
        raise Refused(f"{arguments.folder}: no such folder")
    repository = safety.private_repository(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    commit = safety.git(repository, "rev-parse", "--verify", "--end-of-options",
                        f"{arguments.commit}^{{commit}}").decode().strip()
    system = safety.open_private(arguments.system, "--system") if arguments.system else None
    # Every check runs: a tool that is missing stops the check before any,
    # with the package that brings it.
    work = tempfile.mkdtemp()
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, interrupted)
    try:
        # The box reaches the folders it is given through this one.
        os.chmod(work, 0o711)
        checker = Check(repository, commit, arguments.unsigned, work)
        needs(checker.rows)
        failures = copy_release(folder, checker.folder)
        for failure in failures:
            checker.fail(failure)
        if not failures:
            checker.signature()
        if not checker.failed:
            checker.checksums()
        # Nothing that the signature and the checksums do not vouch for is
        # unpacked or run.
        if checker.failed:
            print("release.py check: FAILED: the release is not as signed; nothing of it was unpacked or run")
            return 1
        checker.installed = installed_in_system(system) if system else record_as_installed(checker)
        os.mkdir(f"{work}/scripts", 0o755)
        for script in ("check-relro.sh", "check-windows-exe.sh", "expected-output"):
            write_bytes(f"{work}/scripts/{script}", checker.blob(f"tests/{script}"))
            os.chmod(f"{work}/scripts/{script}", 0o644)
        os.chmod(checker.folder, 0o755)
        for name in os.listdir(checker.folder):
            os.chmod(f"{checker.folder}/{name}", 0o644)
        for row in checker.rows:
            for kind in row["packages"].split():
                getattr(checker, kind)(row)
        checker.source()
        checker.bill_of_materials()
        checker.buildinfo(system is not None)
    finally:
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            signal.signal(number, signal.SIG_IGN)
        if system is not None:
            system.close()
        shutil.rmtree(work, ignore_errors=True)
    if checker.failed:
        return 1
    print(f"the release in {arguments.folder}: all checks passed")
    return 0


def needs(rows):
    """What the check runs, or a refusal that names the packages."""
    tools = [("gpg", "gnupg"), ("gpgv", "gpgv"), ("dpkg-deb", "dpkg"), ("dpkg-parsechangelog", "dpkg-dev"),
             ("readelf", "binutils"), ("wineserver", "wine"), ("bwrap", "bubblewrap")]
    tools += [(row["runner"], row["runner_packages"]) for row in rows]
    tools += [(f"{row['triple']}-objdump", row["build_packages"]) for row in rows if "zip" in row["packages"]]
    lacking = sorted({package for tool, package in tools if shutil.which(tool) is None})
    if lacking:
        raise Refused(f"it needs what these Debian packages bring: {' '.join(lacking)}")
