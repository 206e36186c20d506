"""A clean Debian system to build in: release.py system [--suite SUITE]
FOLDER makes, or finds made, a Debian system of SUITE (this machine's
release unless named) that holds what tools/debian/control's Build-Depends
names at HEAD and build-essential, and nothing it has not asked for, as
Debian's own build machines do with sbuild: a tarball by mmdebstrap from
the Debian mirrors this machine's apt uses, with the suite's updates and
security updates, kept in FOLDER under a name made from what went into
it, with its SHA-256 beside it (which tells a broken file, not who wrote
it: FOLDER must be no one else's to write), and made anew when that does
not match.  The system's /etc/apt/sources.list says what it was made
from.  It prints the tarball's path, which release.sh --system takes."""

import fcntl
import hashlib
import os
import re
import stat
import subprocess
import sys
import tempfile

from release import safety, sandbox
from release.archives import digest
from release.build import output
from release.table import build_depends
from release.text import Refused, read_text, write_bytes


def sources(suite):
    """The apt lines the system is made from: the suite, its updates and its
    security updates, from the mirrors this machine's apt uses."""
    targets = output(["apt-get", "indextargets", "--format", "$(LABEL)|$(REPO_URI)", "Origin: Debian",
                      "Created-By: Packages"]).split("\n")
    mirrors = sorted({line.split("|", 1)[1] for line in targets if line.startswith("Debian|")})
    security = sorted({line.split("|", 1)[1] for line in targets if line.startswith("Debian-Security|")})
    if not mirrors:
        raise Refused("apt is configured with no Debian mirror to make the system from")
    lines = [f"deb {mirrors[0]} {suite} main", f"deb {mirrors[0]} {suite}-updates main"]
    if security:
        lines.append(f"deb {security[0]} {suite}-security main")
    return lines


def locked(cache):
    """The cache's lock, held: a file of the caller's, opened without
    following a link and never truncated."""
    try:
        descriptor = os.open(f"{cache}/.lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except OSError as error:
        raise Refused(f"{cache}/.lock: {error.strerror}") from None
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode) or status.st_uid != os.getuid():
        os.close(descriptor)
        raise Refused(f"{cache}/.lock is not a file of the caller's")
    fcntl.flock(descriptor, fcntl.LOCK_EX)
    return descriptor


def system_command(arguments):
    """Makes or finds the system to build in; its exit status."""
    suite, cache = arguments.suite, arguments.folder
    os.makedirs(cache, mode=0o700, exist_ok=True)
    cache = safety.private_parent(cache, "FOLDER")
    if not os.path.exists("/usr/bin/mmdebstrap"):
        raise Refused("missing, and needed for the system: mmdebstrap (mmdebstrap)")
    if os.getuid() != 0:
        # mmdebstrap's unshare mode maps the caller's subordinate ids.
        sandbox.box_ids()
    root = safety.private_repository(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    control = safety.git(root, "cat-file", "blob", "HEAD:tools/debian/control").decode()
    packages = sorted(set(build_depends(control)) | {"build-essential"})
    host = output(["dpkg", "--print-architecture"])
    architectures = [host] + sorted({p.split(":")[1] for p in packages if ":" in p} - {host})
    if not suite:
        codename = re.search(r"^VERSION_CODENAME=([a-z]+)$", read_text("/etc/os-release"), re.M)
        if not codename:
            raise Refused("/etc/os-release names no Debian release (VERSION_CODENAME): name one with --suite")
        suite = codename.group(1)
    lines = sources(suite)
    recipe = f"{suite} {' | '.join(lines)} {','.join(architectures)} {','.join(packages)}"
    tarball = f"{cache}/bitdemo-build-system-{suite}-{hashlib.sha256(recipe.encode()).hexdigest()[:16]}.tar"
    # One caller makes the system at a time; the others wait, then find it.
    lock = locked(cache)
    try:
        if not (os.path.isfile(tarball) and os.path.isfile(f"{tarball}.sha256")
                and read_text(f"{tarball}.sha256").strip() == digest(tarball)):
            make_system(cache, tarball, suite, architectures, packages, lines)
    finally:
        os.close(lock)
    print(tarball)
    return 0


def make_system(cache, tarball, suite, architectures, packages, lines):
    """Makes the system's TARBALL, and its SHA-256 beside it, in CACHE.  As
    root, mmdebstrap's own mounts are made in namespaces of their own; as
    another user, in its unshare mode, as the root of the caller's
    subordinate ids, with its own temporary folder where those can reach
    it, and the tarball written to its standard output."""
    print(f"release.py system: making {suite} for {' '.join(architectures)} from:\n  " + "\n  ".join(lines),
          file=sys.stderr)
    work = tempfile.mkdtemp(dir=cache)
    try:
        if os.getuid() == 0:
            mode = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child", "--",
                    "mmdebstrap", "--mode=root"]
            environment = {**os.environ, "TMPDIR": work}
        else:
            mode = ["mmdebstrap", "--mode=unshare"]
            environment = {name: value for name, value in os.environ.items() if name != "TMPDIR"}
        command = [*mode, "--quiet", "--format=tar", "--variant=buildd", f"--architectures={','.join(architectures)}",
                   "--aptopt=APT::Install-Recommends \"false\"", f"--include={','.join(packages)}", suite, "-", *lines]
        with open(f"{work}/system.tar", "wb") as out, open(f"{work}/mmdebstrap.log", "wb") as log:
            made = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=log, env=environment,
                                  check=False)
        if made.returncode != 0:
            sys.stderr.write(read_text(f"{work}/mmdebstrap.log"))
            raise Refused(f"mmdebstrap cannot make the system (exit status {made.returncode})")
        os.chmod(f"{work}/system.tar", 0o644)
        write_bytes(f"{work}/system.tar.sha256", (digest(f"{work}/system.tar") + "\n").encode())
        os.replace(f"{work}/system.tar", tarball)
        os.replace(f"{work}/system.tar.sha256", f"{tarball}.sha256")
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", "--", work], check=False)
