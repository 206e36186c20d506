#!/usr/bin/env bash
# The start-up benchmark, whose table it prints without judging it: under
# this machine's awk (mawk on Debian), and briefly under gawk, which the
# figures must not depend on; then from trees whose paths differ in
# length, which must not change an instruction count.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

bench/startup.sh -n 5000
mkdir "$scratch/gawk"
ln -s "$(command -v gawk)" "$scratch/gawk/awk"
PATH=$scratch/gawk:$PATH bench/startup.sh -n 200 >/dev/null
echo "the benchmark sums up its figures with gawk too"

# instructions TREE MUSL_TREE: the table's rows, their instruction counts;
# but the shell's, which moves by a few dozen from one run to the next.
instructions() {
  bench/startup.sh -n 1 "$1" "$2" | awk 'NF > 1 && $0 ~ / [0-9]+ +[-+0-9]/ && !/^released/ && !/^sh script/' |
    sed 's/ \{2,\}\([0-9]\{1,\}\) .*/ \1/'
}
mkdir -p "$scratch/a/much/longer/path/to/the/trees"
ln -s "$PWD/build-bench" "$scratch/a/much/longer/path/to/the/trees/glibc"
ln -s "$PWD/build-bench-musl" "$scratch/a/much/longer/path/to/the/trees/musl"
diff <(instructions build-bench build-bench-musl) \
  <(instructions "$scratch/a/much/longer/path/to/the/trees/glibc" "$scratch/a/much/longer/path/to/the/trees/musl") ||
  die "the instruction counts change with the length of the trees' paths"
echo "the instruction counts are the same from a path $((${#scratch} + 31)) characters longer"
