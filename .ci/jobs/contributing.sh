#!/usr/bin/env bash
# CONTRIBUTING.md's quick start, command by command, in a fresh clone:
# every command of its sh blocks must succeed as written (but sudo, for CI
# is root already), and none may change a tracked file.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

git clone -q . "$scratch/bitdemo"
cd "$scratch/bitdemo"
mapfile -t commands < <(awk '
  /^## Quick start$/ { on = 1; next }
  /^## / { on = 0 }
  on && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block && NF && !/^#/' CONTRIBUTING.md)
[ ${#commands[@]} -gt 0 ] || die "CONTRIBUTING.md's quick start shows no command"
for command in "${commands[@]}"; do
  [ "$(id -u)" != 0 ] || command=${command#sudo }
  echo "+ $command"
  eval "$command" || die "$command (exit status $?)"
done
git diff --exit-code || die "the quick start's commands changed tracked files"
