"""What every command of the release does before it trusts anything: a
fixed environment and PATH, folders and files that no one else can swap,
each resolved once and then held, and git with no configuration that a
repository's own files can extend."""

import os
import stat
import subprocess

from release.text import Refused

PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# The variables a caller may give, and no other: where its files and
# gpg's are, the maintainer, the date of the release, and the terminal
# that gpg-agent may ask at.
KEPT = ("HOME", "TMPDIR", "DEBEMAIL", "DEBFULLNAME", "SOURCE_DATE_EPOCH", "GNUPGHOME", "GPG_TTY", "TERM")


def fix_environment():
    """The environment of this process and of all it starts: the system's
    folders as PATH, the C locale, UTC, and the variables of KEPT."""
    kept = {name: os.environ[name] for name in KEPT if name in os.environ}
    os.environ.clear()
    os.environ.update(PATH=PATH, LC_ALL="C", TZ="UTC", **kept)


def shared_folder_allowed(status):
    """Whether a folder others may write can still hold what is made here:
    only a sticky one that anyone may write and root owns, as /tmp, where
    the kernel follows no link another user planted and no one can swap a
    name that is not theirs."""
    return bool(status.st_mode & stat.S_ISVTX) and status.st_mode & 0o002 and status.st_uid == 0


def private_parent(folder, what):
    """FOLDER, resolved once: no one but the caller and root can put or swap
    anything in it, nor in any folder above it, but a sticky one as /tmp
    is.  The resolved path is what the caller uses from then on."""
    try:
        resolved = os.path.realpath(folder, strict=True)
        os.stat(resolved)
    except OSError as error:
        raise Refused(f"{what}, {folder}: {error.strerror}") from None
    if not os.path.isdir(resolved):
        raise Refused(f"{what}, {folder}, is not a folder")
    path = resolved
    while True:
        status = os.stat(path)
        if status.st_mode & 0o022 and not shared_folder_allowed(status):
            raise Refused(f"{what}, {folder}, is in {path}, which others can write and is not a sticky folder of "
                          "root's for everyone: they could swap what is made there")
        if status.st_uid not in (0, os.getuid()):
            raise Refused(f"{what}, {folder}, is in {path}, which belongs to another user, "
                          "who could swap what is made there")
        if path == "/":
            return resolved
        path = os.path.dirname(path)


def open_private(path, what):
    """The file at PATH, opened once, without following a link, and checked
    on what was opened: a regular file of the caller's or root's that no
    one else can write, in folders no one else can write either."""
    folder = private_parent(os.path.dirname(os.path.abspath(path)), f"{what}'s folder")
    resolved = os.path.join(folder, os.path.basename(path))
    try:
        descriptor = os.open(resolved, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Refused(f"{what}, {path}: {error.strerror}") from None
    status = os.fstat(descriptor)
    if not stat.S_ISREG(status.st_mode):
        os.close(descriptor)
        raise Refused(f"{what}, {path}, is not a regular file")
    if status.st_uid not in (0, os.getuid()) or status.st_mode & 0o022:
        os.close(descriptor)
        raise Refused(f"{what}, {path}, belongs to another user, or others can write it")
    os.set_blocking(descriptor, True)
    return os.fdopen(descriptor, "rb")


def git_command(repository):
    """git, in REPOSITORY, with neither the system's nor the user's
    configuration, no attribute file, no replace ref, and nothing a
    repository's own configuration names that git would run: no fsmonitor,
    no hook, no pager.  A repository of root's is as safe to read as the
    caller's own, for private_repository checks that no one else can
    write it."""
    return ["git", "-C", repository, "-c", f"safe.directory={repository}", "-c", "core.fsmonitor=false",
            "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false", "-c", "gpg.program=false",
            "-c", "core.attributesFile=/dev/null", "-c", "core.pager=cat", "--no-replace-objects"]


GIT_ENVIRONMENT = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_ATTR_NOSYSTEM": "1",
                   "GIT_NO_REPLACE_OBJECTS": "1", "GIT_TERMINAL_PROMPT": "0"}


def git(repository, *arguments, **options):
    """git's output, as bytes, as git_command runs it."""
    result = subprocess.run([*git_command(repository), *arguments], env={**os.environ, **GIT_ENVIRONMENT},
                            capture_output=True, check=False, **options)
    if result.returncode != 0:
        raise Refused(f"git {arguments[0]} fails: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout


def private_repository(repository):
    """The repository's top folder, resolved: it and its .git, whose
    configuration git reads, are the caller's or root's, and no one else
    can write them."""
    top = private_parent(repository, "the repository")
    for path in (f"{top}/.git", f"{top}/.git/config", f"{top}/.git/objects", f"{top}/.git/refs"):
        try:
            status = os.lstat(path)
        except OSError as error:
            raise Refused(f"{path}: {error.strerror}: not a git work tree with a commit") from None
        if stat.S_ISLNK(status.st_mode) or status.st_uid not in (0, os.getuid()) or status.st_mode & 0o022:
            raise Refused(f"{path} is a link, or another user's, or others can write it: "
                          "they could change what git runs or reads")
    return top
