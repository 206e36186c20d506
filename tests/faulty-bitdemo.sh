#!/usr/bin/env bash
# Stands in for a bitdemo with one known fault, named by the argument, so
# that the suite can show it rejects that fault.  With "none" it has no
# fault and behaves as bitdemo should, a failed write included: the checks
# must pass it.  It prints expected-output, beside it, with the fault made
# by a sed expression.  bitdemo never sets a locale, so its messages are the
# C locale's, and so are the shell's here, whatever the caller's.
export LC_ALL=C
expected=$(<"$(dirname "$0")/expected-output") || exit 2
edit='' status_on_write_error=1
case $1 in
  none) ;;
  complement-16-bit) edit='s/ffffe0fa/e0fa/' ;;
  complement-64-bit) edit='s/ffffe0fa/ffffffffffffe0fa/' ;;
  no-trailing-blank) edit='s/1101 \\n/1101\\n/' ;;
  one-blank-before-equals) edit='s/1f05  =/1f05 =/' ;;
  upper-case-digits) edit='s/1f05 ^ 31a1 = 2ea4/1F05 ^ 31A1 = 2EA4/' ;;
  hex-prefix) edit='s/1f05 | 31a1 = 3fa5/0x1f05 | 0x31a1 = 0x3fa5/' ;;
  zero-filled) edit='s/1f05 & 31a1 = 1101/00001f05 \& 000031a1 = 00001101/' ;;
  crlf-line-ends) edit='s/1101 \\n/1101 \\r\\n/' ;;
  talks-on-stderr) echo 'bitdemo: done' >&2 ;;
  waits-for-input) cat >/dev/null ;;
  write-error-exit-0) status_on_write_error=0 ;;
  *) echo "faulty-bitdemo.sh: unknown fault: $1" >&2; exit 2 ;;
esac
output=$(sed "$edit" <<<"$expected")
[ "$output" != "$expected" ] || [ -z "$edit" ] || { echo "faulty-bitdemo.sh: $1 changes nothing" >&2; exit 2; }
# bash's printf reports a failed write as "...: write error: REASON"; the
# reason is passed on as bitdemo gives it.
exec 3>&1
if ! complaint=$(printf '%b' "$output" 2>&1 >&3); then
  echo "bitdemo: write error: ${complaint##*: }" >&2
  exit "$status_on_write_error"
fi
exit 0
