"""The box: whatever runs code of a commit, of a system tarball or of a
release does so here, with no right on this machine, whoever calls it.

A box is a user namespace whose ids are a range that belongs to no user
here (userns.py makes it), and in it bubblewrap, which enters a root of
its own by pivot_root, with namespaces of its own (mount, PID, network,
IPC, UTS, cgroup), no capability, a /dev of a fixed table of devices and
/proc, /tmp and /dev/shm of its own.  It sees either a Debian system
unpacked into its own tmpfs, or this machine's system read-only (/usr,
/etc and dpkg's database) and nothing else of it; no socket of the
caller's, no host path but what it is given, no network.  It dies with
its caller.
"""

import os
import shutil
import subprocess
import threading

from release.text import Refused, read_text

COUNT = 65536
# Where root looks for a range of its own, and how far.
ROOT_RANGE_START = 0x70000000
ROOT_RANGE_END = 0xFFFF0000
HERE = os.path.dirname(os.path.abspath(__file__))
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def ranges(text):
    """The subordinate ranges of an /etc/subuid or /etc/subgid text, as
    (owner, first, count)."""
    found = []
    for line in text.splitlines():
        fields = line.strip().split(":")
        if len(fields) == 3 and fields[1].isdigit() and fields[2].isdigit():
            found.append((fields[0], int(fields[1]), int(fields[2])))
    return found


def account_ids(text):
    """The ids of an /etc/passwd or /etc/group text, by name."""
    found = {}
    for line in text.splitlines():
        fields = line.split(":")
        if len(fields) > 2 and fields[2].isdigit():
            found[fields[0]] = int(fields[2])
    return found


def overlaps(first, others, size=COUNT):
    """Whether FIRST to FIRST + SIZE - 1 meets any (owner, first, count)."""
    return [owner for owner, start, count in others if start < first + size and first < start + count]


def free_range(subordinate, accounts, size=COUNT):
    """Root's range of SIZE ids: the first from ROOT_RANGE_START on that no
    range of SUBORDINATE and no id of ACCOUNTS meets."""
    taken = subordinate + [(name, number, 1) for name, number in accounts.items()]
    for first in range(ROOT_RANGE_START, ROOT_RANGE_END - size, COUNT):
        if not overlaps(first, taken, size):
            return first
    raise Refused(f"no range of {size} ids is free of every user and every /etc/subuid range here")


def own_range(user, uid, subordinate, accounts, file_name, size=COUNT):
    """A user's range: their first of SIZE ids or more in SUBORDINATE, by
    name or number, which meets no id of ACCOUNTS and no other's range."""
    mine = [(owner, first, count) for owner, first, count in subordinate
            if owner in (user, str(uid)) and count >= size]
    if not mine:
        raise Refused(f"the box needs a range of {size} subordinate ids of {user}'s in {file_name}, and there is "
                      f"none: as root, usermod --add-subuids FIRST-LAST --add-subgids FIRST-LAST {user} (adduser "
                      "gives every new user one)")
    _, first, _ = mine[0]
    others = [entry for entry in subordinate if entry[0] not in (user, str(uid))]
    met = overlaps(first, others, size) + overlaps(first, [(name, number, 1) for name, number in accounts.items()], size)
    if met:
        raise Refused(f"{user}'s range {first}:{size} in {file_name} meets the ids of {' '.join(sorted(set(met)))}")
    return first


def box_ids(size=COUNT):
    """The first uid and gid of the box's range of SIZE ids, as this caller
    may map it: root's own, or the caller's subordinate ids."""
    subuid = ranges(read_text("/etc/subuid")) if os.path.exists("/etc/subuid") else []
    subgid = ranges(read_text("/etc/subgid")) if os.path.exists("/etc/subgid") else []
    users, groups = account_ids(read_text("/etc/passwd")), account_ids(read_text("/etc/group"))
    if os.getuid() == 0:
        first = free_range(subuid + subgid, {**users, **{f"group {k}": v for k, v in groups.items()}}, size)
        return first, first
    for tool in ("newuidmap", "newgidmap"):
        if not os.path.exists(f"/usr/bin/{tool}"):
            raise Refused(f"missing, and needed for the box of a user who is not root: {tool} (uidmap)")
    user = next((name for name, number in users.items() if number == os.getuid()), str(os.getuid()))
    return (own_range(user, os.getuid(), subuid, users, "/etc/subuid", size),
            own_range(user, os.getuid(), subgid, groups, "/etc/subgid", size))


def host_system():
    """bubblewrap's arguments for this machine's system, read-only, and
    nothing else of it."""
    arguments = ["--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc", "--ro-bind", "/var/lib/dpkg", "/var/lib/dpkg"]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        if os.path.islink(f"/{name}"):
            arguments += ["--symlink", os.readlink(f"/{name}"), f"/{name}"]
        elif os.path.isdir(f"/{name}"):
            arguments += ["--ro-bind", f"/{name}", f"/{name}"]
    return arguments


def needs():
    """What a box needs here, or a refusal that names it."""
    for tool, package in (("bwrap", "bubblewrap"), ("unshare", "util-linux")):
        if shutil.which(tool, path=PATH) is None:
            raise Refused(f"missing, and needed for the box: {tool} ({package})")


def userns(ids):
    """The command that enters a user namespace of the box's ids."""
    return ["/usr/bin/python3", "-I", f"{HERE}/userns.py", str(ids[0]), str(ids[1])]


def bwrap(root, environment):
    """bubblewrap's command for a box whose root is ROOT's arguments, with
    the variables of ENVIRONMENT and no other."""
    command = ["bwrap", "--unshare-all", "--die-with-parent", "--new-session", "--cap-drop", "ALL", "--clearenv"]
    for name, value in sorted(environment.items()):
        command += ["--setenv", name, value]
    return command + root + ["--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs", "/dev/shm"]


def run(ids, command, binds=(), environment=None, **options):
    """Runs COMMAND in a box on this machine's system read-only, with each
    (folder, place) of BINDS read-only at its place: the check's runs."""
    root = host_system()
    for folder, place in binds:
        root += ["--ro-bind", folder, place]
    box = bwrap(root, {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC", "HOME": "/tmp",
                       **(environment or {})})
    return subprocess.run([*userns(ids), *box, "--chdir", "/tmp", "--", *command], check=False, **options)


def feed(source, pipe):
    """SOURCE, an open file, into PIPE, which is closed at its end or when
    the box stops reading."""
    try:
        with pipe:
            shutil.copyfileobj(source, pipe, 1 << 20)
    except (BrokenPipeError, ValueError):
        pass


def run_build(ids, system, epoch, arguments, source, out):
    """Runs the build's box (enter-box.sh): the open file SOURCE (the tar of
    its input) streams into its standard input, the open file SYSTEM (the
    system tarball, or None for this machine's system) into a pipe of its
    own, and its standard output (the release's tar) into the open file
    OUT: no file of the caller's is the box's to open or to read by
    descriptor, wherever it lies (a FUSE folder checks every read).  Its
    exit status; it dies with this process, however this ends."""
    script = read_text(f"{HERE}/enter-box.sh")
    descriptor, system_pipe = "-", None
    if system is not None:
        reading, writing = os.pipe()
        descriptor, system_pipe = str(reading), os.fdopen(writing, "wb")
    command = [*userns(ids), "unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
               "--mount-proc", "--", "/bin/bash", "-c", script, "enter-box", descriptor, str(epoch), *host_system(),
               "--", *arguments]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               pass_fds=() if system is None else (int(descriptor),), start_new_session=True,
                               env={"PATH": PATH})
    feeders = [threading.Thread(target=feed, args=(source, process.stdin), daemon=True)]
    if system is not None and system_pipe is not None:
        os.close(int(descriptor))
        feeders.append(threading.Thread(target=feed, args=(system, system_pipe), daemon=True))
    try:
        for feeder in feeders:
            feeder.start()
        assert process.stdout is not None
        shutil.copyfileobj(process.stdout, out, 1 << 20)
        return process.wait()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        if system_pipe is not None:
            try:
                system_pipe.close()
            except OSError:
                pass
