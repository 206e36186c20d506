#!/usr/bin/env bash
# Measures what one run of bitdemo costs, which is almost all process
# start-up, beside what an empty program costs (the floor) and what the same
# four lines cost from other commands.  Instructions per run come from
# valgrind's callgrind and repeat exactly from run to run; wall time is the
# mean over many runs, from hyperfine where it is installed and a timed loop
# where not.  It only reports: no figure makes it fail.
#
# usage: bench/startup.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build tree configured with -DBITDEMO_BENCHMARKS=ON
#   RUNS       runs to time each command over (default 1000)
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo 'usage: bench/startup.sh BUILD_DIR [RUNS]' >&2
  exit 2
fi
build=$1
runs=${2:-1000}

floor=$build/bench/startup-floor
for program in "$build/bitdemo" "$build/bench/bitdemo-dynamic" "$floor"; do
  if [ ! -x "$program" ]; then
    echo "startup.sh: $program is missing: configure $build with -DBITDEMO_BENCHMARKS=ON and build it" >&2
    exit 1
  fi
done
command -v valgrind >/dev/null || { echo 'startup.sh: valgrind is needed' >&2; exit 1; }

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

# Every command but the floor must print what bitdemo prints, or the
# comparison means nothing.
"$build/bitdemo" >"$work/expected"
for i in 1 3; do
  eval "${commands[i]}" >"$work/actual"
  cmp -s "$work/expected" "$work/actual" ||
    { echo "startup.sh: '${labels[i]}' does not print what bitdemo prints" >&2; exit 1; }
done

# Instructions one run of the command in $1 executes, counted by callgrind.
instructions() {
  eval "valgrind --tool=callgrind --callgrind-out-file=/dev/null $1" \
    >/dev/null 2>"$work/callgrind"
  sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/callgrind"
}

# Mean wall time of one run of the command in $1, in microseconds.
wall_time() {
  if command -v hyperfine >/dev/null; then
    hyperfine --shell=none --style=none --warmup 50 --runs "$runs" \
      --output=null --export-json "$work/times.json" "$1" >/dev/null 2>&1
    sed -n 's/^ *"mean": *\([0-9.e+-]*\),*$/\1/p' "$work/times.json" |
      awk '{ printf "%.1f\n", $1 * 1e6 }'

  else
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do
      eval "$1" >/dev/null
    done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.1f\n", ns / n / 1000 }'
  fi
}

if command -v hyperfine >/dev/null; then
  timer="hyperfine, mean of $runs runs"
else
  timer="a timed shell loop, mean of $runs runs"
fi

declare -a counts times
for i in "${!commands[@]}"; do
  counts[i]=$(instructions "${commands[i]}")
  times[i]=$(wall_time "${commands[i]}")
done

printf 'Start-up cost per run (instructions: callgrind; wall time: %s)\n\n' "$timer"
printf '%-32s %14s %9s %14s %9s\n' command instructions 'x floor' 'wall time us' 'x floor'
for i in "${!commands[@]}"; do
  printf '%-32s %14s %9s %14s %9s\n' "${labels[i]}" "${counts[i]}" \
    "$(awk -v a="${counts[i]}" -v b="${counts[2]}" 'BEGIN { printf "%.2f", a / b }')" \
    "${times[i]}" \
    "$(awk -v a="${times[i]}" -v b="${times[2]}" 'BEGIN { printf "%.2f", a / b }')"
done
