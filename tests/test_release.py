"""Unit tests of tools/release.py's converters and checks, on the small
fixture files in tests/release/.

usage: python3 -I tests/test_release.py
"""

import importlib.util
import io
import json
import os
import pathlib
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
_spec = importlib.util.spec_from_file_location("release", HERE.parent / "tools" / "release.py")
release = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(release)

USUAL = "Zoë Ångström Throwaway Maintainer <throwaway@example.org>"


class Maintainer(unittest.TestCase):
    def test_names_in_any_script_and_a_long_one_pass(self):
        for name, address, field in [
            ("Zoë Ångström Throwaway Maintainer", "throwaway@example.org", USUAL),
            ("", "Jane Doe <jane@example.org>", "Jane Doe <jane@example.org>"),
            ("山田 太郎", "taro@example.jp", "山田 太郎 <taro@example.jp>"),
        ]:
            self.assertEqual(release.maintainer(name, address), field)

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
            ("Not \udcff UTF-8", "x@example.org", "UTF-8"),
        ]:
            with self.subTest(name=name, address=address):
                with self.assertRaisesRegex(release.Refused, why):
                    release.maintainer(name, address)


class Targets(unittest.TestCase):
    def test_the_table_gives_every_row_what_the_release_reads(self):
        rows = release.read_targets((HERE.parent / "cmake" / "targets.txt").read_text(encoding="utf-8"))
        self.assertEqual(len({row["name"] for row in rows}), len(rows))
        for row in rows:
            for field in ("name", "preset", "triple", "machine", "page", "c_library", "c_library_package",
                          "c_library_licenses", "runner", "runner_packages", "packages"):
                self.assertTrue(row[field], f"{row['name']} has no {field}")
            self.assertLessEqual(set(row["packages"].split()), {"tarball", "deb", "zip"}, row["name"])
            self.assertRegex(row["c_library_package"], r"^[a-z0-9.+-]+:[a-z0-9]+$")
            int(row["machine"], 0)

    def test_a_row_short_of_a_field_is_refused_and_a_dash_is_empty(self):
        self.assertEqual(release.read_targets("# a\nname|flags\nx|-\n"), [{"name": "x", "flags": ""}])
        with self.assertRaisesRegex(release.Refused, "rows have not the 2 fields of the header: y"):
            release.read_targets("name|flags\nx|-\ny\n")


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
        self.assertEqual(release.build_depends(control),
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
        self.assertEqual(release.installed_in(status), {
            "musl-dev:arm64": ("1.2.3-1", "musl", "1.2.3-1"),
            "libgcc-12-dev:amd64": ("12.2.0-14+b1", "gcc-12", "12.2.0-14"),
            "cmake:amd64": ("3.25.1-1", "cmake", "3.25.1-1"),
        })


class Changelog(unittest.TestCase):
    def test_the_fixture_converts_as_debian_writes_it(self):
        markdown = (FIXTURES / "CHANGELOG.md").read_text(encoding="utf-8")
        expected = (FIXTURES / "changelog").read_text(encoding="utf-8")
        self.assertEqual(release.debian_changelog(markdown, USUAL), expected)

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
                with self.assertRaisesRegex(release.Refused, why):
                    release.debian_changelog(markdown, USUAL)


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
                self.assertEqual(release.license_of(self.text, member, source, folder), license_name)

    def test_a_file_with_no_paragraph_for_it_is_refused(self):
        with self.assertRaisesRegex(release.Refused, "no license"):
            release.license_of("Files: other/*\nLicense: MIT\n", "libc.a(x.lo)", "", "x86_64")

    def test_spdx_names_and_the_expression(self):
        self.assertEqual(release.spdx("BSD-2-clause"), "BSD-2-Clause")
        self.assertEqual(release.spdx("Lucent and ISC"), "LicenseRef-Lucent AND ISC")
        self.assertEqual(release.spdx("public-domain"), "LicenseRef-public-domain")
        self.assertEqual(release.spdx("Keith_Marshall"), "LicenseRef-Keith-Marshall")
        self.assertEqual(
            release.expression(["MIT", "LicenseRef-public-domain", "MIT", "LicenseRef-Lucent AND ISC"]),
            "(LicenseRef-Lucent AND ISC) AND LicenseRef-public-domain AND MIT",
        )


class Checksums(unittest.TestCase):
    def test_sums_are_sha256sum_lines(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "abc")
            with open(path, "wb") as file:
                file.write(b"abc")
            self.assertEqual(
                release.sums([path]),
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
        document = json.loads(release.bill_of_materials(self.inventory))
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
        data = self.twice(release.write_tarball)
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
        data = self.twice(release.write_zip)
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
            with self.assertRaisesRegex(release.Refused, "neither a folder nor a plain file"):
                release.write_tarball(str(top), os.path.join(root, "out.tar.gz"), self.epoch)


if __name__ == "__main__":
    unittest.main()
