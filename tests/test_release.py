"""Unit tests of tools/release.py's converters and checks, on the small
fixture files in tests/release/.

usage: python3 -I tests/test_release.py
"""

import importlib
import contextlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import uuid
import zipfile

# Importing the release's program must leave no bytecode in the tree.
sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = HERE / "release"
sys.path.insert(0, str(HERE.parent / "tools"))
# pylint: disable=wrong-import-position
from release import archives, bom, build, check, licenses, make, safety, sandbox, table, text  # noqa: E402
from release.licenses import expression, license_of, spdx  # noqa: E402
from release.text import Refused  # noqa: E402

USUAL = "Zoë Ångström Throwaway Maintainer <throwaway@example.org>"


class Maintainer(unittest.TestCase):
    def test_names_in_any_script_and_a_long_one_pass(self):
        for name, address, field in [
            ("Zoë Ångström Throwaway Maintainer", "throwaway@example.org", USUAL),
            ("", "Jane Doe <jane@example.org>", "Jane Doe <jane@example.org>"),
            ("山田 太郎", "taro@example.jp", "山田 太郎 <taro@example.jp>"),
            ("Jörg Müller", "jörg@müller.de", "Jörg Müller <jörg@müller.de>"),
            ("Ivan", "ivan@пример.рф", "Ivan <ivan@пример.рф>"),
        ]:
            self.assertEqual(text.maintainer(name, address), field)

    def test_what_would_break_a_field_is_refused(self):
        for name, address, why in [
            ("Jane", "", "set DEBEMAIL"),
            ("", "jane@example.org", "set DEBFULLNAME"),
            ("X\nPre-Depends: evil", "x@example.org", "control character"),
            ("Marked \u061c name", "x@example.org", "control character"),
            ("Line\u2028separated", "x@example.org", "control character"),
            ("Paragraph\u2029separated", "x@example.org", "control character"),
            ("Reversed \u202e name", "x@example.org", "control character"),
            ("E${Newline}Essential: yes", "x@example.org", "'[$]'"),
            ("Doe, John", "x@example.org", "comma"),
            ("Jane <jane>", "x@example.org", "'<' or '>'"),
            ("Jane", "a@example.org, b@example.org", "one e-mail address"),
            ("Jane", "x${Arch}@example.org", "'[$]'"),
            ("Jane", "x@exam_ple.org", "one e-mail address"),
            ("Jane", "x\u200b@example.org", "control character"),
            ("Not \udcff UTF-8", "x@example.org", "UTF-8"),
        ]:
            with self.subTest(name=name, address=address):
                with self.assertRaisesRegex(Refused, why):
                    text.maintainer(name, address)


class Targets(unittest.TestCase):
    def test_the_table_gives_every_row_what_the_release_reads(self):
        rows = table.read_targets((HERE.parent / "cmake" / "targets.txt").read_text(encoding="utf-8"))
        self.assertEqual(len({row["name"] for row in rows}), len(rows))
        for row in rows:
            for field in ("name", "preset", "triple", "machine", "page", "c_library", "c_library_package",
                          "c_library_licenses", "runner", "runner_packages", "packages"):
                self.assertTrue(row[field], f"{row['name']} has no {field}")
            self.assertLessEqual(set(row["packages"].split()), {"tarball", "deb", "zip"}, row["name"])
            self.assertRegex(row["c_library_package"], r"^[a-z0-9.+-]+:[a-z0-9]+$")
            int(row["machine"], 0)

    def test_a_row_short_of_a_field_is_refused_and_a_dash_is_empty(self):
        self.assertEqual(table.read_targets("# a\nname|flags\nx|-\n"), [{"name": "x", "flags": ""}])
        with self.assertRaisesRegex(Refused, "rows have not the 2 fields of the header: y"):
            table.read_targets("name|flags\nx|-\ny\n")


def has_python_debian():
    """Whether python3-debian's reader is here (tools/debian, a folder of
    no module, does not count)."""
    try:
        importlib.import_module("debian.deb822")
    except ImportError:
        return False
    return True


@unittest.skipUnless(has_python_debian(), "needs python3-debian: apt-get install python3-debian")
class BuildDepends(unittest.TestCase):
    def test_first_choices_without_versions_restrictions_or_comments(self):
        control = (
            "Source: x\n"
            "# a comment: not-a-package\n"
            "Build-Depends: cmake (>= 3.25), g++ | clang,\n"
            "# another, between the lines\n"
            " musl-dev:arm64 [amd64], wine <!nocheck>,\n"
            " osslsigncode <pkg.x.sign>\n"
            "Rules-Requires-Root: no\n"
        )
        self.assertEqual(table.build_depends(control),
                         ["cmake", "g++", "musl-dev:arm64", "wine", "osslsigncode"])


class InstalledPackages(unittest.TestCase):
    def test_a_status_file_gives_what_is_installed_with_its_source(self):
        status = (
            "Package: musl-dev\nStatus: install ok installed\nArchitecture: arm64\nSource: musl\n"
            "Version: 1.2.3-1\n\n"
            "Package: libgcc-12-dev\nStatus: install ok installed\nArchitecture: amd64\n"
            "Source: gcc-12 (12.2.0-14)\nVersion: 12.2.0-14+b1\n\n"
            "Package: cmake\nStatus: install ok installed\nArchitecture: amd64\nVersion: 3.25.1-1\n\n"
            "Package: gone\nStatus: deinstall ok config-files\nArchitecture: amd64\nVersion: 1\n"
        )
        self.assertEqual(check.installed_in(status), {
            "musl-dev:arm64": ("1.2.3-1", "musl", "1.2.3-1"),
            "libgcc-12-dev:amd64": ("12.2.0-14+b1", "gcc-12", "12.2.0-14"),
            "cmake:amd64": ("3.25.1-1", "cmake", "3.25.1-1"),
        })


class Changelog(unittest.TestCase):
    def test_the_fixture_converts_as_debian_writes_it(self):
        markdown = (FIXTURES / "CHANGELOG.md").read_text(encoding="utf-8")
        expected = (FIXTURES / "changelog").read_text(encoding="utf-8")
        self.assertEqual(text.debian_changelog(markdown, USUAL), expected)

    def test_what_would_be_lost_or_shown_wrongly_is_refused(self):
        entry = "## 1.0.0 (2026-12-22)\n\n- An item.\n"
        for markdown, why in [
            (entry + "A stray paragraph.\n", r"CHANGELOG.md:4: not a"),
            (entry.replace("An item", "An \x1b[31mescape"), "control character on these lines: 3"),
            (entry.replace("An item", "x" * 80), "longer than Debian's 80 columns"),
            (entry.replace("12-22", "02-30"), "no such date"),
            ("## 1.0.0 (2026-12-22)\n\n", "has no '- ' item"),
            ("No heading at all.\n", "no '## VERSION"),
            ("## 1.0 is not a heading\n", "CHANGELOG.md:1: not a"),
        ]:
            with self.subTest(why=why):
                with self.assertRaisesRegex(Refused, why):
                    text.debian_changelog(markdown, USUAL)


class Licenses(unittest.TestCase):
    text = (FIXTURES / "copyright").read_text(encoding="utf-8")

    def test_the_last_matching_paragraph_wins(self):
        for member, source, folder, license_name in [
            ("/usr/lib/musl/lib/libc.a(printf.lo)", "", "x86_64", "MIT"),
            ("/usr/lib/musl/lib/rcrt1.o", "", "x86_64", "MIT"),
            ("/usr/lib/musl/lib/libc.a(__libc_start_main.lo)", "", "x86_64", "public-domain"),
            # An architecture's own source is that architecture's alone.
            ("/usr/lib/arm-linux-musleabihf/libc.a(memcpy.lo)", "", "arm-linux-musleabihf", "BSD-2-clause"),
            ("/usr/lib/aarch64-linux-musl/libc.a(memcpy.lo)", "", "aarch64-linux-musl", "MIT"),
            # An object whose debugging information names its source.
            ("libmingwex.a(gdtoa.o)", "gdtoa/gdtoa.c", "i686", "Lucent and ISC"),
            ("libmingwex.a(misc.o)", "misc/misc.c", "i686", "MIT"),
        ]:
            with self.subTest(member=member, folder=folder):
                self.assertEqual(license_of(self.text, member, source, folder), license_name)

    def test_a_file_with_no_paragraph_for_it_is_refused(self):
        with self.assertRaisesRegex(Refused, "no license"):
            license_of("Files: other/*\nLicense: MIT\n", "libc.a(x.lo)", "", "x86_64")

    def test_spdx_names_and_the_expression(self):
        self.assertEqual(spdx("BSD-2-clause"), "BSD-2-Clause")
        self.assertEqual(spdx("Lucent and ISC"), "LicenseRef-Lucent AND ISC")
        self.assertEqual(spdx("public-domain"), "LicenseRef-public-domain")
        self.assertEqual(spdx("Keith_Marshall"), "LicenseRef-Keith-Marshall")
        self.assertEqual(
            expression(["MIT", "LicenseRef-public-domain", "MIT", "LicenseRef-Lucent AND ISC"]),
            "(LicenseRef-Lucent AND ISC) AND LicenseRef-public-domain AND MIT",
        )


class Checksums(unittest.TestCase):
    def test_sums_are_sha256sum_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "abc")
            with open(path, "wb") as file:
                file.write(b"abc")
            self.assertEqual(
                archives.sums([path]),
                f"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  {path}\n",
            )


class BillOfMaterials(unittest.TestCase):
    inventory = {
        "version": "1.0.0", "commit": "c0ffee", "epoch": 1798243200, "distro": "bookworm",
        "description": "show the bitwise operators",
        "packages": [
            {"name": "bitdemo-1.0.0-amd64-linux.tar.gz", "sha256": "a" * 64, "components": [
                {"name": "musl", "package": "musl-dev", "architecture": "amd64", "version": "1.2.3-1",
                 "license": "LicenseRef-public-domain AND MIT"},
                {"name": "libgcc", "package": "libgcc-12-dev", "architecture": "amd64",
                 "version": "1:12.2.0-14+deb12u1", "license": "GPL-3.0-or-later WITH GCC-exception-3.1"},
            ]},
            {"name": "bitdemo-1.0.0.tar.gz", "sha256": "b" * 64, "components": []},
        ],
    }

    def test_the_document(self):
        document = json.loads(bom.bill_of_materials(self.inventory))
        self.assertEqual(document["metadata"]["timestamp"], "2026-12-26T00:00:00Z")
        serial = uuid.UUID(document["serialNumber"].removeprefix("urn:uuid:"))
        self.assertEqual(serial.version, 5)
        self.assertEqual(serial, uuid.uuid5(uuid.NAMESPACE_URL, "a" * 64 + " " + "b" * 64))
        tarball, source = document["components"]
        self.assertNotIn("components", source)
        musl, libgcc = tarball["components"]
        self.assertEqual(musl["bom-ref"], "bitdemo-1.0.0-amd64-linux.tar.gz/musl")
        self.assertEqual(musl["purl"], "pkg:deb/debian/musl-dev@1.2.3-1?arch=amd64&distro=bookworm")
        self.assertEqual(
            libgcc["purl"], "pkg:deb/debian/libgcc-12-dev@1%3A12.2.0-14%2Bdeb12u1?arch=amd64&distro=bookworm"
        )
        self.assertEqual(
            document["dependencies"],
            [{"ref": "bitdemo", "dependsOn": ["bitdemo-1.0.0-amd64-linux.tar.gz", "bitdemo-1.0.0.tar.gz"]}],
        )


class Archives(unittest.TestCase):
    """The same files give the same bytes, whatever their modes and times on
    disk, and every entry has the archive's fixed metadata."""

    epoch = 1798243200

    def folder(self, root, file_mode, when):
        top = pathlib.Path(root, "bitdemo-1.0.0")
        (top / "bin").mkdir(parents=True)
        (top / "bin" / "bitdemo").write_bytes(b"program")
        (top / "bin" / "bitdemo").chmod(0o700 if file_mode == 0o600 else 0o775)
        (top / "README.md").write_text("Zoë's notes\n", encoding="utf-8")
        (top / "README.md").chmod(file_mode)
        for path in [top, top / "bin", top / "bin" / "bitdemo", top / "README.md"]:
            os.utime(path, (when, when))
        return top

    def twice(self, write):
        made = []
        with tempfile.TemporaryDirectory() as root:
            for number, (file_mode, when) in enumerate([(0o600, 1), (0o664, 2000000000)]):
                top = self.folder(os.path.join(root, str(number)), file_mode, when)
                write(str(top), os.path.join(root, f"{number}.archive"), self.epoch)
                made.append(pathlib.Path(root, f"{number}.archive").read_bytes())
        self.assertEqual(made[0], made[1])
        return made[0]

    def test_tarball(self):
        data = self.twice(archives.write_tarball)
        self.assertEqual(data[4:8], b"\0\0\0\0")  # gzip stores no time
        self.assertEqual(data[3] & 0x08, 0)  # nor a name
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            members = tar.getmembers()
        self.assertEqual(
            [(m.name, oct(m.mode), m.uid, m.gid, m.uname, m.mtime) for m in members],
            [
                ("bitdemo-1.0.0", "0o755", 0, 0, "", self.epoch),
                ("bitdemo-1.0.0/README.md", "0o644", 0, 0, "", self.epoch),
                ("bitdemo-1.0.0/bin", "0o755", 0, 0, "", self.epoch),
                ("bitdemo-1.0.0/bin/bitdemo", "0o755", 0, 0, "", self.epoch),
            ],
        )

    def test_zip(self):
        data = self.twice(archives.write_zip)
        with zipfile.ZipFile(io.BytesIO(data)) as zip_file:
            infos = zip_file.infolist()
        self.assertEqual(
            [(i.filename, oct(i.external_attr >> 16), i.extra, i.date_time) for i in infos],
            [
                ("bitdemo-1.0.0/README.md", "0o100644", b"", (2026, 12, 26, 0, 0, 0)),
                ("bitdemo-1.0.0/bin/bitdemo", "0o100755", b"", (2026, 12, 26, 0, 0, 0)),
            ],
        )

    def test_a_link_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            top = pathlib.Path(root, "top")
            top.mkdir()
            (top / "link").symlink_to("/etc/hostname")
            with self.assertRaisesRegex(Refused, "neither a folder nor a plain file"):
                archives.write_tarball(str(top), os.path.join(root, "out.tar.gz"), self.epoch)


class BoxIds(unittest.TestCase):
    """Root's range meets no user and no subordinate range; a user's is
    their own, and must meet no one else's."""

    passwd = "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\nodd:x:1879048200:1::/:/bin/sh\n"

    def test_root_takes_the_first_range_free_of_everyone(self):
        subordinate = sandbox.ranges("alice:100000:65536\nbob:0x:1\nfifteen:1879113728:65536\n")
        accounts = sandbox.account_ids(self.passwd)
        first = sandbox.free_range(subordinate, accounts)
        self.assertEqual(first, sandbox.ROOT_RANGE_START + 2 * sandbox.COUNT)
        self.assertEqual(sandbox.overlaps(first, subordinate), [])
        # A larger range passes over a gap too small for it.
        late = subordinate + [("late", sandbox.ROOT_RANGE_START + 4 * sandbox.COUNT, 1)]
        self.assertEqual(sandbox.free_range(late, accounts), first)
        self.assertEqual(sandbox.free_range(late, accounts, 3 * sandbox.COUNT),
                         sandbox.ROOT_RANGE_START + 5 * sandbox.COUNT)

    def test_a_user_has_their_own_range_or_is_told_how_to_get_one(self):
        accounts = sandbox.account_ids(self.passwd)
        subordinate = sandbox.ranges("alice:100000:65536\nbob:165536:65536\n")
        self.assertEqual(sandbox.own_range("alice", 1000, subordinate, accounts, "/etc/subuid"), 100000)
        with self.assertRaisesRegex(Refused, "usermod --add-subuids"):
            sandbox.own_range("carol", 1002, subordinate, accounts, "/etc/subuid")
        with self.assertRaisesRegex(Refused, "meets the ids of bob"):
            sandbox.own_range("alice", 1000, sandbox.ranges("alice:100000:65536\nbob:150000:65536\n"),
                              accounts, "/etc/subuid")
        with self.assertRaisesRegex(Refused, "meets the ids of alice"):
            sandbox.own_range("dave", 1003, sandbox.ranges("dave:1:65536\n"), accounts, "/etc/subuid")


class Record(unittest.TestCase):
    record = ("Format: 1.0\nInstalled-Build-Depends:\n cmake (= 3.25.1-1),\n libwine (= 8.0~repack-4),\n"
              " libwine:i386 (= 8.0~repack-4),\n tzdata (= 2024a-0+deb12u1)\nEnvironment:\n DEB_BUILD_OPTIONS=\"x\"\n")

    def test_each_entry_names_a_package_as_it_is_installed(self):
        installed = {"cmake:amd64", "libwine:i386", "tzdata:all"}
        self.assertEqual(build.true_record(self.record, "amd64", installed),
                         "Format: 1.0\nInstalled-Build-Depends:\n cmake (= 3.25.1-1),\n"
                         " libwine:i386 (= 8.0~repack-4),\n tzdata (= 2024a-0+deb12u1)\nEnvironment:\n"
                         " DEB_BUILD_OPTIONS=\"x\"\n")
        with self.assertRaisesRegex(Refused, "names cmake, which is not installed"):
            build.true_record(self.record, "amd64", {"libwine:i386", "tzdata:all"})


class Notices(unittest.TestCase):
    def test_only_what_is_linked_and_the_texts_of_its_licenses(self):
        text = (FIXTURES / "copyright").read_text(encoding="utf-8")
        paragraphs = [licenses.license_paragraph(text, "/usr/lib/x86_64-linux-musl/libc.a(memcpy.lo)", "", "x86_64")]
        notice = licenses.notices_of(text, paragraphs)
        self.assertIn("License: ", notice)
        self.assertNotIn("debian/", notice)
        self.assertNotIn("/usr/share/common-licenses", notice)


class CheckedCopy(unittest.TestCase):
    """The check copies regular files alone, each read once from what was
    opened; anything else fails, and is not read."""

    def test_a_fifo_a_link_a_device_and_a_folder_fail(self):
        with tempfile.TemporaryDirectory() as root:
            folder = pathlib.Path(root, "release")
            folder.mkdir()
            (folder / "SHA256SUMS").write_text("x\n", encoding="utf-8")
            os.mkfifo(folder / "bitdemo-1.0.0.tar.gz")
            (folder / "SHA256SUMS.asc").symlink_to("/etc/hostname")
            (folder / "zero").symlink_to("/dev/zero")
            (folder / "sub").mkdir()
            failures = check.copy_release(str(folder), os.path.join(root, "copy"))
            self.assertEqual(sorted(os.listdir(os.path.join(root, "copy"))), ["SHA256SUMS"])
            self.assertEqual(len(failures), 4, failures)
            self.assertRegex(failures[1], "^bitdemo-1.0.0.tar.gz is not a regular file")

    def test_sha256sums_with_foreign_lines_is_not_followed(self):
        with tempfile.TemporaryDirectory() as root:
            checker = check.Check.__new__(check.Check)
            checker.folder, checker.failures = root, 0
            pathlib.Path(root, "SHA256SUMS").write_text(
                f"{'0' * 64}  a.tar.gz\n{'0' * 64}  ../../../etc/shadow\n", encoding="utf-8")
            with contextlib.redirect_stdout(io.StringIO()) as said:
                self.assertIsNone(checker.sums_file("SHA256SUMS", ["a.tar.gz"]))
            self.assertIn("does not list exactly a.tar.gz", said.getvalue())
            self.assertEqual(checker.failures, 1)

    def test_members_that_are_links_or_leave_the_folder_fail(self):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as tar:
            for name, kind in (("top/bin/bitdemo", tarfile.SYMTYPE), ("top/../../escape", tarfile.REGTYPE),
                               ("top/hard", tarfile.LNKTYPE), ("top/ok", tarfile.REGTYPE)):
                info = tarfile.TarInfo(name)
                info.type = kind
                info.linkname = "/etc/shadow" if kind != tarfile.REGTYPE else ""
                tar.addfile(info, io.BytesIO(b""))
        with tarfile.open(fileobj=io.BytesIO(buffer.getvalue())) as tar:
            failures = check.member_failures("x.tar.gz", [(m.name, check.tar_kind(m)) for m in tar.getmembers()])
        self.assertEqual(failures, ["x.tar.gz: top/bin/bitdemo is a symbolic link, not a file or a folder",
                                    "x.tar.gz: top/../../escape leaves the folder it is unpacked in",
                                    "x.tar.gz: top/hard is a hard link, not a file or a folder"])


class Safety(unittest.TestCase):
    """What is checked is what is used: a folder others may write, a
    link or a FIFO in a file's place, a file git is told to take as
    unchanged."""

    def test_folders_others_may_write_are_refused_but_a_sticky_one_of_roots(self):
        with tempfile.TemporaryDirectory() as root:
            os.chmod(root, 0o700)
            for mode, refused in ((0o777, True), (0o1775, True), (0o755, False)):
                folder = os.path.join(root, oct(mode))
                os.mkdir(folder)
                os.chmod(folder, mode)
                if refused:
                    with self.assertRaisesRegex(Refused, "which others can write"):
                        safety.private_parent(os.path.join(folder), "DIR's folder")
                else:
                    self.assertEqual(safety.private_parent(folder, "DIR's folder"), os.path.realpath(folder))

    def test_a_file_is_opened_once_without_following_a_link(self):
        with tempfile.TemporaryDirectory() as root:
            os.chmod(root, 0o700)
            plain = pathlib.Path(root, "system.tar")
            plain.write_bytes(b"tar")
            with safety.open_private(str(plain), "--system") as file:
                self.assertEqual(file.read(), b"tar")
            pathlib.Path(root, "link.tar").symlink_to(plain)
            with self.assertRaisesRegex(Refused, "--system, .*link.tar: Too many levels of symbolic links"):
                safety.open_private(os.path.join(root, "link.tar"), "--system")
            os.mkfifo(os.path.join(root, "fifo.tar"))
            with self.assertRaisesRegex(Refused, "is not a regular file"):
                safety.open_private(os.path.join(root, "fifo.tar"), "--system")
            plain.chmod(0o666)
            with self.assertRaisesRegex(Refused, "others can write it"):
                safety.open_private(str(plain), "--system")

    @unittest.skipUnless(shutil.which("git"), "needs git: apt-get install git")
    def test_a_change_git_is_told_to_assume_unchanged_is_found(self):
        with tempfile.TemporaryDirectory() as root:
            def run(*arguments):
                subprocess.run(["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@example.org", *arguments],
                               check=True, capture_output=True)
            run("init", "-q")
            pathlib.Path(root, '"draft" notes.md').write_text("one\n", encoding="utf-8")
            pathlib.Path(root, "kept.txt").write_text("kept\n", encoding="utf-8")
            run("add", "-A")
            run("commit", "-q", "-m", "one")
            self.assertEqual(make.tracked_changes(root, "sha1"), [])
            run("update-index", "--assume-unchanged", '"draft" notes.md')
            pathlib.Path(root, '"draft" notes.md').write_text("two\n", encoding="utf-8")
            self.assertEqual(make.tracked_changes(root, "sha1"), ['"draft" notes.md'])


if __name__ == "__main__":
    unittest.main()
