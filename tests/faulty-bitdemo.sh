#!/usr/bin/env bash
# Stands in for a bitdemo with one known fault, named by the argument, so
# that the suite can show it rejects that fault.  With "none" it has no
# fault and behaves as bitdemo should, a failed write included: the checks
# must pass it.  bitdemo never sets a locale, so its messages are the C
# locale's, and so are the shell's here, whatever the caller's.
export LC_ALL=C
and='1f05 & 31a1 = 1101 \n'
or='1f05 | 31a1 = 3fa5 \n'
xor='1f05 ^ 31a1 = 2ea4 \n'
not='~1f05  = ffffe0fa \n'
status_on_write_error=1
case $1 in
  none) ;;
  complement-16-bit) not='~1f05  = e0fa \n' ;;
  complement-64-bit) not='~1f05  = ffffffffffffe0fa \n' ;;
  no-trailing-blank) and='1f05 & 31a1 = 1101\n' ;;
  one-blank-before-equals) not='~1f05 = ffffe0fa \n' ;;
  upper-case-digits) xor='1F05 ^ 31A1 = 2EA4 \n' ;;
  hex-prefix) or='0x1f05 | 0x31a1 = 0x3fa5 \n' ;;
  zero-filled) and='00001f05 & 000031a1 = 00001101 \n' ;;
  crlf-line-ends) and='1f05 & 31a1 = 1101 \r\n' ;;
  talks-on-stderr) echo 'bitdemo: done' >&2 ;;
  waits-for-input) cat >/dev/null ;;
  write-error-exit-0) status_on_write_error=0 ;;
  *) echo "faulty-bitdemo.sh: unknown fault: $1" >&2; exit 2 ;;
esac
# bash's printf reports a failed write as "...: write error: REASON"; the
# reason is passed on as bitdemo gives it.
exec 3>&1
if ! complaint=$(printf '%b' "$and$or$xor$not" 2>&1 >&3); then
  echo "bitdemo: write error: ${complaint##*: }" >&2
  exit "$status_on_write_error"
fi
exit 0
