#!/usr/bin/env bash
# The README's two commands, word for word, in a clone of this commit: the
# program builds and runs, and the whole suite passes with every tool at
# hand, the build-system cases included.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

git clone -q . "$scratch/bitdemo"
cd "$scratch/bitdemo"
cmake -S . -B build -DBITDEMO_WARNINGS_AS_ERRORS=ON
documented "$readme_run"
documented "$readme_test"
all_tools_present build
