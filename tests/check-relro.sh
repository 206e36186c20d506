#!/usr/bin/env bash
# Checks that a static-pie whose C library leaves the RELRO segment
# writable makes it read-only itself before it prints: strace must show one
# mprotect(..., PROT_READ) over the whole pages of the segment that
# readelf reports, made before the first write, and the program must still
# exit 0.
# usage: check-relro.sh READELF STRACE PROGRAM
set -u
[ $# -eq 3 ] || { echo 'usage: check-relro.sh READELF STRACE PROGRAM' >&2; exit 2; }
readelf=$1 strace=$2 program=$3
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
page=$(getconf PAGESIZE)
length=$(((vaddr + memsz) / page * page - vaddr / page * page))
[ "$length" -gt 0 ] || fail "the RELRO segment ends in the page it starts in: nothing to protect"

"$strace" -qq -e trace=mprotect,write,writev -o "$work/trace" "$program" >"$work/stdout" ||
  fail "$program exits $? under strace"
first=$(grep -Em1 'mprotect|write' "$work/trace")
calls=$(grep -c 'mprotect(' "$work/trace")
[ "$calls" -eq 1 ] || fail "$calls mprotect calls, expected 1: $(paste -sd ' ' "$work/trace")"
[[ $first =~ ^mprotect\(0x[0-9a-f]+,\ $length,\ PROT_READ\)\ =\ 0$ ]] ||
  fail "expected mprotect(..., $length, PROT_READ) = 0 before any write, got: $first"
[ "$(wc -c <"$work/stdout")" -eq 79 ] || fail "the program printed $(wc -c <"$work/stdout") bytes"
echo "the RELRO segment's $length bytes are made read-only before the first write"
