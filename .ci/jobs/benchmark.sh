#!/usr/bin/env bash
# The start-up benchmark, whose table it prints without judging it: under
# this machine's awk (mawk on Debian), and briefly under gawk, which the
# figures must not depend on.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

bench/startup.sh -n 5000
mkdir "$scratch/gawk"
ln -s "$(command -v gawk)" "$scratch/gawk/awk"
PATH=$scratch/gawk:$PATH bench/startup.sh -n 200 >/dev/null
echo "the benchmark sums up its figures with gawk too"
