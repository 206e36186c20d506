"""Runs a command as root of a user namespace of its own, whose ids are
no one's on this machine: the first step into the release's box.

usage: python3 -I userns.py [--size SIZE] FIRST_UID FIRST_GID COMMAND [ARGUMENT...]

Inside, ids 0 to SIZE - 1 (65535 unless SIZE is given) are this
machine's FIRST_UID (FIRST_GID) to FIRST_UID + SIZE - 1: the command may mount and chown in namespaces it makes,
as root of them, and has no more rights over this machine's files than a
user it does not know.  Root writes the maps itself; another user has
newuidmap and newgidmap write them, from the ranges /etc/subuid and
/etc/subgid give that user.  The command is this process, and dies with
whoever started it (SIGKILL included).
"""

import ctypes
import os
import signal
import subprocess
import sys

CLONE_NEWUSER = 0x10000000
PR_SET_PDEATHSIG = 1
COUNT = 65536


def write_maps(pid, first_uid, first_gid, size):
    """Maps PID's new namespace, from outside it."""
    if os.getuid() == 0:
        for name, first in (("uid_map", first_uid), ("gid_map", first_gid)):
            with open(f"/proc/{pid}/{name}", "w", encoding="ascii") as map_file:
                map_file.write(f"0 {first} {size}\n")
        return
    for tool, first in (("/usr/bin/newuidmap", first_uid), ("/usr/bin/newgidmap", first_gid)):
        result = subprocess.run([tool, str(pid), "0", str(first), str(size)], capture_output=True, text=True,
                                check=False)
        if result.returncode:
            raise OSError(f"{os.path.basename(tool)}: {result.stderr.strip()}")


def main():
    arguments, size = sys.argv[1:], COUNT
    if arguments[:1] == ["--size"] and len(arguments) > 1 and arguments[1].isdigit():
        arguments, size = arguments[2:], int(arguments[1])
    if len(arguments) < 3 or not arguments[0].isdigit() or not arguments[1].isdigit() or size < 1:
        sys.exit("usage: userns.py [--size SIZE] FIRST_UID FIRST_GID COMMAND [ARGUMENT...]")
    first_uid, first_gid = int(arguments[0]), int(arguments[1])
    if 0 in (first_uid, first_gid):
        sys.exit("userns.py: the first id must not be 0, which is root here")
    libc = ctypes.CDLL(None, use_errno=True)
    # Dies with the caller, before anything else can happen.
    if libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL) != 0 or os.getppid() == 1:
        sys.exit("userns.py: its caller is gone")
    ready, go = os.pipe()
    box = os.getpid()
    helper = os.fork()
    if helper == 0:
        # Still in this machine's namespace, with the caller's rights: it
        # maps the new namespace once the box has made it.
        os.close(go)
        if os.read(ready, 1) != b"u":
            os._exit(1)
        try:
            write_maps(box, first_uid, first_gid, size)
        except OSError as error:
            print(f"userns.py: cannot map the box's ids: {error}", file=sys.stderr)
            os._exit(1)
        os._exit(0)
    os.close(ready)
    if libc.unshare(CLONE_NEWUSER) != 0:
        number = ctypes.get_errno()
        sys.exit(f"userns.py: cannot make a user namespace: {os.strerror(number)}")
    os.write(go, b"u")
    os.close(go)
    _, status = os.waitpid(helper, 0)
    if status != 0:
        sys.exit(1)
    os.setgroups([])
    os.setresgid(0, 0, 0)
    os.setresuid(0, 0, 0)
    try:
        os.execvp(arguments[2], arguments[2:])
    except OSError as error:
        sys.exit(f"userns.py: {arguments[2]}: {error.strerror}")


if __name__ == "__main__":
    main()
