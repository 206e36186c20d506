#!/usr/bin/env bash
# Checks that a Windows executable is a console program for 32-bit x86 that
# needs no DLL beyond those Windows itself ships, that Windows may load it
# at a random address and keep its data from being run, that its header
# holds no build time, and that it carries the version resource and the
# application manifest of bitdemo VERSION.
# usage: check-windows-exe.sh OBJDUMP STRINGS EXE VERSION
set -u
[ $# -eq 4 ] || { echo 'usage: check-windows-exe.sh OBJDUMP STRINGS EXE VERSION' >&2; exit 2; }
objdump=$1 strings=$2 exe=$3 version=$4
# objdump's words and its dates, as this script reads them.
export LC_ALL=C TZ=UTC0
headers=$("$objdump" -p "$exe") || exit 1

failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 executable for Intel 80386"
grep -Eq '^Subsystem[[:space:]]+0+3[[:space:]]' <<<"$headers" || fail "not a console program"
for flag in DYNAMIC_BASE NX_COMPAT NO_SEH; do
  grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lacks $flag"
done
# The linker is told to leave the time stamp at 0, the start of 1970.
grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
  fail "the header holds a build time: $(grep '^Time/Date' <<<"$headers")"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$dlls" ] || fail "imports no DLL at all: the headers were not read"
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "needs $dll, which Windows does not ship" ;;
  esac
done

# The resource directory's types: 16 is RT_VERSION, 24 RT_MANIFEST.
for type in 0x000010 0x000018; do
  grep -Eq "^[0-9a-f]+   Entry: ID: $type," <<<"$headers" || fail "no resource of type $type"
done
# The version strings are UTF-16, each name followed by its value.
info=$("$strings" -el "$exe") || exit 1
for pair in "FileVersion=$version" "ProductVersion=$version" ProductName=bitdemo \
  OriginalFilename=bitdemo.exe "FileDescription=*bitwise*" "LegalCopyright=Copyright*MIT*"; do
  name=${pair%%=*} pattern=${pair#*=}
  value=$(awk -v name="$name" 'found { print; exit } $0 == name { found = 1 }' <<<"$info")
  # shellcheck disable=SC2053  # the value is matched against a pattern
  [[ $value == $pattern ]] || fail "the version resource's $name is '$value', expected $pattern"
done
manifest=$("$strings" "$exe" | sed -n '/<assembly /,/<\/assembly>/p')
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
  fail "the manifest does not ask to run as the invoker"
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "supportedOS Id=\"{$os}\"" <<<"$manifest" || fail "the manifest lacks supportedOS $os"
done
exit "$failed"
