#!/usr/bin/env bash
# Checks that a static-pie whose C library leaves the RELRO segment
# writable makes it read-only itself before it prints: the trace must show
# one mprotect(..., PROT_READ) over the whole pages of the segment that
# readelf reports, made before the first write, and the program must still
# print what it should and exit 0.  The trace comes from strace for a
# program of this machine, and from qemu-user's own -strace for another's.
# PAGE, for qemu, is the page size it gives the program (qemu's -p), as a
# kernel with larger pages than this machine's would.
# usage: check-relro.sh READELF EXPECTED PROGRAM strace|qemu TRACER [PAGE]
#   EXPECTED: a file of the expected output in printf %b escapes
set -u
[ $# -eq 5 ] || [ $# -eq 6 ] ||
  { echo 'usage: check-relro.sh READELF EXPECTED PROGRAM strace|qemu TRACER [PAGE]' >&2; exit 2; }
readelf=$1 expected=$2 program=$3 kind=$4 tracer=$5 page=${6:-}
export LC_ALL=C
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

# GNU_RELRO's virtual address and memory size, in hexadecimal.
read -r vaddr memsz < <("$readelf" -lW "$program" | awk '$1 == "GNU_RELRO" { print $3, $6 }') ||
  fail "$program has no RELRO segment"
# qemu-user gives the program this machine's page size, unless told.
qemu_page=()
if [ -n "$page" ]; then
  qemu_page=(-p "$page")
else
  page=$(getconf PAGESIZE)
fi
length=$(((vaddr + memsz) / page * page - vaddr / page * page))
[ "$length" -gt 0 ] || fail "the RELRO segment ends in the page it starts in: nothing to protect"

case $kind in
  strace) "$tracer" -qq -e trace=mprotect,write,writev -o "$work/trace" "$program" >"$work/stdout" ;;
  qemu) "$tracer" "${qemu_page[@]}" -strace "$program" >"$work/stdout" 2>"$work/trace" ;;
  *) fail "no such tracer: $kind" ;;
esac || fail "$program exits $? under $kind"
# One call a line, as strace writes it: no process id, a blank after
# each comma.
sed -E 's/^[0-9]+ //; s/,([^ ])/, \1/g' "$work/trace" | grep -E '^(mprotect|write)' >"$work/calls"
first=$(head -n 1 "$work/calls")
calls=$(grep -c '^mprotect(' "$work/calls")
[ "$calls" -eq 1 ] || fail "$calls mprotect calls, expected 1: $(paste -sd ' ' "$work/calls")"
[[ $first =~ ^mprotect\(0x[0-9a-f]+,\ $length,\ PROT_READ\)\ =\ 0$ ]] ||
  fail "expected mprotect(..., $length, PROT_READ) = 0 before any write, got: $first"
printf '%b' "$(<"$expected")" | cmp -s - "$work/stdout" || fail "the program does not print what it should"
echo "the RELRO segment's $length bytes are made read-only before the first write"
