#!/usr/bin/env bash
# Checks that the start-up benchmark stops, with a non-zero status and no
# table, when valgrind fails or gives no count: a benchmark that carried
# on would print figures taken from elsewhere.
# usage: check-fails.sh STARTUP_SH BUILD_DIR
set -u
[ $# -eq 2 ] || { echo 'usage: check-fails.sh STARTUP_SH BUILD_DIR' >&2; exit 2; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
# A stand-in valgrind for each way of failing: the exit status it gives
# and what it writes.
for fault in "exit 1" "echo '==1== no count here' >&2; exit 0"; do
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n%s\n' "$fault" >"$work/bin/valgrind"
  chmod +x "$work/bin/valgrind"
  PATH="$work/bin:$PATH" bash "$1" -n 1 "$2" >"$work/stdout" 2>"$work/stderr"
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL: with a valgrind that does '$fault', the benchmark exits 0"
    failed=1
  elif [ -s "$work/stdout" ]; then
    echo "FAIL: with a valgrind that does '$fault', the benchmark prints:"
    cat "$work/stdout"
    failed=1
  else
    echo "with a valgrind that does '$fault': status $status, $(tail -n 1 "$work/stderr")"
  fi
done
exit "$failed"
