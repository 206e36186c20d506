# shellcheck shell=bash
# Sourced by every CI job: strict mode, the repository as the working
# folder, a scratch folder of the job's own, and the helpers jobs share.
set -Eeuo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
job=$(basename "$0" .sh)
trap 'echo "ci: $job: FAILED: $BASH_COMMAND (exit status $?)" >&2' ERR
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bitdemo-ci-$job.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

die() {
  echo "ci: $job: FAILED: $*" >&2
  exit 1
}

# The README's two commands: one builds and runs the program, one builds
# it and runs the tests.  Every job that runs them runs these, and checks
# that README.md still shows them.
# shellcheck disable=SC2034  # for the jobs
readme_run='cmake -S . -B build && cmake --build build && build/bitdemo'
# shellcheck disable=SC2034  # for the jobs
readme_test='cmake -S . -B build && cmake --build build && ctest --test-dir build -j 4 --output-on-failure'

# documented LINE: runs a line of commands joined by &&, as README.md shows
# it word for word, one command at a time, each checked, since set -e is
# blind inside an && list.
documented() {
  local line=$1 command
  grep -qxF -- "$line" README.md || die "this command is no longer in README.md: $line"
  while [ -n "$line" ]; do
    command=${line%% && *}
    if [ "$command" = "$line" ]; then line=''; else line=${line#* && }; fi
    echo "+ $command"
    eval "$command" || die "$command (exit status $?)"
  done
}

# all_tools_present BUILD_DIR: no case there was skipped for a tool this
# machine lacks: CI installs every one.
all_tools_present() {
  local lacking
  lacking=$(ctest --test-dir "$1" --show-only=json-v1 -L '^tool-missing$' |
    { grep -o '"skipped: [^"]*"' || true; } | sort -u | paste -sd ' ')
  [ -z "$lacking" ] || die "cases in $1 were skipped for want of a tool: $lacking"
}

# has_cases BUILD_DIR: the tree registers cases, so that a plain ctest,
# which passes with none, has run some.
has_cases() {
  local listing
  listing=$(ctest --test-dir "$1" --show-only=json-v1)
  grep -q '"name"' <<<"$listing" || die "$1 registers no case: ctest ran none"
}

# workflow_presets: the name of every workflow preset, one a line.
workflow_presets() {
  cmake --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p'
}

# Where .ci/install-deps puts the tools that come from npm, pinned.
# shellcheck disable=SC2034  # for the jobs
ci_tools=$PWD/build-ci-tools
