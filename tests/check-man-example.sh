#!/usr/bin/env bash
# Checks that the man page's first example shows exactly what bitdemo
# prints: the lines between the first .EX and .EE of its EXAMPLES, with
# each escaped blank ("\ ", which keeps a trailing blank from being lost)
# read as a blank, must match the expected output byte for byte.
# usage: check-man-example.sh PAGE EXPECTED  (EXPECTED in printf %b escapes)
set -u
[ $# -eq 2 ] || { echo 'usage: check-man-example.sh PAGE EXPECTED' >&2; exit 2; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

awk '/^\.SH EXAMPLES/ { examples = 1; next }
     !examples { next }
     /^\.EX$/ { inside = 1; next }
     /^\.EE$/ { exit }
     inside { gsub(/\\ /, " "); print }' "$1" >"$work/example" || exit 1
printf '%b' "$2" >"$work/expected"
if ! cmp -s "$work/expected" "$work/example"; then
  echo "FAIL: the example in $1 is not what bitdemo prints"
  diff <(sed -n l "$work/expected") <(sed -n l "$work/example")
  exit 1
fi
