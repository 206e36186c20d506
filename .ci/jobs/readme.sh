#!/usr/bin/env bash
# The README's two commands, word for word, in a clone of this commit: the
# program builds and runs, and the whole suite passes with every tool at
# hand, the build-system cases included.  Then the same in a clone made
# with core.autocrlf=true, a Windows developer's default, in which CI's
# own scripts run too.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

git clone -q . "$scratch/bitdemo"
cd "$scratch/bitdemo"
cmake -S . -B build -DBITDEMO_WARNINGS_AS_ERRORS=ON
documented "$readme_run"
documented "$readme_test"
has_cases build
all_tools_present build

git -c core.autocrlf=true clone -q . "$scratch/crlf"
cd "$scratch/crlf"
.ci/install-deps --base
documented "$readme_test"
has_cases build
all_tools_present build
