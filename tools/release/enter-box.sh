#!/bin/bash
# The build's box, from its first step inside: the root of a user namespace
# whose ids are no one's here (userns.py), in mount and PID namespaces of
# its own (unshare, with a /proc of that PID namespace).  It runs nothing
# of the commit or of the system tarball itself: it mounts a tmpfs over
# /tmp, which hides this machine's, and has tar unpack the input and the
# system there, each in a bubblewrap box that sees this machine's system
# read-only and can write nothing but its target, so that no link or
# device a tarball holds reaches anything else; then it starts the
# export's release.py in the build's own box.
#
# usage: enter-box.sh SYSTEM_FD SOURCE_DATE_EPOCH HOST... -- BOX_ARGUMENT...
#   standard input: the input tar (source.tar, changelog, authenticode/);
#   SYSTEM_FD: the open system tarball, or - for this machine's system
#   (read-only, and nothing else of it); HOST: bubblewrap's arguments for
#   that view of this machine's system (sandbox.host_system's);
#   standard output: the release's tar.
set -euo pipefail
system_fd=$1 epoch=$2
shift 2
host=()
while [ "$1" != -- ]; do
  host+=("$1")
  shift
done
shift
# box ROOT... -- COMMAND...: bubblewrap with every namespace of its own, no
# capability, a fixed /dev, its own /proc, /tmp and /dev/shm.
box() {
  local root=()
  while [ "$1" != -- ]; do
    root+=("$1")
    shift
  done
  shift
  bwrap --unshare-all --die-with-parent --new-session --cap-drop ALL --clearenv \
    --setenv PATH /usr/bin:/bin --setenv SOURCE_DATE_EPOCH "$epoch" \
    "${root[@]}" --dev /dev --proc /proc --tmpfs /tmp --tmpfs /dev/shm -- "$@"
}

mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /tmp
mkdir /tmp/input /tmp/code /tmp/system
box "${host[@]}" --bind /tmp/input /input -- tar -x -f - -C /input --no-same-owner --no-same-permissions
box "${host[@]}" --ro-bind /tmp/input /input --bind /tmp/code /code -- \
  tar -x -f /input/source.tar -C /code --strip-components=1 --no-same-owner --no-same-permissions
if [ "$system_fd" != - ]; then
  box "${host[@]}" --bind /tmp/system /system -- \
    tar -x -f - -C /system --no-same-owner --exclude='./dev/*' <&"$system_fd"
  exec {system_fd}<&-
  # The places the box mounts on are folders of its own, whatever the
  # tarball held there.
  for place in dev proc tmp input code; do
    rm -rf "/tmp/system/$place"
    mkdir "/tmp/system/$place"
  done
  root=(--ro-bind /tmp/system /)
else
  root=("${host[@]}")
fi
box "${root[@]}" --ro-bind /tmp/input /input --ro-bind /tmp/code /code -- \
  python3 -I /code/tools/release.py box "$@"
