#!/usr/bin/env bash
# Measures what one run of bitdemo costs, which is almost all process
# start-up, side by side with what the least a process can do costs (the
# floor), what an empty program of each C library costs, and what the same
# four lines cost from a shell.
#
# Every figure is taken in one fixed, minimal environment: the C library's
# start-up work grows with the environment, so the caller's would make the
# figures depend on who ran the benchmark.  Instructions per run come from
# valgrind's callgrind.  Page faults and CPU time per run come from perf
# stat (its page-faults and task-clock) where perf works; where not, wall
# time comes from hyperfine, or from a timed shell loop, and page faults are
# not shown.  Times are the mean and the run-to-run standard deviation over
# RUNS runs, shown to no more digits than that spread allows.  Any failure
# ends the benchmark with a non-zero status; no figure does.
#
# usage: bench/startup.sh [-n RUNS] BUILD_DIR [MUSL_BUILD_DIR]
#   BUILD_DIR       a glibc build tree configured with -DBITDEMO_BENCHMARKS=ON
#                   (the bench preset: build-bench)
#   MUSL_BUILD_DIR  a musl build tree configured likewise (the bench-musl
#                   preset: build-bench-musl); its rows are left out without it
#   RUNS            runs to time each command over, a positive integer
#                   (default 1000)
set -euo pipefail

usage() {
  echo 'usage: bench/startup.sh [-n RUNS] BUILD_DIR [MUSL_BUILD_DIR]  (RUNS: a positive integer)' >&2
  exit 2
}
fail() {
  echo "startup.sh: $*" >&2
  exit 1
}

runs=1000
if [ "${1:-}" = -n ]; then
  [ $# -ge 2 ] || usage
  runs=$2
  shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  usage
fi
if ! [[ $runs =~ ^[0-9]{1,9}$ ]] || [ "$((10#$runs))" -eq 0 ]; then
  usage
fi
runs=$((10#$runs))
build=$1
musl_build=${2:-}

# The environment every figure is taken in.
fixed_env=(env -i PATH=/usr/bin:/bin)

valgrind=$(command -v valgrind) || fail 'valgrind is needed to count instructions'

# How the program at $1 is linked, as the table shows it.
linkage() {
  local headers
  headers=$(readelf -hl "$1" 2>/dev/null) || fail "readelf cannot read $1"
  if grep -q 'program interpreter' <<<"$headers"; then
    echo dynamic
  elif grep -q 'Type:.*DYN' <<<"$headers"; then
    echo static-pie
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

# row LABEL prints|silent PROGRAM: a row of the table.  Each command is a
# line of shell words, quoted so that any build path survives.  The floor comes first; every other row is set
# against it.  An empty program prints nothing; every other command must
# print what bitdemo prints.
labels=() commands=() output=()
row() {
  [ -x "$3" ] || fail "$3 is missing: configure its tree with -DBITDEMO_BENCHMARKS=ON and build it"
  labels+=("$1")
  commands+=("$(printf '%q' "$3")")
  output+=("$2")
}
if [ -x "$build/bench/syscall-floor" ]; then
  row "two system calls, no C library" prints "$build/bench/syscall-floor"
fi
if [ -n "$musl_build" ]; then
  row "empty program, musl $(linkage "$musl_build/bench/empty-program")" \
    silent "$musl_build/bench/empty-program"
  row "bitdemo, musl $(linkage "$musl_build/bitdemo") (released)" prints "$musl_build/bitdemo"
fi
row "empty program, glibc $(linkage "$build/bench/empty-program")" silent "$build/bench/empty-program"
row "bitdemo, glibc $(linkage "$build/bitdemo") (default)" prints "$build/bitdemo"
row "bitdemo, glibc dynamic" prints "$build/bench/bitdemo-dynamic"
labels+=("sh -c with printf")
commands+=("sh -c '$script'")
output+=(prints)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bitdemo" >"$work/expected" || fail "$build/bitdemo fails"
for i in "${!commands[@]}"; do
  eval "${commands[i]}" >"$work/actual" || fail "'${labels[i]}' fails"
  if [ "${output[i]}" = silent ]; then
    [ ! -s "$work/actual" ] || fail "'${labels[i]}' prints something"
  else
    cmp -s "$work/expected" "$work/actual" || fail "'${labels[i]}' does not print what bitdemo prints"
  fi
done

# Instructions one run of the command in $1 executes, counted by callgrind.
instructions() {
  local count
  if ! eval "${fixed_env[*]} $(printf '%q' "$valgrind") --tool=callgrind --callgrind-out-file=/dev/null $1" \
    >/dev/null 2>"$work/callgrind"; then
    cat "$work/callgrind" >&2
    fail "valgrind failed on '$1'"
  fi
  count=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/callgrind")
  [ -n "$count" ] || { cat "$work/callgrind" >&2; fail "valgrind gave no count for '$1'"; }
  echo "$count"
}

# perf_round I: one round of perf stat over the command of row I, adding a
# line "FAULTS FAULTS_SD TIME TIME_SD RUNS" (time in microseconds) to that
# row's file.  perf gives the standard error of each mean, in per cent of
# it; times the square root of the runs, that is the run-to-run spread.
perf_round() {
  local command=${commands[$1]}
  if ! eval "${fixed_env[*]} perf stat -j -r $round_runs -e page-faults,task-clock -- $command" \
    >/dev/null 2>"$work/perf"; then
    cat "$work/perf" >&2
    fail "perf stat failed on '$command'"
  fi
  awk -v runs="$round_runs" '
    function value(line, key,   rest) {
      rest = substr(line, index(line, "\"" key "\" : ") + length(key) + 5)
      sub(/^"/, "", rest)
      sub(/[",}].*$/, "", rest)
      return rest + 0
    }
    /"event" : "page-faults"/ { f = value($0, "counter-value"); fv = value($0, "variance") }
    /"event" : "task-clock"/ { t = value($0, "counter-value") * 1000; tv = value($0, "variance") }
    END {
      if (f == "" || t == "") exit 1
      s = sqrt(runs) / 100
      printf "%f %f %f %f %d\n", f, f * fv * s, t, t * tv * s, runs
    }' "$work/perf" >>"$work/perf-$1" || { cat "$work/perf" >&2; fail "perf stat gave no figures for '$command'"; }
}

# Page faults and CPU time per run of every row's command, as "FAULTS
# FAULTS_SD TIME TIME_SD", one line a row, from perf stat.  The runs are
# made in rounds that take the commands in turn, so that a slow spell of
# the machine falls on every command alike; the rounds' figures are then
# pooled.
perf_figures() {
  local i
  round_runs=$(((runs + 4) / 5))
  for i in "${!commands[@]}"; do
    perf_round "$i" # a warm-up, not counted
    : >"$work/perf-$i"
  done
  for _ in 1 2 3 4 5; do
    for i in "${!commands[@]}"; do
      perf_round "$i"
    done
  done
  for i in "${!commands[@]}"; do
    awk '{ n[NR] = $5; N += $5; for (k = 1; k <= 4; k++) v[NR, k] = $k }
      END {
        for (k = 1; k <= 3; k += 2) {
          m = 0; for (r = 1; r <= NR; r++) m += n[r] * v[r, k]; m /= N
          ss = 0; for (r = 1; r <= NR; r++) ss += (n[r] - 1) * v[r, k + 1]^2 + n[r] * (v[r, k] - m)^2
          printf "%f %f%s", m, sqrt(ss / (N - 1)), (k == 1 ? " " : "\n")
        }
      }' "$work/perf-$i"
  done
}

# The mean and standard deviation of the wall time of one run of the command
# in $1, in microseconds, as "- - MEAN SD": no page faults.
wall_time() {
  if command -v hyperfine >/dev/null; then
    if ! hyperfine --shell=none --style=none --warmup 50 --runs "$runs" --output=null \
      --export-json "$work/times.json" "${fixed_env[*]} $1" >/dev/null 2>"$work/hyperfine"; then
      cat "$work/hyperfine" >&2
      fail "hyperfine failed on '$1'"
    fi
    awk '/^ *"(mean|stddev)":/ { gsub(/[",]/, ""); v[$1] = $2 * 1e6 }
         END { if (!("mean:" in v)) exit 1; printf "- - %f %f\n", v["mean:"], v["stddev:"] }' \
      "$work/times.json" || fail "hyperfine gave no mean for '$1'"
  else
    local i start
    : >"$work/samples"
    for ((i = 0; i < runs; i++)); do
      start=$EPOCHREALTIME
      eval "${fixed_env[*]} $1" >/dev/null || fail "'$1' failed"
      echo "$start $EPOCHREALTIME" >>"$work/samples"
    done
    awk '{ t = ($2 - $1) * 1e6; s += t; ss += t * t; n++ }
         END { m = s / n; v = n > 1 ? (ss - n * m * m) / (n - 1) : 0;
               printf "- - %f %f\n", m, (v > 0 ? sqrt(v) : 0) }' "$work/samples"
  fi
}

# wall_figures: wall_time's line for every row's command, in turn.
wall_figures() {
  local i
  for i in "${!commands[@]}"; do
    wall_time "${commands[i]}"
  done
}

if command -v perf >/dev/null && perf stat -e page-faults,task-clock true >/dev/null 2>&1; then
  measure=perf_figures
  timer="perf stat's task-clock, CPU time, $runs runs"
  time_heading='CPU time us'
elif command -v hyperfine >/dev/null; then
  measure=wall_figures
  timer="hyperfine, wall time, $runs runs (perf does not work here, so no page faults)"
  time_heading='wall time us'
else
  measure=wall_figures
  timer="a timed shell loop, wall time, $runs runs (perf does not work here, so no page faults)"
  time_heading='wall time us'
fi

"$measure" >"$work/times"
for i in "${!commands[@]}"; do
  printf '%s\t%s %s\n' "${labels[i]}" "$(instructions "${commands[i]}")" \
    "$(sed -n "$((i + 1))p" "$work/times")"
done >"$work/figures"

# Rounds each value and its spread to the spread's first significant digit;
# a ratio's spread follows from the relative spreads of its two values.
# shellcheck disable=SC2016  # awk's own variables
report='
function rounded(v, u,   e, f) {
  if (u <= 0) return sprintf("%.0f", v)
  e = int(log(u) / log(10) + 100) - 100
  if (e >= 0) return sprintf("%.0f +- %.0f", int(v / 10^e + 0.5) * 10^e, int(u / 10^e + 0.5) * 10^e)
  f = "%." (-e) "f"
  return sprintf(f " +- " f, v, u)
}
function ratio(v, u, fv, fu,   r) {
  if (v == "-") return "-"
  r = v / fv
  if (v <= 0 || fv <= 0) return sprintf("%.2f", r)
  return rounded(r, r * sqrt((u / v)^2 + (fu / fv)^2))
}
{
  split($2, f, " ")
  count = f[1]; faults = f[2]; faults_sd = f[3]; mean = f[4]; sd = f[5]
  if (NR == 1) { c0 = count; p0 = faults; p0u = faults_sd; t0 = mean; t0u = sd }
  # What bitdemo costs over the empty program of its own C library.
  if ($1 ~ /^empty program/) empty = count
  else if ($1 ~ /^bitdemo, .*static/ && empty) over[$1] = count - empty
  if ($1 ~ /\(released\)$/) { rc = count; rt = mean; rtu = sd }
  if ($1 ~ /\(default\)$/) { dc = count; dt = mean; dtu = sd }
  printf "%-38s %12d %8.2f %9s %12s %14s %13s\n", $1, count, count / c0,
         (faults == "-" ? "-" : rounded(faults, faults_sd)), ratio(faults, faults_sd, p0, p0u),
         rounded(mean, sd), ratio(mean, sd, t0, t0u)
}
END {
  print ""
  for (label in over) printf "%s: %+d instructions over the empty program of its C library\n", label, over[label]
  if (rc && dc) printf "released / default: %.2f of the instructions, %s of the time\n", rc / dc, ratio(rt, rtu, dt, dtu)
}'

printf 'Start-up cost per run, in the environment of %s.\n' "${fixed_env[*]}"
printf 'Instructions: callgrind.  Time: %s, mean +- standard deviation.\n' "$timer"
printf 'Each "x floor" is the ratio to the first row.\n\n'
printf '%-38s %12s %8s %9s %12s %14s %13s\n' command instructions 'x floor' 'faults' 'x floor' \
  "$time_heading" 'x floor'
awk -F '\t' "$report" "$work/figures"
