#!/usr/bin/env bash
# Checks the packages cpack made in a build tree as a user would take them:
# each checksum verifies; each package holds what it should and nothing
# else; the program unpacked from it is stripped and prints what the
# build tree's own program prints.  A Linux tree must hold the tarball and
# the .deb, a Windows tree the zip, whose program runs under wine.  A Linux
# program must be linked as LINKAGE says (static-pie, static or dynamic;
# by default as the build tree's own), with its relocations read-only and
# bound at start-up and a stack that cannot be executed.
# usage: check-packages.sh BUILD_DIR [LINKAGE]
set -u
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo 'usage: check-packages.sh BUILD_DIR [LINKAGE]' >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
want_linkage=${2:-}
packages=$build/packages
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# The one file in packages/ that matches a pattern; fails where there is
# none or more than one.
package() {
  # shellcheck disable=SC2206  # the pattern is meant to match
  local found=("$packages"/$1)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] && echo "${found[0]}"
}

# check_program LABEL PROGRAM [RUNNER...]: PROGRAM is stripped and prints,
# run by RUNNER, the same bytes as the build tree's own program.
check_program() {
  local label=$1 program=$2
  shift 2
  objdump -t "$program" 2>/dev/null | grep -qx 'no symbols' || fail "$label: $program is not stripped"
  "$@" "$program" >"$work/actual" || fail "$label: the program fails"
  cmp -s "$work/expected" "$work/actual" || fail "$label: the program prints other bytes"
}

# check_contents LABEL LISTING FILE...: the listing of a package names
# exactly these files, folders aside.
check_contents() {
  local label=$1 listing=$2
  shift 2
  printf '%s\n' "$@" | sort >"$work/want-files"
  grep -v '/$' "$listing" | sed 's|^\./||' | sort >"$work/files"
  cmp -s "$work/want-files" "$work/files" ||
    fail "$label holds $(paste -sd ' ' "$work/files"), expected $*"
}

# How the ELF program at $1 is linked.
linkage() {
  local headers
  headers=$(readelf -hl "$1" 2>/dev/null) || { echo unreadable; return; }
  if grep -q 'program interpreter' <<<"$headers"; then
    echo dynamic
  elif grep -q 'Type:.*DYN' <<<"$headers"; then
    echo static-pie
  else
    echo static
  fi
}

# check_elf LABEL PROGRAM: linked as wanted, and hardened.
check_elf() {
  local label=$1 program=$2 linked
  linked=$(linkage "$program")
  [ "$linked" = "$want_linkage" ] || fail "$label: the program is $linked, expected $want_linkage"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$label: the program has no RELRO segment"
  readelf -dW "$program" | grep -Eq 'FLAGS.*(BIND_NOW|NOW)' || [ "$linked" = static ] ||
    fail "$label: the program's symbols are not bound at start-up (no BIND_NOW)"
  readelf -lW "$program" | grep 'GNU_STACK' | grep -q 'RWE' &&
    fail "$label: the program's stack is executable"
}

( cd "$packages" && sha256sum --check --strict -- *.sha256 ) || fail "a checksum does not verify"
[ -n "$(find "$packages" -name '*.sha256')" ] || fail "packages/ holds no checksum"

if [ -x "$build/bitdemo.exe" ]; then
  export WINEPREFIX=$build/tests/wine-prefix WINEARCH=win32 WINEDEBUG=-all
  wine "$build/bitdemo.exe" >"$work/expected" || fail "the build tree's bitdemo.exe fails"
  [ "$(wc -c <"$work/expected")" -eq 83 ] || fail "bitdemo.exe does not print 83 bytes"
  if ! zip=$(package 'bitdemo-*-win32.zip'); then
    fail "packages/ does not hold exactly one bitdemo-*-win32.zip"
  else
    unzip -Z1 "$zip" >"$work/zip-listing" || fail "unzip cannot list $zip"
    check_contents "the zip" "$work/zip-listing" bitdemo.exe README.md
    unzip -q "$zip" -d "$work/zip" || fail "unzip cannot unpack $zip"
    check_program "the zip" "$work/zip/bitdemo.exe" wine
  fi
  wineserver --kill
else
  "$build/bitdemo" >"$work/expected" || fail "the build tree's bitdemo fails"
  [ -n "$want_linkage" ] || want_linkage=$(linkage "$build/bitdemo")
  [ "$(wc -c <"$work/expected")" -eq 79 ] || fail "bitdemo does not print 79 bytes"
  if ! tarball=$(package 'bitdemo-*-Linux-*.tar.gz'); then
    fail "packages/ does not hold exactly one bitdemo-*-Linux-*.tar.gz"
  else
    tar -tzf "$tarball" >"$work/tar-listing" || fail "tar cannot list $tarball"
    check_contents "the tarball" "$work/tar-listing" \
      bin/bitdemo share/man/man1/bitdemo.1 share/doc/bitdemo/README.md
    mkdir "$work/prefix"
    tar -xzf "$tarball" -C "$work/prefix" || fail "tar cannot unpack $tarball"
    check_program "the tarball" "$work/prefix/bin/bitdemo"
    check_elf "the tarball" "$work/prefix/bin/bitdemo"
  fi
  if ! deb=$(package 'bitdemo_*_*.deb'); then
    fail "packages/ does not hold exactly one bitdemo_*_*.deb"
  else
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = bitdemo ] || fail "the .deb's Package is not bitdemo"
    [ "$(field Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
      fail "the .deb's Version is not the project's"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
      fail "the .deb's Architecture is not this machine's"
    [ "$(field Section)" = utils ] || fail "the .deb's Section is not utils"
    [ -n "$(field Maintainer)" ] || fail "the .deb has no Maintainer"
    # Nothing to depend on: the program is static.
    [ -z "$(field Depends)" ] || fail "the static program's .deb depends on $(field Depends)"
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "the .deb has no long description"
    grep -qi 'cmake' <<<"$description" && fail "the .deb's description is CPack's placeholder"
    dpkg-deb --contents "$deb" | awk '{ print $NF }' >"$work/deb-listing"
    check_contents "the .deb" "$work/deb-listing" \
      usr/bin/bitdemo usr/share/man/man1/bitdemo.1 usr/share/doc/bitdemo/README.md
    dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb cannot unpack $deb"
    check_program "the .deb" "$work/deb/usr/bin/bitdemo"
    check_elf "the .deb" "$work/deb/usr/bin/bitdemo"
  fi
fi

[ "$failed" -eq 0 ] && echo "packages in $1: all checks passed"
exit "$failed"
