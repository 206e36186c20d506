#!/usr/bin/env bash
# Checks that what a reader copies from the man page is what bitdemo
# writes: the page is rendered for a UTF-8 terminal by RENDERER (mandoc,
# or groff), and the lines below "$ bitdemo | cat -e", up to the first
# empty one, with the first one's indent taken off every line, must be
# the expected output as cat -e shows it: each line end marked with a
# "$", so that the trailing blanks cannot be lost.  Each MESSAGE must
# stand on a line of its own, as written: never hyphenated, broken or
# stretched to fill a line.
# usage: check-man-example.sh PAGE EXPECTED RENDERER [MESSAGE...]
#   (EXPECTED in printf %b escapes)
set -u
[ $# -ge 3 ] || { echo 'usage: check-man-example.sh PAGE EXPECTED RENDERER [MESSAGE...]' >&2; exit 2; }
page=$1 expected=$2 renderer=$3
shift 3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

case $(basename "$renderer") in
  mandoc*) "$renderer" -Tutf8 "$page" >"$work/rendered" ;;
  groff*) "$renderer" -man -Tutf8 "$page" >"$work/rendered" 2>"$work/warnings" ;;
  *) echo "check-man-example.sh: $renderer is neither mandoc nor groff" >&2; exit 2 ;;
esac || { echo "FAIL: $renderer cannot render $page"; exit 1; }
[ ! -s "$work/warnings" ] || { echo "FAIL: $renderer warns:"; cat "$work/warnings"; exit 1; }
# Bold and underlined text are written over themselves with backspaces.
sed 's/.\x08//g' "$work/rendered" | awk '
  shown && /^ *$/ { exit }
  shown { if (substr($0, 1, indent) != sprintf("%" indent "s", "")) exit 1; print substr($0, indent + 1) }
  !shown && /bitdemo \| cat -e$/ { shown = 1; getline; match($0, /^ */); indent = RLENGTH; print substr($0, indent + 1) }
' >"$work/example" || { echo "FAIL: the example's lines are not indented alike"; exit 1; }
printf '%b' "$expected" | sed 's/$/$/' >"$work/expected"
if ! cmp -s "$work/expected" "$work/example"; then
  echo "FAIL: the example in $page, as $renderer renders it, is not what bitdemo prints, as cat -e shows it"
  diff <(sed -n l "$work/expected") <(sed -n l "$work/example")
  exit 1
fi
sed 's/.\x08//g; s/^ *//' "$work/rendered" >"$work/text"
for message in "$@"; do
  grep -qxF -- "$message" "$work/text" ||
    { echo "FAIL: $renderer does not show '$message' on a line of its own, as written"; exit 1; }
done
echo "the example, as $renderer renders it, is what bitdemo prints, and its $# messages stand as written"
