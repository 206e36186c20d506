#!/usr/bin/env bash
# Checks the packages cpack made in a build tree as a user would take them:
# each checksum verifies; each package holds what it should and nothing
# else, with folders 0755, files 0644 and the program 0755, owned by root;
# the program unpacked from it is stripped, has no .comment, and prints
# what the build tree's own program prints.  A Linux tree must hold the
# tarball and the .deb, whose program runs here or under the tree's qemu; a
# Windows tree the zip, whose program runs under wine.  A Linux program
# must be linked as LINKAGE says (static-pie, static or dynamic; by default
# as the build tree's own), with RELRO, BIND_NOW where it has a dynamic
# section, and a stack that cannot be executed; its .deb must depend on
# what it needs and nothing more.  A source tarball, where one was made,
# must unpack into bitdemo-VERSION/ and hold the sources.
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

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)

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
  objdump -h "$program" 2>/dev/null | grep -qw '\.comment' && fail "$label: $program has a .comment section"
  "$@" "$program" >"$work/actual" || fail "$label: the program fails"
  cmp -s "$work/expected" "$work/actual" || fail "$label: the program prints other bytes"
}

# check_listing LABEL LISTING PROGRAM FILE...: the listing (tar -tv's form,
# or zipinfo's with NO_OWNER set) names exactly these files, folders aside,
# with the modes and owner every package must have.
check_listing() {
  local label=$1 listing=$2 program=$3
  shift 3
  printf '%s\n' "$@" | sort >"$work/want-files"
  awk '{ print $NF }' "$listing" | grep -v '/$' | sed 's|^\./||' | sort >"$work/files"
  cmp -s "$work/want-files" "$work/files" ||
    fail "$label holds $(paste -sd ' ' "$work/files"), expected $*"
  awk -v program="$program" -v owner="${NO_OWNER:-root/root}" '
    { name = $NF; sub(/^\.\//, "", name); mode = $1 }
    name ~ /\/$/ { want = "drwxr-xr-x" }
    name !~ /\/$/ { want = (name == program ? "-rwxr-xr-x" : "-rw-r--r--") }
    mode != want { print name " is " mode ", expected " want }
    owner != "-" && $2 != owner { print name " is owned by " $2 ", expected " owner }' \
    "$listing" >"$work/bad-modes"
  [ ! -s "$work/bad-modes" ] || fail "$label: $(paste -sd ';' "$work/bad-modes")"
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

# The Debian architecture of the ELF program at $1.
architecture() {
  case $(readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p') in
    *X86-64*) echo amd64 ;;
    AArch64) echo arm64 ;;
    *80386*) echo i386 ;;
    *S/390*) echo s390x ;;
    *) echo unknown ;;
  esac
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
    # zipinfo's lines for the entries only, and a zip has no owner.
    unzip -Z "$zip" | grep -E '^[-d]' >"$work/zip-listing" || fail "unzip cannot list $zip"
    NO_OWNER=- check_listing "the zip" "$work/zip-listing" bitdemo.exe \
      bitdemo.exe README.md LICENSE.txt
    unzip -q "$zip" -d "$work/zip" || fail "unzip cannot unpack $zip"
    check_program "the zip" "$work/zip/bitdemo.exe" wine
  fi
  wineserver --kill
else
  # A cross-built program runs under the tree's qemu.
  runner=()
  qemu=$(cached BITDEMO_QEMU)
  [ -z "$qemu" ] || runner=("$qemu")
  "${runner[@]}" "$build/bitdemo" >"$work/expected" || fail "the build tree's bitdemo fails"
  [ "$(wc -c <"$work/expected")" -eq 79 ] || fail "bitdemo does not print 79 bytes"
  [ -n "$want_linkage" ] || want_linkage=$(linkage "$build/bitdemo")
  arch=$(architecture "$build/bitdemo")
  if ! tarball=$(package 'bitdemo-*-Linux-*.tar.gz'); then
    fail "packages/ does not hold exactly one bitdemo-*-Linux-*.tar.gz"
  else
    tar -tvzf "$tarball" >"$work/tar-listing" || fail "tar cannot list $tarball"
    check_listing "the tarball" "$work/tar-listing" bin/bitdemo \
      bin/bitdemo share/man/man1/bitdemo.1 share/doc/bitdemo/README.md share/doc/bitdemo/LICENSE
    mkdir "$work/prefix"
    tar -xzf "$tarball" -C "$work/prefix" || fail "tar cannot unpack $tarball"
    check_program "the tarball" "$work/prefix/bin/bitdemo" "${runner[@]}"
    check_elf "the tarball" "$work/prefix/bin/bitdemo"
  fi
  if ! deb=$(package 'bitdemo_*_*.deb'); then
    fail "packages/ does not hold exactly one bitdemo_*_*.deb"
  else
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = bitdemo ] || fail "the .deb's Package is not bitdemo"
    [ "$(field Version)" = "$version" ] || fail "the .deb's Version is not the project's"
    [ "$(field Architecture)" = "$arch" ] ||
      fail "the .deb's Architecture is $(field Architecture), and its program's $arch"
    [ "$(field Section)" = utils ] || fail "the .deb's Section is not utils"
    [ -n "$(field Maintainer)" ] || fail "the .deb has no Maintainer"
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "the .deb has no long description"
    grep -qi 'cmake' <<<"$description" && fail "the .deb's description is CPack's placeholder"
    files=(usr/bin/bitdemo usr/share/man/man1/bitdemo.1.gz usr/share/doc/bitdemo/README.md
      usr/share/doc/bitdemo/copyright usr/share/doc/bitdemo/changelog.gz)
    # A static program needs nothing, and says why lintian should not mind;
    # a dynamic one depends on the C library at least.
    if [ "$want_linkage" = dynamic ]; then
      grep -q 'libc6' <<<"$(field Depends)" ||
        fail "the dynamic program's .deb depends on '$(field Depends)', not on libc6"
    else
      [ -z "$(field Depends)" ] || fail "the static program's .deb depends on $(field Depends)"
      files+=(usr/share/lintian/overrides/bitdemo)
    fi
    dpkg-deb --contents "$deb" >"$work/deb-listing" || fail "dpkg-deb cannot list $deb"
    check_listing "the .deb" "$work/deb-listing" usr/bin/bitdemo "${files[@]}"
    dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb cannot unpack $deb"
    check_program "the .deb" "$work/deb/usr/bin/bitdemo" "${runner[@]}"
    check_elf "the .deb" "$work/deb/usr/bin/bitdemo"
    doc=$work/deb/usr/share/doc/bitdemo
    grep -qx 'License: MIT' "$doc/copyright" || fail "the .deb's copyright file names no MIT license"
    zcat "$doc/changelog.gz" | head -n 1 | grep -q "^bitdemo ($version) " ||
      fail "the .deb's changelog does not begin with $version"
  fi
fi

if source_tarball=$(package "bitdemo-$version.tar.gz"); then
  tar -tvzf "$source_tarball" >"$work/source-listing" || fail "tar cannot list $source_tarball"
  awk '{ print $NF }' "$work/source-listing" | grep -v "^bitdemo-$version/" >"$work/stray" &&
    fail "the source tarball has files outside bitdemo-$version/: $(paste -sd ' ' "$work/stray")"
  for file in CMakeLists.txt LICENSE README.md src/bitdemo.cpp; do
    grep -q " bitdemo-$version/$file\$" "$work/source-listing" || fail "the source tarball has no $file"
  done
  grep -Eq '/(build|build-[^/]*|\.git)/' "$work/source-listing" &&
    fail "the source tarball holds a build tree or .git"
  awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ { print $NF " is " $1 }' \
    "$work/source-listing" >"$work/bad-modes"
  [ ! -s "$work/bad-modes" ] || fail "the source tarball: $(paste -sd ';' "$work/bad-modes")"
fi

[ "$failed" -eq 0 ] && echo "packages in $1: all checks passed"
exit "$failed"
