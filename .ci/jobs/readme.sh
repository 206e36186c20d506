#!/usr/bin/env bash
# The README's two commands, word for word, in a clone of this commit: the
# program builds and runs, and the whole suite passes with every tool at
# hand, the build-system cases included.  Then the same in a clone made
# with core.autocrlf=true, a Windows developer's default, in which CI's
# own scripts run too.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

git clone -q . "$scratch/bitdemo"
git -c core.autocrlf=true clone -q . "$scratch/crlf"
# The two clones at once, the second's report shown whole after the first.
(
  cd "$scratch/crlf"
  .ci/install-deps --base
  documented "$readme_test"
  has_cases build
  all_tools_present build
) >"$scratch/crlf.log" 2>&1 &
crlf=$!
(
  cd "$scratch/bitdemo"
  cmake -S . -B build -DBITDEMO_WARNINGS_AS_ERRORS=ON
  documented "$readme_run"
  documented "$readme_test"
  has_cases build
  all_tools_present build
)
status=0
wait "$crlf" || status=$?
echo "=== the clone with core.autocrlf=true:"
cat "$scratch/crlf.log"
[ "$status" = 0 ] || die "the README's commands fail in the clone with core.autocrlf=true"
