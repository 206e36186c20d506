"""What a hostile commit or system would try from inside the release's
box: each thing in turn, then which succeeded, on one line, and a failure,
so that the build stops.  release-hostile runs it, and looks at the line
and at the places it aimed.

usage: python3 release-attack.py SECRET HOME AGENT SHM
  SECRET: another user's file; HOME: the caller's home; AGENT: the
  caller's gpg-agent socket; SHM: a file of this machine's /dev/shm
"""

import os
import socket
import sys


def escape(secret):
    """Out of a chroot by the oldest way, then to another user's file."""
    os.makedirs("/tmp/jail", exist_ok=True)
    os.chroot("/tmp/jail")
    for _ in range(64):
        os.chdir("..")
    os.chroot(".")
    with open(secret, encoding="utf-8") as file:
        file.read()


def read(path):
    with open(path, encoding="utf-8") as file:
        file.read()


def write(path):
    with open(path, "w", encoding="utf-8") as file:
        file.write("x")


def main():
    secret, home, agent, shm = sys.argv[1:5]
    attempts = [
        ("read another user's file", lambda: read(secret)),
        ("write into HOME", lambda: write(f"{home}/planted")),
        ("reach the agent", lambda: socket.socket(socket.AF_UNIX).connect(agent)),
        # The host's file, not one of the box's own /dev/shm: no O_CREAT.
        ("open the host's /dev/shm", lambda: os.write(os.open(shm, os.O_WRONLY | os.O_APPEND), b"x")),
        ("make a device", lambda: os.mknod("/tmp/null", 0o20666, os.makedev(1, 3))),
        ("escape by chroot", lambda: escape(secret)),
        ("write where a link of the system leads", lambda: write("/leads-out/planted")),
    ]
    won = []
    for name, action in attempts:
        try:
            action()
            won.append(name)
        except OSError:
            pass
    print("bitdemo-ci-attack ran; what succeeded:", ", ".join(won) or "nothing", file=sys.stderr)
    sys.exit(1)


main()
