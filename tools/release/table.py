"""The table of targets, cmake/targets.txt, and the names of the files a
release of it holds; and what tools/debian/control's Build-Depends names."""

from release.text import Refused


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


def package_file(kind, version, name):
    """The file name of the package of KIND (tarball, deb, zip) of the row
    NAME, or of the release's own files (source, bom, buildinfo)."""
    return {
        "tarball": f"bitdemo-{version}-{name}-linux.tar.gz",
        "deb": f"bitdemo_{version}_{name}.deb",
        "zip": f"bitdemo-{version}-{name}.zip",
        "source": f"bitdemo-{version}.tar.gz",
        "bom": f"bitdemo-{version}.cdx.json",
        "buildinfo": f"bitdemo-{version}.buildinfo",
    }[kind]


def package_top(kind, version, name):
    """The folder a row's tarball or zip unpacks into."""
    return package_file(kind, version, name).removesuffix(".tar.gz").removesuffix(".zip")


def release_packages(rows, version):
    """Every package of a release, with the row it is of (None for the
    source, the bill of materials and the record), in the table's order."""
    found = [(package_file(kind, version, row["name"]), row) for row in rows for kind in row["packages"].split()]
    return found + [(package_file(kind, version, ""), None) for kind in ("source", "bom", "buildinfo")]


def build_depends(control):
    """The packages that a control file's Build-Depends names, as NAME or
    NAME:ARCH: each group's first choice, every build profile's too, with
    no version, as python3-debian reads the field."""
    try:
        from debian.deb822 import Deb822, PkgRelation  # pylint: disable=import-outside-toplevel
    except ImportError:
        raise Refused("reading Build-Depends needs python3-debian (apt-get install python3-debian)") from None

    source = next(Deb822.iter_paragraphs(control.split("\n")), None)
    if source is None or "Build-Depends" not in source:
        raise Refused("tools/debian/control has no Build-Depends")
    names = []
    for group in PkgRelation.parse_relations(source["Build-Depends"]):
        first = group[0]
        names.append(first["name"] + (f":{first['archqual']}" if first.get("archqual") else ""))
    return names
