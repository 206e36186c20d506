#!/usr/bin/env bash
# Measures what one run of bitdemo costs, which is almost all process
# start-up, side by side with the least a process can do (the floor), an
# empty program of each C library, the released program without each of
# its hardening items, and the same four lines from a shell.
#
# Every run is made in one fixed, minimal environment (PATH=/usr/bin:/bin):
# the C library's start-up work grows with the environment, so the caller's
# would make the figures depend on who ran the benchmark.  Instructions per
# run come from valgrind's callgrind, and repeat exactly.  Time and page
# faults come from bench-runner, which runs the commands interleaved, round
# after round, and reads each run's CPU time and page faults from the
# kernel.  A run's time is dominated by noise many times the size of the
# differences that matter, so each command is set against the floor run in
# the same round: the mean of those paired differences, with its 95%
# interval, is what the table shows.  Any failure, of a command or of a
# measuring tool, ends the benchmark with a non-zero status before any
# table is printed.
#
# usage: bench/startup.sh [-n ROUNDS] [BUILD_DIR [MUSL_BUILD_DIR]]
#   BUILD_DIR       a glibc build tree configured with -DBITDEMO_BENCHMARKS=ON;
#                   without one, the bench and bench-musl presets are
#                   configured and built, and their trees measured
#   MUSL_BUILD_DIR  a musl build tree configured likewise; its rows are left
#                   out without it
#   ROUNDS          rounds to run, a positive integer (default 10000)
# Each tree is built first, so that no program older than its sources is
# measured.
set -euo pipefail
export LC_ALL=C

usage() {
  echo 'usage: bench/startup.sh [-n ROUNDS] [BUILD_DIR [MUSL_BUILD_DIR]]  (ROUNDS: a positive integer)' >&2
  exit 2
}
fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

rounds=10000
if [ "${1:-}" = -n ]; then
  [ $# -ge 2 ] || usage
  rounds=$2
  shift 2
fi
if [ $# -gt 2 ]; then
  usage
fi
if ! [[ $rounds =~ ^[0-9]{1,9}$ ]] || [ "$((10#$rounds))" -eq 0 ]; then
  usage
fi
rounds=$((10#$rounds))
if [ $# -eq 0 ]; then
  cd "$(dirname "$0")/.."
  for preset in bench bench-musl; do
    cmake --preset "$preset" >/dev/null || fail "the $preset preset does not configure"
  done
  set -- build-bench build-bench-musl
fi
build=$1
musl_build=${2:-}
for tree in "$@"; do
  cmake --build "$tree" >/dev/null || fail "$tree does not build"
done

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
fi
released=''
if [ -n "$musl_build" ]; then
  row "empty program, musl $(linkage "$musl_build/bench/empty-program")" \
    silent "$musl_build/bench/empty-program"
  released=${#programs[@]}
  row "bitdemo, musl $(linkage "$musl_build/bitdemo") (released)" prints "$musl_build/bitdemo"
  row "  without RELRO made read-only" prints "$musl_build/bench/bitdemo-relro-writable"
  row "  without PIE" prints "$musl_build/bench/bitdemo-no-pie"
  row "  without separate code pages" prints "$musl_build/bench/bitdemo-no-separate-code"
fi
row "empty program, glibc $(linkage "$build/bench/empty-program")" silent "$build/bench/empty-program"
glibc_default=${#programs[@]}
row "bitdemo, glibc $(linkage "$build/bitdemo") (default)" prints "$build/bitdemo"
row "bitdemo, glibc dynamic" prints "$build/bench/bitdemo-dynamic"
row "sh script with printf" prints "$work/printf.sh"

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

"$runner" "$rounds" "${programs[@]}" >"$work/runs" || fail "bench-runner failed"
[ "$(wc -l <"$work/runs")" -eq $((rounds * ${#programs[@]})) ] || fail "bench-runner gave too few figures"

printf '%s\n' "${labels[@]}" >"$work/labels"

# The table.  For each program, over the rounds: the mean page faults, and
# the mean and 95% interval of its wall and CPU time less the floor's in
# the same round; then each hardening item's cost, the released program
# less the one without it, paired the same way.
# shellcheck disable=SC2016  # awk's own variables
report='
FILENAME == ARGV[1] { label[FNR - 1] = $0; n = FNR; next }
FILENAME == ARGV[2] { count[FNR - 1] = $1; next }
{ wall[$1, $2] = $3 / 1000; cpu[$1, $2] = $4; faults[$2] += $5; if ($1 + 1 > rounds) rounds = $1 + 1 }
# paired(A, B, X): mean and 95% interval of X[r, A] - X[r, B] over the rounds.
function paired(a, b, which,   r, d, s, ss, m, v) {
  s = 0; ss = 0
  for (r = 0; r < rounds; r++) {
    d = (which == "wall" ? wall[r, a] - wall[r, b] : cpu[r, a] - cpu[r, b])
    s += d; ss += d * d
  }
  m = s / rounds
  v = rounds > 1 ? (ss - rounds * m * m) / (rounds - 1) : 0
  return sprintf("%+8.1f +- %4.1f", m, 1.96 * sqrt(v > 0 ? v : 0) / sqrt(rounds))
}
function mean(which, a,   r, s) {
  s = 0
  for (r = 0; r < rounds; r++) s += (which == "wall" ? wall[r, a] : cpu[r, a])
  return s / rounds
}
END {
  printf "The floor, \"%s\": %.1f us wall time and %.1f us CPU time a run.\n\n", label[0], mean("wall", 0), mean("cpu", 0)
  printf "%-38s %12s %7s %22s %22s\n", "command", "instructions", "faults", "wall us over floor", "CPU us over floor"
  for (i = 0; i < n; i++)
    printf "%-38s %12d %7.1f %22s %22s\n", label[i], count[i], faults[i] / rounds,
      (i ? paired(i, 0, "wall") : "0"), (i ? paired(i, 0, "cpu") : "0")
  if (released != "") {
    printf "\nWhat each hardening item costs the released program (it, less it without the item):\n"
    for (i = released + 1; i <= released + 3; i++) {
      name = label[i]; sub(/^ *without /, "", name)
      printf "%-38s %+12d %+7.1f %22s %22s\n", name, count[released] - count[i],
        (faults[released] - faults[i]) / rounds, paired(released, i, "wall"), paired(released, i, "cpu")
    }
    printf "\nreleased less default: %+d instructions, %s us wall, %s us CPU time\n",
      count[released] - count[glibc_default], paired(released, glibc_default, "wall"), paired(released, glibc_default, "cpu")
  }
}'
awk -v released="$released" -v glibc_default="$glibc_default" "$report" "$work/labels" "$work/instructions" "$work/runs" \
  >"$work/table" || fail "the figures cannot be summed up"

printf 'Start-up cost per run, in the environment PATH=/usr/bin:/bin alone, over %d interleaved rounds.\n' "$rounds"
printf 'Instructions: callgrind.  Page faults, wall and CPU time: bench-runner; the times are\n'
printf 'each program'"'"'s less the floor'"'"'s in the same round, mean +- 95%% interval, in microseconds.\n'
cat "$work/table"
