#!/usr/bin/env bash
# The maintainer who is not root, on this machine: as nobody, with
# subordinate ids of its own (as adduser gives every user; .ci/run gives
# nobody a range) and a clone of its own, CONTRIBUTING.md's release and
# rebuild (.ci/maintainer-steps.sh) in a clean system of another suite
# than this machine's, named by `--suite trixie`: mmdebstrap's unshare
# mode, the release in that system, its check, and the same bytes made
# again from its record.  fresh-system runs the same steps in fresh
# Debian 12 and 13 systems, each in a system of its own suite.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

# nobody's home, and its clone.  What nobody makes is read as nobody,
# never as root here.
chmod 0711 "$scratch"
home=$scratch/home
mkdir -m 0700 "$home"
git clone -q . "$home/bitdemo"
chown -R nobody:nogroup "$home"
runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" bash "$home/bitdemo/.ci/maintainer-steps.sh" \
  --suite trixie </dev/null
