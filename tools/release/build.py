"""What runs in the build's box (enter-box.sh starts it): every program of
the table built and tested, each package staged by its install component
and packed, the bill of materials and the record of the build, and all of
it, as a tar, to standard output, for the caller to sign.  The input is
in /input: source.tar, the commit's export; changelog, the Debian
changelog; authenticode/, the pair that signs bitdemo.exe.  What the steps
print goes to standard error."""

import concurrent.futures
import datetime
import os
import re
import shutil
import subprocess
import sys
import tarfile

from release.archives import digest, normalize, sums, unpack, write_gzip, write_tarball, write_zip
from release.bom import bill_of_materials
from release.licenses import expression, license_paragraph, notices_of, spdx
from release.table import package_file, package_top, read_targets
from release.text import Refused, read_text, write_bytes

WORK = "/tmp/release"
INPUT = "/input"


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
            sys.stderr.write(read_text(log))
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


def package_of(package_name):
    """An installed package's NAME:ARCH, as dpkg-query gives it."""
    return output(["dpkg-query", "-W", "-f=${Package}:${Architecture}", "--", package_name])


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
        data = subprocess.run([tree_facts["ar"], "p", whole.group(1), whole.group(2)], capture_output=True,
                              check=True).stdout
    else:
        with open(member, "rb") as file:
            data = file.read()
    write_bytes(f"{WORK}/object", data)
    dwarf = subprocess.run([tree_facts["objdump"], "--dwarf=info", f"{WORK}/object"],
                           capture_output=True, text=True, errors="replace", check=False).stdout
    for line in dwarf.splitlines():
        if "DW_AT_name" in line:
            return line.rsplit(": ", 1)[-1].strip().removeprefix("./")
    return ""


def linked(tree, owner):
    """What a program links of installed packages, from its link map: its C
    library's package, the Files paragraphs of that package's copyright
    file that its objects' sources match, and GCC's runtime's package.
    Anything else linked is a refusal."""
    library = package_of(tree["c_library_package"])
    gcc = owner(output([tree["compiler"], "-print-libgcc-file-name"]))
    objects = sorted(set(re.findall(r"/usr/[^ ():]+(?:\.a\([^)]+\)|\.o\b)", read_text(tree["link_map"]))))
    copyright_text = read_text(f"/usr/share/doc/{library.split(':')[0]}/copyright")
    paragraphs = []
    for member in objects:
        package = owner(member.split("(")[0])
        if package == library:
            folder = os.path.basename(tree["c_library_dir"])
            paragraphs.append(license_paragraph(copyright_text, member, source_of(tree, member), folder))
        elif package != gcc:
            raise Refused(f"the program links {member}, of {package}, which is neither its C library "
                          "nor GCC's runtime")
    if "GCC RUNTIME LIBRARY EXCEPTION" not in read_text(f"/usr/share/doc/{gcc.split(':')[0]}/copyright"):
        raise Refused(f"the copyright file of {gcc} does not give GCC's runtime library exception")
    return library, paragraphs, gcc


def notices(package, what, paragraphs=None):
    """The notices of the C library linked into a program, from the
    copyright file of the Debian package that holds it: the whole file, or
    only the PARAGRAPHS that what is linked matched, and the texts of their
    licenses.  GCC's own runtime, linked in too, is under its runtime
    library exception, which asks for none."""
    source, version = output(["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package]).split()
    name = package.split(":")[0]
    text = read_text(f"/usr/share/doc/{name}/copyright")
    if paragraphs is None:
        return (f"bitdemo for {what} is linked statically with {source} (Debian source package {source},\n"
                f"version {version}), whose copyright and license notices follow, as Debian\n"
                f"states them for its package {name}.\n\n" + text)
    return (f"bitdemo for {what} is linked statically with parts of {source}, version\n"
            f"{version}.  The copyright and license notices of those parts follow.\n\n"
            + notices_of(text, paragraphs))


def start():
    """The box's own settings, and the release's output: the standard
    output it was given, which nothing else may write."""
    # The box's first process is bubblewrap's, which reaps every process
    # the build leaves to it (wine's server among them).
    if os.getppid() != 1 or not os.path.isdir(INPUT):
        raise Refused("the build runs only in the box that tools/release.sh makes")
    release_out = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    os.umask(0o022)
    # /tmp is the box's own, and TMPDIR is left unset: Debian 13's wine
    # dies at start-up where it is set.
    os.environ.update(LC_ALL="C", TZ="UTC", HOME="/tmp/home")
    for folder in (WORK, "/tmp/home", f"{WORK}/debian", f"{WORK}/source"):
        os.makedirs(folder, mode=0o700)
    return release_out


def configure(rows):
    """Configures every tree first, each by its preset with BITDEMO_ARCH, so
    that whatever any target lacks (its compiler, musl, qemu-user, wine)
    is named before anything is built."""
    lacking = []
    for row in rows:
        name = row["name"]
        log = f"{WORK}/{name}.log"
        settings = ["--preset", row["preset"], f"-DBITDEMO_ARCH={name}"]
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
        if "deb" in row["packages"].split() and tree["architecture"] != name:
            lacking.append(f"{name}: {' '.join(settings)} builds for '{tree['architecture']}'")
        elif tree["crosscompiling"] == "TRUE" and not tree["emulator"]:
            lacking.append(f"{name}: {row['runner']} ({row['runner_packages']}), to run the tests")
    if lacking:
        raise Refused("cannot build every program:" + "".join(f"\n  {line}" for line in lacking))


def build_and_test(row):
    """One program built and tested, and each of its packages staged as its
    install component lays it out; the tests' summary, or the refusal."""
    name, build = row["name"], f"{WORK}/{row['name']}/build"
    try:
        step(["cmake", "--build", build], log=f"{WORK}/{name}.log")
        step(["ctest", "--test-dir", build, "--output-on-failure", "-j", "2"], log=f"{WORK}/{name}.tests")
        # The Windows program was stripped as it was linked; strip(1)
        # would write the time into its header.
        strip = [] if "zip" in row["packages"].split() else ["--strip"]
        for kind in row["packages"].split():
            step(["cmake", "--install", build, "--component", kind, "--prefix", f"{WORK}/{name}/{kind}", *strip],
                 log=f"{WORK}/{name}.install")
    except Refused as refusal:
        return f"release.sh: {name}: {refusal}"
    passed = [line for line in read_text(f"{WORK}/{name}.tests").split("\n") if re.match(r"[0-9]+% tests passed", line)]
    return "\n".join(passed)


def build_all(rows):
    """Every program at once, each one's report shown whole, in the
    table's order."""
    for row in rows:
        print(f"=== {row['name']}: build and test", file=sys.stderr, flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
        reports = list(pool.map(build_and_test, rows))
    failed = []
    for row, report in zip(rows, reports):
        print(f"=== {row['name']}:\n{report}", file=sys.stderr)
        if report.startswith("release.sh: "):
            failed.append(row["name"])
    if failed:
        raise Refused(f"these programs failed to build or pass their tests: {' '.join(failed)}")


def pack_linux(row, version, epoch, maintainer_field):
    """A Linux row's tarball and .deb, their paths."""
    arch = row["name"]
    tree = facts(arch)
    third_party = notices(tree["c_library_package"], f"Linux on {arch}")
    # The tarball: its component's program, manual, README and license,
    # and the notices, in a folder of its own.
    top = f"{WORK}/{arch}/{package_top('tarball', version, arch)}"
    os.rename(f"{WORK}/{arch}/tarball", top)
    write_bytes(f"{top}/share/doc/bitdemo/THIRD-PARTY-NOTICES", third_party.encode())
    tarball = f"{WORK}/{arch}/{package_file('tarball', version, arch)}"
    write_tarball(top, tarball, epoch)
    # The .deb: its component, laid out as Debian's policy wants it, with
    # the manual gzipped, the notices and the changelog, and a control file
    # made by dpkg-gencontrol from tools/debian/control and the changelog,
    # with the Installed-Size it reckons.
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
    package = f"{WORK}/{arch}/{package_file('deb', version, arch)}"
    step(["dpkg-deb", "--root-owner-group", "-Zxz", "--threads-max=1", "--build", deb, package],
         log=f"{WORK}/{arch}.deb.log")
    return [tarball, package]


def windows_manual(man_page):
    """The manual of bitdemo.exe as plain text: the Windows man page as
    groff renders it, with no hyphenation, and without the header and
    footer lines a man page has, which name a section of Unix's manual."""
    lines = output(["groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", "-rcR=1", man_page]).split("\n")
    title = re.compile(r"BITDEMO\(1\)")
    while lines and (not lines[0].strip() or title.search(lines[0])):
        lines.pop(0)
    while lines and (not lines[-1].strip() or title.search(lines[-1])):
        lines.pop()
    return "\n".join(lines) + "\n"


def pack_windows(row, version, epoch, certificate_wanted):
    """The zip: its component's bitdemo.exe, README and license, with the
    notices and the manual as plain text, for Windows has no man(1), all
    with Windows's line ends, in a folder of its own."""
    name = row["name"]
    windows = facts(name)
    stage = f"{WORK}/{name}"
    top = f"{stage}/{package_top('zip', version, name)}"
    os.rename(f"{stage}/zip", top)
    if certificate_wanted:
        # Signed at SOURCE_DATE_EPOCH and with no time-stamp server, the same
        # key gives the same bytes.
        certificate = f"{INPUT}/authenticode"
        step(["osslsigncode", "sign", "-certs", f"{certificate}/cert.pem", "-key", f"{certificate}/key.pem",
              "-h", "sha256", "-time", str(epoch), "-n", "bitdemo", "-in", f"{top}/bitdemo.exe",
              "-out", f"{stage}/signed.exe"], log=f"{stage}.sign.log")
        os.replace(f"{stage}/signed.exe", f"{top}/bitdemo.exe")
        os.chmod(f"{top}/bitdemo.exe", 0o755)

    def crlf(text):
        return re.sub(r"\r*\n", "\r\n", text).encode()

    _, paragraphs, _ = linked(windows, Owners())
    write_bytes(f"{top}/THIRD-PARTY-NOTICES.txt", crlf(notices(windows["c_library_package"], "Windows", paragraphs)))
    write_bytes(f"{top}/MANUAL.txt", crlf(windows_manual(f"{stage}/build/bitdemo.1")))
    package = f"{stage}/{package_file('zip', version, name)}"
    write_zip(top, package, epoch)
    return package


def inventory_of(rows, files, version, commit, epoch):
    """What the bill of materials describes: every package by its digest,
    and the licenses and versions of what each program links."""
    owner = Owners()
    distro = re.search(r"^VERSION_CODENAME=([a-z]*)$", read_text("/etc/os-release"), re.M)
    parts_of = {}
    for row in rows:
        tree = facts(row["name"])
        library, paragraphs, gcc = linked(tree, owner)
        licenses = [spdx(p["License"].split("\n", 1)[0].strip()) for p in paragraphs]
        parts = []
        for part, package, license_expression in (
            (row["c_library"], library, expression(licenses)),
            ("libgcc", gcc, "GPL-3.0-or-later WITH GCC-exception-3.1"),
        ):
            debian_name, debian_arch, debian_version = output(
                ["dpkg-query", "-W", "-f=${Package}\t${Architecture}\t${Version}", "--", package]).split("\t")
            parts.append({"name": part, "package": debian_name, "architecture": debian_arch,
                          "version": debian_version, "license": license_expression})
        for kind in row["packages"].split():
            parts_of[package_file(kind, version, row["name"])] = parts
    linux = next(row["name"] for row in rows if "deb" in row["packages"].split())
    return {"version": version, "commit": commit, "epoch": epoch, "distro": distro.group(1) if distro else "",
            "description": facts(linux)["description"],
            "packages": [{"name": package, "sha256": digest(f"{files}/{package}"),
                          "components": parts_of.get(package, [])} for package in sorted(os.listdir(files))]}


def true_record(record, architecture, installed):
    """dpkg-genbuildinfo's record with each Installed-Build-Depends entry
    naming a package as it is installed: an entry without an architecture
    is the build architecture's or all's, so one that is neither (its walk
    of a foreign package's dependencies names the build architecture's
    package, which is not installed) is left out where INSTALLED holds the
    package for another architecture, and refused where it holds none."""
    lines = record.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Installed-Build-Depends:"))
    end = next((i for i in range(start + 1, len(lines)) if not lines[i].startswith(" ")), len(lines))
    kept = []
    for line in lines[start + 1:end]:
        name = line.split()[0]
        if ":" in name or f"{name}:{architecture}" in installed or f"{name}:all" in installed:
            kept.append(line.rstrip(","))
        elif not any(package.split(":")[0] == name for package in installed):
            raise Refused(f"the record names {name}, which is not installed")
    return "\n".join(lines[:start + 1] + [f"{line}," for line in kept[:-1]] + kept[-1:] + lines[end:])


def record_of(files, commit, epoch, certificate_wanted, rows):
    """The record of the build, Debian's .buildinfo, by dpkg-genbuildinfo:
    every file's checksums, and every installed package that
    tools/debian/control's Build-Depends, build-essential and the essential
    packages come to, with all they depend on.  dpkg-genbuildinfo dates it
    by the clock, as Debian's own records are dated, for Debian keeps them
    beside an archive rather than in a release; here it is one of the
    release's signed files, which a rebuild must give byte for byte, so its
    Build-Date is SOURCE_DATE_EPOCH, on a clock frozen there.  The commit
    is added below its version."""
    for package in sorted(os.listdir(files)):
        if not package.endswith(".deb"):
            step(["dpkg-distaddfile", package, "-", "-"], cwd=WORK)
    frozen = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    record = output(["faketime", "-f", frozen, "dpkg-genbuildinfo", "--build=any", f"-u{files}", "-O"], cwd=WORK)
    here = output(["dpkg", "--print-architecture"])
    installed = set(output(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package}:${Architecture}\n"]).split("\n"))
    installed = {line.split()[1] for line in installed if line.startswith("ii")}
    record = true_record(record, here, installed)
    record = re.sub(r"^(Version: .*)$", rf"\1\nX-Source-Commit: {commit}", record, count=1, flags=re.M) + "\n"
    check_tools(record, here, certificate_wanted, rows)
    return record


def check_tools(record, here, certificate_wanted, rows):
    """Every tool that made a byte of the release came from a package the
    record names: none from outside dpkg, and none it leaves out."""
    owner = Owners()
    recorded = set(re.findall(r"^ (\S+) \(= ", record.split("Installed-Build-Depends:", 1)[1], re.M))
    tools = ["bash", "cmake", "ctest", "ninja", "git", "tar", "xz", "dpkg-deb", "dpkg-gencontrol",
             "dpkg-genbuildinfo", "faketime", "python3", "groff"] + (["osslsigncode"] if certificate_wanted else [])
    trees = {row["name"]: facts(row["name"]) for row in rows}
    for tree in trees.values():
        compiler = tree["compiler"]
        tools += [compiler, output([compiler, "-print-prog-name=cc1plus"]), output([compiler, "-print-libgcc-file-name"]),
                  output([compiler, "-print-prog-name=ld"]), tree["objcopy"], tree["objdump"], tree["ar"]]
        tools += [tree["linker"]] if tree["linker"] else []
    sources = [(tool, owner(tool)) for tool in tools]
    sources += [(f"{name}'s C library", package_of(tree["c_library_package"])) for name, tree in trees.items()]
    for what, package in sources:
        name, _, arch = package.partition(":")
        if (name if arch in (here, "all") else package) not in recorded:
            raise Refused(f"{what} comes from {package}, which tools/debian/control's Build-Depends does not bring in")


def send(files, release_out):
    """Checksums, and every file out of the box, as a tar."""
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


def box(maintainer_field, certificate_wanted):
    """Builds, tests and packs the release in the box, and writes it, as a
    tar, to standard output."""
    release_out = start()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    source_tar = f"{INPUT}/source.tar"
    with open(source_tar, "rb") as file:
        commit = output(["git", "get-tar-commit-id"], stdin=file)
    unpack(source_tar, f"{WORK}/source", strip=1)
    os.chdir(f"{WORK}/source")
    if certificate_wanted:
        # The packages that only a release signed for Windows needs.
        os.environ["DEB_BUILD_PROFILES"] = "pkg.bitdemo.authenticode"
    version = output(["cmake", "-DCHANGELOG=CHANGELOG.md", "-P", "cmake/Version.cmake"]).split()[0]
    rows = read_targets(read_text("cmake/targets.txt"))
    # Debian's tools work in a folder that holds debian/control and
    # debian/changelog, and list what they make in debian/files.
    shutil.copy("tools/debian/control", f"{WORK}/debian/control")
    shutil.copy(f"{INPUT}/changelog", f"{WORK}/debian/changelog")
    if subprocess.run(["dpkg-checkbuilddeps", "tools/debian/control"], check=False).returncode != 0:
        raise Refused("install what tools/debian/control's Build-Depends names first")

    configure(rows)
    build_all(rows)
    packages = []
    for row in rows:
        if "deb" in row["packages"].split():
            packages += pack_linux(row, version, epoch, maintainer_field)
        if "zip" in row["packages"].split():
            packages.append(pack_windows(row, version, epoch, certificate_wanted))
    # The source: the export every program was built from, which also
    # records the commit.
    packages.append(f"{WORK}/{package_file('source', version, '')}")
    with open(source_tar, "rb") as file:
        write_gzip(file.read(), packages[-1])

    files = f"{WORK}/files"
    os.makedirs(files)
    for package in packages:
        shutil.copy(package, files)
    inventory = inventory_of(rows, files, version, commit, epoch)
    write_bytes(f"{files}/{package_file('bom', version, '')}", bill_of_materials(inventory).encode())
    record = record_of(files, commit, epoch, certificate_wanted, rows)
    write_bytes(f"{files}/{package_file('buildinfo', version, '')}", record.encode())
    send(files, release_out)
