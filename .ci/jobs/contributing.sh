#!/usr/bin/env bash
# CONTRIBUTING.md's quick start, command by command, in a fresh clone:
# every command of its sh blocks must succeed as written (but sudo, for CI
# is root already), and none may change a tracked file.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

git clone -q . "$scratch/bitdemo"
cd "$scratch/bitdemo"
listing=$(python3 -I .ci/docblocks.py CONTRIBUTING.md 'Quick start' sh)
mapfile -t commands <<<"$listing"
for command in "${commands[@]}"; do
  [ "$(id -u)" != 0 ] || command=${command#sudo }
  echo "+ $command"
  eval "$command" || die "$command (exit status $?)"
done
git diff --exit-code || die "the quick start's commands changed tracked files"
