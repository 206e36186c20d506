#!/usr/bin/env bash
# Measures what one run of bitdemo costs, which is almost all process
# start-up, side by side with the least a process can do (the floor), the
# floor with one CPUID instruction (which a hypervisor traps), an empty
# program of each C library, the released program, again (an A/A row,
# whose difference from the first is the noise alone), without each of its
# hardening items, and for i386, and the same four lines from a shell.
#
# Every run is made in one fixed, minimal environment (PATH=/usr/bin:/bin),
# and every program is run as a copy by a path of the same length
# (./NN, from one folder): the C library's start-up work grows with the
# environment and with the program's path, so the caller's would make the
# figures depend on who ran the benchmark, and where the tree lies.
# Instructions per run come from valgrind's callgrind, and repeat exactly.
# Time and page faults come from bench-runner, which runs the commands
# round after round, each round in a freshly shuffled order, pinned to one
# CPU, and reads each run's CPU time and page faults from the kernel.  A
# run's time is dominated by noise many times the size of the differences
# that matter, so each command is set against the floor run in the same
# round.  The rounds are split into 20 blocks of consecutive rounds; the
# table gives the mean of the paired differences and a 95% interval from
# the spread of the blocks' means, which, unlike one taken from single
# rounds, also holds when the machine drifts during the run.  Below 200
# rounds it gives no interval.  Any failure, of a command or of a measuring
# tool, ends the benchmark with a non-zero status before any table is
# printed.
#
# usage: bench/startup.sh [-n ROUNDS] [-s NUMBER] [BUILD_DIR [MUSL_BUILD_DIR [I386_BUILD_DIR]]]
#   BUILD_DIR       a glibc build tree configured with -DBITDEMO_BENCHMARKS=ON;
#                   without one, the bench and bench-musl presets, and
#                   linux-musl for i386, are configured and built, and
#                   their trees measured (i386's row left out, and the
#                   table says so, where it does not configure)
#   MUSL_BUILD_DIR  a musl build tree configured likewise; its rows are left
#                   out without it
#   I386_BUILD_DIR  a tree of the linux-musl preset for i386, whose program
#                   runs natively on x86-64; its row is left out without it
#   ROUNDS          rounds to run, a positive integer (default 10000)
#   NUMBER          the shuffle number a table's header gives: the same
#                   orders again (default: a new one)
# Each tree is built first, so that no program older than its sources is
# measured.
set -euo pipefail
export LC_ALL=C

usage() {
  echo 'usage: bench/startup.sh [-n ROUNDS] [-s NUMBER] [BUILD_DIR [MUSL_BUILD_DIR [I386_BUILD_DIR]]]  (ROUNDS: a positive integer)' >&2
  exit 2
}
fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

rounds=10000
shuffle=()
while [ $# -gt 0 ]; do
  case $1 in
    -n)
      [ $# -ge 2 ] || usage
      rounds=$2
      shift 2
      ;;
    -s)
      { [ $# -ge 2 ] && [[ $2 =~ ^[0-9]{1,19}$ ]]; } || usage
      shuffle=(-s "$2")
      shift 2
      ;;
    *) break ;;
  esac
done
if [ $# -gt 3 ]; then
  usage
fi
if ! [[ $rounds =~ ^[0-9]{1,9}$ ]] || [ "$((10#$rounds))" -eq 0 ]; then
  usage
fi
rounds=$((10#$rounds))
left_out=''
if [ $# -eq 0 ]; then
  cd "$(dirname "$0")/.."
  for preset in bench bench-musl; do
    cmake --preset "$preset" >/dev/null || fail "the $preset preset does not configure"
  done
  set -- build-bench build-bench-musl
  if cmake --preset linux-musl -B build-linux-musl-i386 -DBITDEMO_ARCH=i386 >/dev/null 2>&1; then
    set -- "$@" build-linux-musl-i386
  else
    left_out="The i386 row is left out: the linux-musl preset does not configure for i386 here."
  fi
fi
for tree in "$@"; do
  cmake --build "$tree" >/dev/null || fail "$tree does not build"
done
build=$(cd "$1" && pwd)
musl_build='' i386_build=''
[ $# -lt 2 ] || musl_build=$(cd "$2" && pwd)
[ $# -lt 3 ] || i386_build=$(cd "$3" && pwd)

valgrind=$(command -v valgrind) || fail 'valgrind is needed to count instructions'
runner=$build/bench/bench-runner
[ -x "$runner" ] || fail "$runner is missing: configure $build with -DBITDEMO_BENCHMARKS=ON and build it"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# How the program at $1 is linked, as the table shows it.
linkage() {
  local headers
  headers=$(readelf -hl "$1") || fail "readelf cannot read $1"
  if grep -q 'INTERP' <<<"$headers"; then
    echo dynamic
  elif grep -q 'Type: *DYN' <<<"$headers"; then
    echo static-pie
  else
    echo static
  fi
}

# What a user might type instead: a POSIX shell with printf and arithmetic
# expansion, as a script.  The complement is masked to the 32 bits bitdemo
# prints.
cat >"$work/printf.sh" <<'SCRIPT'
#!/bin/sh
a=$((0x1F05)) b=$((0x31A1))
printf "%x & %x = %x \n" $a $b $((a & b))
printf "%x | %x = %x \n" $a $b $((a | b))
printf "%x ^ %x = %x \n" $a $b $((a ^ b))
printf "~%x  = %x \n" $a $((~a & 0xFFFFFFFF))
SCRIPT
chmod +x "$work/printf.sh"

# row LABEL prints|silent PROGRAM: a row of the table.  The floor comes
# first; every other row is set against it.  An empty program prints
# nothing; every other one must print what bitdemo prints.
labels=() programs=() output=()
row() {
  [ -x "$3" ] || fail "$3 is missing: configure its tree with -DBITDEMO_BENCHMARKS=ON and build it"
  labels+=("$1")
  programs+=("$3")
  output+=("$2")
}
if [ -x "$build/bench/syscall-floor" ]; then
  row "two system calls, no C library" prints "$build/bench/syscall-floor"
  row "  and one CPUID instruction" prints "$build/bench/syscall-floor-cpuid"
fi
released='' items=''
if [ -n "$musl_build" ]; then
  row "empty program, musl $(linkage "$musl_build/bench/empty-program")" \
    silent "$musl_build/bench/empty-program"
  released=${#programs[@]}
  row "bitdemo, musl $(linkage "$musl_build/bitdemo") (released)" prints "$musl_build/bitdemo"
  again=${#programs[@]}
  row "  the same, again (A/A)" prints "$musl_build/bitdemo"
  items=${#programs[@]}
  row "  without RELRO made read-only" prints "$musl_build/bench/bitdemo-relro-writable"
  items="$items ${#programs[@]}"
  row "  without PIE" prints "$musl_build/bench/bitdemo-no-pie"
  items="$items ${#programs[@]}"
  row "  without separate code pages" prints "$musl_build/bench/bitdemo-no-separate-code"
fi
if [ -n "$i386_build" ]; then
  row "bitdemo, musl $(linkage "$i386_build/bitdemo"), i386 (released)" prints "$i386_build/bitdemo"
fi
row "empty program, glibc $(linkage "$build/bench/empty-program")" silent "$build/bench/empty-program"
glibc_default=${#programs[@]}
row "bitdemo, glibc $(linkage "$build/bitdemo") (default)" prints "$build/bitdemo"
if [ -z "$musl_build" ]; then
  again=${#programs[@]}
  row "  the same, again (A/A)" prints "$build/bitdemo"
fi
row "bitdemo, glibc dynamic" prints "$build/bench/bitdemo-dynamic"
row "sh script with printf" prints "$work/printf.sh"

# Each program as a copy, run by its path relative to one folder, ./00 and
# on: every path as long as every other, wherever the trees lie.
mkdir "$work/run"
for i in "${!programs[@]}"; do
  copy=$(printf './%02d' "$i")
  cp "${programs[i]}" "$work/run/$copy"
  programs[i]=$copy
done
cd "$work/run"

"$build/bitdemo" >"$work/expected" || fail "$build/bitdemo fails"
for i in "${!programs[@]}"; do
  env -i PATH=/usr/bin:/bin "${programs[i]}" >"$work/actual" || fail "'${labels[i]}' fails"
  if [ "${output[i]}" = silent ]; then
    [ ! -s "$work/actual" ] || fail "'${labels[i]}' prints something"
  else
    cmp -s "$work/expected" "$work/actual" || fail "'${labels[i]}' does not print what bitdemo prints"
  fi
done

# Instructions one run of each program executes, counted by callgrind, one
# line a program.
for i in "${!programs[@]}"; do
  if ! env -i PATH=/usr/bin:/bin "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null \
    "${programs[i]}" >/dev/null 2>"$work/callgrind"; then
    cat "$work/callgrind" >&2
    fail "valgrind failed on '${labels[i]}'"
  fi
  count=$(sed -n 's/^==[0-9]*== Collected : \([0-9][0-9]*\)$/\1/p' "$work/callgrind")
  [[ $count =~ ^[0-9]+$ ]] || { cat "$work/callgrind" >&2; fail "valgrind gave no count for '${labels[i]}'"; }
  echo "$count"
done >"$work/instructions"

"$runner" "${shuffle[@]}" "$rounds" "${programs[@]}" >"$work/runs" || fail "bench-runner failed"
read -r _ _ number _ cpu < <(head -n 1 "$work/runs")
[[ ${number:-} =~ ^[0-9]+$ ]] || fail "bench-runner gave no shuffle number"
sed -i 1d "$work/runs"
[ "$(wc -l <"$work/runs")" -eq $((rounds * ${#programs[@]})) ] || fail "bench-runner gave too few figures"

printf '%s\n' "${labels[@]}" >"$work/labels"

# The table.  For each program, over the rounds: the mean of its page
# faults, and the mean and 95% interval of its wall and CPU time, each less
# the floor's; then each hardening item's cost, the released program less the
# one without it, paired the same way.  POSIX awk, for mawk and gawk alike.
# shellcheck disable=SC2016  # awk's own variables
report='
FILENAME == ARGV[1] { label[FNR - 1] = $0; n = FNR; next }
FILENAME == ARGV[2] { count[FNR - 1] = $1; next }
{ wall[$1, $2] = $3 / 1000; cpu[$1, $2] = $4; fault[$1, $2] = $5; if ($1 + 1 > rounds) rounds = $1 + 1 }
function value(which, r, a) {
  return which == "wall" ? wall[r, a] : which == "cpu" ? cpu[r, a] : fault[r, a]
}
# difference(A, B, X, FIRST, LAST): the mean of X[r, A] - X[r, B] over the
# rounds from FIRST to LAST - 1.
function difference(a, b, which, first, last,   r, s) {
  s = 0
  for (r = first; r < last; r++) s += value(which, r, a) - value(which, r, b)
  return s / (last - first)
}
# paired(A, B, X, FORMAT): that mean over all the rounds, in FORMAT, and its
# 95% interval from the means of 20 blocks of consecutive rounds (19
# degrees of freedom: t = 2.093).  Too few rounds give no interval.
function paired(a, b, which, format,   m, blocks, size, k, first, last, bm, bs, bss, v) {
  m = difference(a, b, which, 0, rounds)
  blocks = 20; size = int(rounds / blocks)
  if (size < 10) return sprintf(format, m)
  bs = 0; bss = 0
  for (k = 0; k < blocks; k++) {
    first = k * size; last = (k == blocks - 1 ? rounds : first + size)
    bm = difference(a, b, which, first, last)
    bs += bm; bss += bm * bm
  }
  v = (bss - bs * bs / blocks) / (blocks - 1)
  return sprintf(format " +- %5.1f", m, 2.093 * sqrt(v > 0 ? v : 0) / sqrt(blocks))
}
function mean(which, a,   r, s) {
  s = 0
  for (r = 0; r < rounds; r++) s += value(which, r, a)
  return s / rounds
}
END {
  printf "The floor, \"%s\": %.1f us wall time, %.1f us CPU time and %.1f page faults a run.\n\n",
    label[0], mean("wall", 0), mean("cpu", 0), mean("faults", 0)
  printf "%-42s %12s %9s %19s %19s\n", "command", "instructions", "faults", "wall us", "CPU us"
  printf "%-42s %12s %9s %19s %19s\n", "", "", "over floor", "over floor", "over floor"
  for (i = 0; i < n; i++)
    printf "%-42s %12d %9s %19s %19s\n", label[i], count[i],
      (i ? sprintf("%+.1f", difference(i, 0, "faults", 0, rounds)) : "0"),
      (i ? paired(i, 0, "wall", "%+8.1f") : "0"), (i ? paired(i, 0, "cpu", "%+8.1f") : "0")
  # The A/A row less the row it repeats: the noise, which every
  # difference below carries too.
  a = (released != "" ? released : glibc_default)
  printf "\n%-42s %+12d %+9.1f %19s %19s\n", "A/A: the same program, less itself", count[again] - count[a],
    difference(again, a, "faults", 0, rounds), paired(again, a, "wall", "%+8.1f"), paired(again, a, "cpu", "%+8.1f")
  if (released != "") {
    printf "\nWhat each hardening item costs the released program (it, less it without the item):\n"
    k = split(items, item, " ")
    for (j = 1; j <= k; j++) {
      i = item[j]
      name = label[i]; sub(/^ *without /, "", name)
      printf "%-42s %+12d %+9.1f %19s %19s\n", name, count[released] - count[i],
        difference(released, i, "faults", 0, rounds), paired(released, i, "wall", "%+8.1f"), paired(released, i, "cpu", "%+8.1f")
    }
    printf "\nreleased less default: %+d instructions, %+.1f faults, %s us wall, %s us CPU time\n",
      count[released] - count[glibc_default], difference(released, glibc_default, "faults", 0, rounds),
      paired(released, glibc_default, "wall", "%+.1f"), paired(released, glibc_default, "cpu", "%+.1f")
  }
}'
awk -v released="$released" -v again="$again" -v items="$items" -v glibc_default="$glibc_default" "$report" "$work/labels" "$work/instructions" "$work/runs" \
  >"$work/table" || fail "the figures cannot be summed up"

printf 'Start-up cost per run, in the environment PATH=/usr/bin:/bin alone, over %d rounds,\n' "$rounds"
if [ "$cpu" = - ]; then
  printf 'each in its own shuffled order (shuffle number %s), on no one CPU: this system would not pin the runs.\n' "$number"
else
  printf 'each in its own shuffled order (shuffle number %s), every run on CPU %s.\n' "$number" "$cpu"
fi
printf 'Instructions: callgrind.  Page faults, wall and CPU time: bench-runner, each less the\n'
if [ "$rounds" -ge 200 ]; then
  printf 'floor'"'"'s in the same round; the times in microseconds, mean +- 95%% interval over 20 blocks.\n'
else
  printf 'floor'"'"'s in the same round; the times in microseconds, means only: an interval needs 200 rounds.\n'
fi
# A virtual machine's hypervisor traps every CPUID instruction, which
# glibc's start-up executes dozens of: the CPUID row prices one.
if grep -qw hypervisor /proc/cpuinfo 2>/dev/null; then
  printf 'The CPU reports a hypervisor: this is a virtual machine, and each CPUID traps to it.\n'
else
  printf 'The CPU reports no hypervisor.\n'
fi
[ -z "$left_out" ] || echo "$left_out"
cat "$work/table"
