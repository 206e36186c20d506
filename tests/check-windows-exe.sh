#!/usr/bin/env bash
# Checks that a Windows executable is a console program for 32-bit x86 that
# needs no DLL beyond those Windows itself ships, and that Windows may load
# it at a random address and keep its data from being run.
# usage: check-windows-exe.sh OBJDUMP EXE
set -u
[ $# -eq 2 ] || { echo 'usage: check-windows-exe.sh OBJDUMP EXE' >&2; exit 2; }
headers=$("$1" -p "$2") || exit 1

failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 executable for Intel 80386"
grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' <<<"$headers" || fail "not a console program"
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lacks $flag"
done
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$dlls" ] || fail "imports no DLL at all: the headers were not read"
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "needs $dll, which Windows does not ship" ;;
  esac
done
exit "$failed"
