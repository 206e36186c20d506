#!/usr/bin/env bash
# Measures what one run of bitdemo costs, which is almost all process
# start-up, beside what an empty program costs (the floor) and what the same
# four lines cost from other commands.
#
# Instructions per run come from valgrind's callgrind, counted in a fixed,
# minimal environment: the C library's start-up work grows with the
# environment, so counting in the caller's would make the figures depend on
# who ran the benchmark.  Wall time is the mean and standard deviation over
# RUNS runs, from hyperfine where it is installed and a timed shell loop
# where not, shown to no more digits than that spread allows.  Any failure
# ends the benchmark with a non-zero status; no figure does.
#
# usage: bench/startup.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build tree configured with -DBITDEMO_BENCHMARKS=ON
#   RUNS       runs to time each command over, a positive integer (default 1000)
set -euo pipefail

usage() {
  echo 'usage: bench/startup.sh BUILD_DIR [RUNS]  (RUNS: a positive integer)' >&2
  exit 2
}
fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  usage
fi
build=$1
runs=${2:-1000}
if ! [[ $runs =~ ^[0-9]{1,9}$ ]] || [ "$((10#$runs))" -eq 0 ]; then
  usage
fi
runs=$((10#$runs))

# The environment instructions are counted in.
count_env=(env -i PATH=/usr/bin:/bin)

floor=$build/bench/startup-floor
for program in "$build/bitdemo" "$build/bench/bitdemo-dynamic" "$floor"; do
  [ -x "$program" ] ||
    fail "$program is missing: configure $build with -DBITDEMO_BENCHMARKS=ON and build it"
done
valgrind=$(command -v valgrind) || fail 'valgrind is needed to count instructions'

# How the program at $1 is linked, as the table shows it.
linkage() {
  if readelf -l "$1" 2>/dev/null | grep -q 'program interpreter'; then
    echo dynamic
  else
    echo static
  fi
}

# What a user might type instead: a POSIX shell with printf and arithmetic
# expansion.  The complement is masked to the 32 bits bitdemo prints.
# shellcheck disable=SC2016  # expanded by that shell, not this one
script='a=$((0x1F05)) b=$((0x31A1))
printf "%x & %x = %x \n" $a $b $((a & b))
printf "%x | %x = %x \n" $a $b $((a | b))
printf "%x ^ %x = %x \n" $a $b $((a ^ b))
printf "~%x  = %x \n" $a $((~a & 0xFFFFFFFF))'

labels=(
  "bitdemo, default ($(linkage "$build/bitdemo"))"
  "bitdemo, dynamic"
  "empty program, floor ($(linkage "$floor"))"
  "sh -c with printf"
)
floor_index=2
# Each command is a line of shell words, quoted so that any build path
# survives: callgrind, hyperfine and the loop all read it that way.
commands=(
  "$(printf '%q' "$build/bitdemo")"
  "$(printf '%q' "$build/bench/bitdemo-dynamic")"
  "$(printf '%q' "$floor")"
  "sh -c '$script'"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every command must succeed, and every one but the floor must print what
# bitdemo prints, or the comparison means nothing.
"$build/bitdemo" >"$work/expected" || fail "${labels[0]} fails"
for i in "${!commands[@]}"; do
  eval "${commands[i]}" >"$work/actual" || fail "'${labels[i]}' fails"
  [ "$i" -eq "$floor_index" ] || cmp -s "$work/expected" "$work/actual" ||
    fail "'${labels[i]}' does not print what bitdemo prints"
done

# Instructions one run of the command in $1 executes, counted by callgrind.
instructions() {
  local count
  if ! eval "${count_env[*]} $(printf '%q' "$valgrind") --tool=callgrind --callgrind-out-file=/dev/null $1" \
    >/dev/null 2>"$work/callgrind"; then
    cat "$work/callgrind" >&2
    fail "valgrind failed on '$1'"
  fi
  count=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/callgrind")
  [ -n "$count" ] || { cat "$work/callgrind" >&2; fail "valgrind gave no count for '$1'"; }
  echo "$count"
}

# The mean and standard deviation of one run of the command in $1, in
# microseconds, as "MEAN SD".
wall_time() {
  if command -v hyperfine >/dev/null; then
    if ! hyperfine --shell=none --style=none --warmup 50 --runs "$runs" \
      --output=null --export-json "$work/times.json" "$1" >/dev/null 2>"$work/hyperfine"; then
      cat "$work/hyperfine" >&2
      fail "hyperfine failed on '$1'"
    fi
    awk '/^ *"(mean|stddev)":/ { gsub(/[",]/, ""); v[$1] = $2 * 1e6 }
         END { if (!("mean:" in v)) exit 1; printf "%f %f\n", v["mean:"], v["stddev:"] }' \
      "$work/times.json" || fail "hyperfine gave no mean for '$1'"
  else
    local i start
    : >"$work/samples"
    for ((i = 0; i < runs; i++)); do
      start=$EPOCHREALTIME
      eval "$1" >/dev/null || fail "'$1' failed"
      echo "$start $EPOCHREALTIME" >>"$work/samples"
    done
    awk '{ t = ($2 - $1) * 1e6; s += t; ss += t * t; n++ }
         END { m = s / n; v = n > 1 ? (ss - n * m * m) / (n - 1) : 0;
               printf "%f %f\n", m, (v > 0 ? sqrt(v) : 0) }' "$work/samples"
  fi
}

if command -v hyperfine >/dev/null; then
  timer="hyperfine, $runs runs"
else
  timer="a timed shell loop, $runs runs"
fi

declare -a counts times
for i in "${!commands[@]}"; do
  counts[i]=$(instructions "${commands[i]}")
  times[i]=$(wall_time "${commands[i]}")
done

# Rounds each value and its spread to the spread's first significant digit;
# a ratio's spread follows from the relative spreads of its two times.
# shellcheck disable=SC2016  # awk's own variables
report='
function rounded(v, u,   e, f) {
  if (u <= 0) return sprintf("%.0f", v)
  e = int(log(u) / log(10) + 100) - 100
  if (e >= 0) return sprintf("%.0f +- %.0f", int(v / 10^e + 0.5) * 10^e, int(u / 10^e + 0.5) * 10^e)
  f = "%." (-e) "f"
  return sprintf(f " +- " f, v, u)
}
{
  split($2, f, " ")
  count = f[1]; mean = f[2]; sd = f[3]
  if (NR == 1) { floor_count = count; floor_mean = mean; floor_sd = sd; next }
  r = mean / floor_mean
  ru = r * sqrt((sd / mean)^2 + (floor_sd / floor_mean)^2)
  printf "%-30s %12d %+11d %8.2f %15s %13s\n", $1, count, count - floor_count,
         count / floor_count, rounded(mean, sd), rounded(r, ru)
}'

printf 'Start-up cost per run.  Instructions: callgrind, in the environment of %s.\n' \
  "${count_env[*]}"
printf 'Wall time: %s, mean +- standard deviation.\n\n' "$timer"
printf '%-30s %12s %11s %8s %15s %13s\n' command instructions 'over floor' 'x floor' \
  'wall time us' 'x floor'
# The floor's row comes first, so that every row can be set against it.
for i in "$floor_index" "${!commands[@]}"; do
  printf '%s\t%s %s\n' "${labels[i]}" "${counts[i]}" "${times[i]}"
done | awk -F '\t' "$report"
