"""The release, outside the box: tools/release.sh starts this.  It checks
what it is asked, exports the commit and checks the export, and then runs
on from the export's own copy of this program: it makes the Debian
changelog, runs the box, signs what the box made with the caller's
gpg-agent, checks the signature as users will, and makes DIR in one
rename."""

import argparse
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unicodedata

from release import safety, sandbox
from release.archives import unpack
from release.text import Refused, debian_changelog, maintainer, read_text, write_bytes

USAGE = ("usage: DEBFULLNAME=NAME DEBEMAIL=ADDRESS tools/release.sh [--sign KEYID] [--authenticode CERT KEY] "
         "[--system TARBALL] DIR")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Catchable signals that end the release, each removing what it made.
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


class Usage(Exception):
    """A wrong use of the release."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Usage(message)


def parse(arguments):
    """The options and DIR, from the arguments; --from-export is the
    export's own, given by the release to itself."""
    parser = Parser(add_help=False)
    parser.add_argument("--sign", default="")
    parser.add_argument("--authenticode", nargs=2)
    parser.add_argument("--system", default="")
    parser.add_argument("--from-export", nargs=3, metavar=("WORK", "REPOSITORY", "COMMIT"))
    parser.add_argument("folder", metavar="DIR")
    options = parser.parse_args(arguments)
    # An option in DIR's place is a mistake ("--sign" with no key), not a name.
    if options.folder.startswith("-"):
        raise Usage(f"DIR may not begin with '-': {options.folder}")
    return options


def out_dir(folder):
    """DIR, resolved once: absent, or an empty folder, no link, of the
    caller's own, that no one else can write, in folders that no one else
    can write either, so that nothing can be planted in it or swapped for
    it."""
    parent = safety.private_parent(os.path.dirname(os.path.abspath(folder)), "DIR's folder")
    resolved = os.path.join(parent, os.path.basename(os.path.abspath(folder)))
    try:
        status = os.lstat(resolved)
    except FileNotFoundError:
        return resolved
    if os.path.islink(resolved):
        raise Refused(f"{folder} is a symbolic link")
    if not os.path.isdir(resolved):
        raise Refused(f"{folder} is not a folder")
    if status.st_uid != os.getuid():
        raise Refused(f"{folder} belongs to another user")
    if status.st_mode & 0o022:
        raise Refused(f"{folder} can be written by others")
    if os.listdir(resolved):
        raise Refused(f"{folder} is not empty")
    return resolved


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
                "where the agent asks for it once, or give the agent the passphrase first: with "
                "allow-preset-passphrase in gpg-agent.conf, /usr/lib/gnupg/gpg-preset-passphrase --preset KEYGRIP "
                "(CONTRIBUTING.md shows how).  Or is the key expired?")
        return signature


def blob_id(data, object_format):
    """The id git gives a blob of DATA."""
    return hashlib.new(object_format, b"blob %d\0" % len(data) + data).hexdigest()


def tracked_changes(root, object_format):
    """The tracked files whose bytes in the work tree are not the index's,
    hashed here, with no filter, no fsmonitor and whatever git is told to
    assume unchanged."""
    changed = []
    for entry in safety.git(root, "ls-files", "-z", "--stage").split(b"\0"):
        if not entry:
            continue
        header, name = entry.split(b"\t", 1)
        if not header.startswith(b"100"):
            continue  # a link or a submodule, which the export refuses
        path = os.path.join(root, os.fsdecode(name))
        try:
            with open(path, "rb") as file:
                same = not os.path.islink(path) and blob_id(file.read(), object_format) == header.split()[1].decode()
        except OSError:
            same = False
        if not same:
            changed.append(os.fsdecode(name))
    return changed


def objects_only(root, work, object_format):
    """A bare repository in WORK with nothing of its own (no configuration,
    hook, attribute file or ref) that reads the clone's objects: git runs
    on the commit there, so that nothing the clone's .git holds but its
    objects (a filter or a hook its configuration names, an attribute its
    info/attributes gives) takes part."""
    bare = f"{work}/git"
    subprocess.run(["git", "init", "-q", "--bare", f"--object-format={object_format}", bare],
                   env={**os.environ, **safety.GIT_ENVIRONMENT}, capture_output=True, check=True)
    objects = safety.git(root, "rev-parse", "--path-format=absolute", "--git-path", "objects").decode().strip()
    write_bytes(f"{bare}/objects/info/alternates", f"{objects}\n".encode())
    return bare


def export(root, commit, work):
    """The commit's source, as source.tar in WORK and unpacked in
    WORK/source, and its version.  Never the work tree, which may hold
    files git does not track or that it is told to assume unchanged; no
    link is followed out of it (a tracked symbolic link, or a submodule, is
    refused), and every file of the export must hash to its blob in the
    commit, so that no filter or attribute changes a byte.  The same tar,
    compressed, is the source tarball.  ROOT is a repository of the
    commit's objects alone (objects_only)."""
    write_bytes(f"{work}/CHANGELOG.md", safety.git(root, "cat-file", "blob", f"{commit}:CHANGELOG.md"))
    write_bytes(f"{work}/Version.cmake", safety.git(root, "cat-file", "blob", f"{commit}:cmake/Version.cmake"))
    version = read_version(f"{work}/CHANGELOG.md", f"{work}/Version.cmake")
    listing = safety.git(root, "ls-tree", "-r", "-z", "--full-tree", commit).split(b"\0")
    tree = [entry.split(b"\t", 1) for entry in listing if entry]
    odd = [name.decode(errors="replace") for header, name in tree if not re.match(rb"100[67][0-9][0-9] blob ", header)]
    if odd:
        raise Refused(f"the commit holds what is not a plain file (a symbolic link or a submodule): {' '.join(odd)}")
    if any(unicodedata.category(c) == "Cc" for _, name in tree for c in name.decode(errors="replace")):
        raise Refused("the commit holds a file whose name has a control character")
    write_bytes(f"{work}/source.tar", safety.git(root, "-c", "tar.umask=0022", "archive", "--format=tar",
                                                 f"--prefix=bitdemo-{version}/", commit))
    unpack(f"{work}/source.tar", f"{work}/source", strip=1)
    object_format = safety.git(root, "rev-parse", "--show-object-format").decode().strip()
    for header, name in tree:
        path = os.path.join(work, "source", os.fsdecode(name))
        try:
            with open(path, "rb") as file:
                same = blob_id(file.read(), object_format) == header.split()[2].decode()
        except OSError:
            same = False
        if not same:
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


def needs():
    """What the release needs here, or a refusal that names it.  What the
    box builds and packs with is tools/debian/control's Build-Depends, which
    dpkg-checkbuilddeps checks there before the first build."""
    for tool, package in (("git", "git"), ("cmake", "cmake"), ("gpg", "gnupg"), ("gpgv", "gpgv")):
        if shutil.which(tool) is None:
            raise Refused(f"missing, and needed for the release: {tool} ({package})")


def epoch_of(root, commit):
    """SOURCE_DATE_EPOCH, every file's time, the commit's unless the caller
    sets it: from 1980, before which a zip cannot date a file, to 2107,
    after which it cannot either."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or safety.git(root, "log", "-1", "--format=%ct", commit).decode().strip()
    if not re.fullmatch(r"[0-9]{1,10}", epoch):
        raise Refused(f"SOURCE_DATE_EPOCH must be seconds since 1970, not '{epoch}'")
    if not 315532800 <= int(epoch) <= 4354819199:
        raise Refused(f"SOURCE_DATE_EPOCH must be in 1980 to 2107, which a zip can store: {epoch} is not")
    return int(epoch)


def interrupted(number, _frame):
    print(f"release.sh: interrupted by {signal.Signals(number).name}: stopping", file=sys.stderr)
    raise SystemExit(128 + number)


def make(arguments):
    """Makes the release, as USAGE says: the work tree's copy of this checks
    the repository and exports the commit, then the export's copy makes the
    release."""
    options = parse(arguments)
    os.umask(0o022)
    for number in ENDING:
        signal.signal(number, interrupted)
    if options.from_export:
        work, root, commit = options.from_export
        try:
            from_export(options, work, root, commit)
        finally:
            for number in ENDING:
                signal.signal(number, signal.SIG_IGN)
            shutil.rmtree(work, ignore_errors=True)
        return
    needs()
    # What the caller gave is checked first, as the export's copy checks it
    # again: a refusal of it costs no export.
    maintainer(os.environ.get("DEBFULLNAME", ""), os.environ.get("DEBEMAIL", ""))
    out_dir(options.folder)
    root = safety.private_repository(ROOT)
    if subprocess.run([*safety.git_command(root), "rev-parse", "--verify", "-q", "HEAD"],
                      env={**os.environ, **safety.GIT_ENVIRONMENT}, capture_output=True, check=False).returncode:
        raise Refused(f"{root} is not a git work tree with a commit")
    object_format = safety.git(root, "rev-parse", "--show-object-format").decode().strip()
    changed = tracked_changes(root, object_format)
    if changed:
        raise Refused("tracked files differ from the commit (or git is told to assume them unchanged); commit or "
                      "stash them first:\n" + "\n".join(f"  {name}" for name in changed))
    commit = safety.git(root, "rev-parse", "HEAD").decode().strip()
    tmp = safety.private_parent(os.environ.get("TMPDIR", "/tmp"), "TMPDIR")
    os.environ["TMPDIR"] = tmp
    work = tempfile.mkdtemp(dir=tmp)
    try:
        objects = objects_only(root, work, object_format)
        epoch_of(objects, commit)
        export(objects, commit, work)
        os.execv("/usr/bin/python3", ["python3", "-I", f"{work}/source/tools/release.py", "make",
                                      "--from-export", work, root, commit, *arguments])
    except OSError as error:
        shutil.rmtree(work, ignore_errors=True)
        raise Refused(f"cannot export the commit into TMPDIR ({tmp}): {error.strerror}") from None
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise


def input_tar(work, changelog, certificate):
    """The box's input: the export, the changelog and the Authenticode pair
    (the certificate's bytes and the key's)."""
    with tarfile.open(f"{work}/input.tar", "w") as tar:
        tar.add(f"{work}/source.tar", "source.tar")
        members = [("changelog", changelog.encode())]
        if certificate:
            members += [("authenticode/cert.pem", certificate[0]), ("authenticode/key.pem", certificate[1])]
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode = len(data), 0o644
            tar.addfile(info, io.BytesIO(data))


def run_box(work, system, epoch, maintainer_field, certificate):
    """The box's build, into WORK/release; a refusal if it fails.  The box
    is a session of its own, out of reach of the terminal's signals: an
    interrupt reaches this side, which ends it."""
    arguments = [maintainer_field] + (["--authenticode"] if certificate else [])
    sandbox.needs()
    ids = sandbox.box_ids()
    with open(f"{work}/input.tar", "rb") as source, open(f"{work}/release.tar", "wb") as out:
        status = sandbox.run_build(ids, system, epoch, arguments, source, out)
    if status != 0:
        raise Refused(f"the build in the box failed (exit status {status})")
    files = f"{work}/release"
    unpack(f"{work}/release.tar", files)
    for name in os.listdir(files):
        os.chmod(f"{files}/{name}", 0o644)
    return files


def sign(signer, work, files):
    """SHA256SUMS.asc, which users check with gpgv against the commit's key
    file alone: so does the release, before it is made."""
    with open(f"{files}/SHA256SUMS", "rb") as file:
        signature = signer.sign(file.read())
    if signature is None:
        raise Refused("gpg cannot sign SHA256SUMS")
    write_bytes(f"{files}/SHA256SUMS.asc", signature)
    if not gpgv(work, f"{files}/SHA256SUMS.asc", f"{files}/SHA256SUMS"):
        raise Refused("gpgv does not take SHA256SUMS.asc with tools/release-keys.asc, as users would check it")
    os.chmod(f"{files}/SHA256SUMS.asc", 0o644)


def move_into(files, folder):
    """DIR comes into being in one rename, of a private folder beside it
    that holds every file: a failure before then, a full disk included,
    leaves no DIR and no part of one.  DIR's folder is still no one else's
    to write."""
    folder = out_dir(folder)
    staging = tempfile.mkdtemp(dir=os.path.dirname(folder), prefix=".bitdemo-release.")
    try:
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
        staging = ""
    finally:
        if staging:
            shutil.rmtree(staging, ignore_errors=True)
    return folder


def from_export(options, work, root, commit):
    """The release, by the export's own copy of this program."""
    maintainer_field = maintainer(os.environ.get("DEBFULLNAME", ""), os.environ.get("DEBEMAIL", ""))
    terminal, terminal_type = os.environ.pop("GPG_TTY", ""), os.environ.pop("TERM", "")
    signer = Signer(options.sign, terminal, terminal_type) if options.sign else None
    probe = signer.probe() if signer else None
    folder = out_dir(options.folder)
    certificate = None
    if options.authenticode:
        certificate = []
        for path in options.authenticode:
            with safety.open_private(path, "--authenticode") as file:
                certificate.append(file.read())
    system = safety.open_private(options.system, "--system") if options.system else None
    epoch = epoch_of(f"{work}/git", commit)
    try:
        version = read_version(f"{work}/source/CHANGELOG.md", f"{work}/source/cmake/Version.cmake")
        check_keys(work, probe)
        changelog = debian_changelog(read_text(f"{work}/source/CHANGELOG.md"), maintainer_field)
        input_tar(work, changelog, certificate)
        files = run_box(work, system, epoch, maintainer_field, certificate)
        if signer:
            sign(signer, work, files)
        folder = move_into(files, folder)
    except OSError as error:
        raise Refused(f"{error.filename or 'a file'}: {error.strerror}") from None
    finally:
        if system is not None:
            system.close()
    print(f"=== release {version} of {commit}, SOURCE_DATE_EPOCH={epoch}, in {folder}:")
    for name in sorted(os.listdir(folder)):
        print(f"{os.path.getsize(os.path.join(folder, name)):>9} {name}")
    if not signer:
        print("release.sh: the release is unsigned: give --sign KEYID to sign SHA256SUMS")


def read_version(changelog, version_cmake):
    """The version that the commit's cmake/Version.cmake, at VERSION_CMAKE,
    reads from its CHANGELOG.md, at CHANGELOG."""
    read = subprocess.run(["cmake", f"-DCHANGELOG={changelog}", "-P", version_cmake], capture_output=True, text=True,
                          check=False)
    if read.returncode != 0:
        raise Refused("CHANGELOG.md's newest heading is not '## X.Y.Z (YYYY-MM-DD)'")
    return read.stdout.split()[0]
