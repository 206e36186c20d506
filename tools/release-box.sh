#!/usr/bin/env bash
# What tools/release.sh runs in the box it makes for the build: mount and
# PID namespaces of the release's own (in a user namespace of its own too,
# for a caller who is not root), in which /tmp is a tmpfs that no process
# outside can reach.  Everything is unpacked, built, tested and packed
# there, with a HOME of its own that is empty, in the environment that
# release.sh gives; nothing of the caller's, and no other user's file,
# folder or process, reaches it, and all it started ends with it.
#
# Standard input is a tar of the commit's export, source.tar, and, to sign
# bitdemo.exe, authenticode/cert.pem and authenticode/key.pem; standard
# output, a tar of every file of the release but the signature, which
# release.sh makes outside, with the caller's gpg-agent.
# usage (by tools/release.sh alone): release-box.sh MAINTAINER
set -Eeuo pipefail

die() {
  echo "release.sh: $*" >&2
  exit 1
}
[ $# -eq 1 ] || die "release-box.sh takes the maintainer alone"
# The first process of a PID namespace of its own, as release.sh starts it.
[ $$ = 1 ] || die "release-box.sh runs only in the box that tools/release.sh makes"
trap 'die "failed: $BASH_COMMAND (exit status $?)"' ERR
maintainer=$1
# Standard output carries the release out; what the steps print goes to
# standard error.
exec 3>&1 1>&2

# Every tool speaks the C locale, times are UTC, and new files get the
# modes packages have.
export LC_ALL=C TZ=UTC
umask 022

mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs /tmp
work=/tmp/release
mkdir -m 0700 "$work" "$work/tmp" "$work/input" /tmp/home
# What any tool makes for itself (wine does) is made in the work folder too.
export HOME=/tmp/home TMPDIR=$work/tmp
tar -xf - -C "$work/input" --no-same-owner
mv "$work/input/source.tar" "$work/source.tar"
commit=$(git get-tar-commit-id <"$work/source.tar")
mkdir "$work/source"
tar -xf "$work/source.tar" -C "$work/source" --strip-components=1 --no-same-owner
certificate='' certificate_key=''
if [ -f "$work/input/authenticode/key.pem" ]; then
  certificate=$work/input/authenticode/cert.pem certificate_key=$work/input/authenticode/key.pem
  # The packages that only a release signed for Windows needs.
  export DEB_BUILD_PROFILES=pkg.bitdemo.authenticode
fi
cd "$work/source"
read -r version _ < <(cmake -DCHANGELOG=CHANGELOG.md -P cmake/Version.cmake)

# fact TREE NAME: what the build tree TREE's configure wrote down of
# itself, in bitdemo-facts.txt: its version, compiler, C library and the
# rest.  Of the tree the release reads this, what its install stages, the
# packages' READMEs and copyright file under build/package/, the man page,
# and the link map that a fact names.
fact() {
  sed -n "s/^$2=//p" "$work/$1/build/bitdemo-facts.txt"
}

# The Linux architectures, in Debian's words, from the table the
# toolchain builds them by.
mapfile -t architectures < <(cmake -P cmake/Architectures.cmake name)

# Debian's tools work in a folder that holds debian/control and
# debian/changelog, which release.sh made from CHANGELOG.md, and list what
# they make in debian/files.
mkdir "$work/debian"
cp tools/debian/control "$work/debian/control"
cp "$work/input/changelog" "$work/debian/changelog"

# --- Build and test every program -----------------------------------------

dpkg-checkbuilddeps tools/debian/control ||
  die "install what tools/debian/control's Build-Depends names first"

# Every tree is configured first, so that whatever any target lacks (its
# compiler, musl, qemu-user, wine) is named before anything is built.
# Each architecture is the linux-musl preset's, with BITDEMO_ARCH.
targets=()
for arch in "${architectures[@]}"; do
  targets+=("$arch|linux-musl|-DBITDEMO_ARCH=$arch")
done
targets+=("windows|windows-x86|")
lacking=()
for target in "${targets[@]}"; do
  IFS='|' read -r name preset setting <<<"$target"
  if ! cmake --preset "$preset" -B "$work/$name/build" -DCMAKE_BUILD_TYPE=Release ${setting:+"$setting"} \
    >"$work/$name.log" 2>&1; then
    # CMake's message: the lines below its "CMake Error" heading.
    lacking+=("$name: $(awk '/^CMake Error/ { on = 1; next } on && NF { sub(/^ +/, ""); print; if (++n == 2) exit }' \
      "$work/$name.log" | paste -sd ' ')")
  elif [ "$name" != windows ] && [ "$(fact "$name" architecture)" != "$name" ]; then
    lacking+=("$name: the preset $preset, with $setting, builds for '$(fact "$name" architecture)'")
  elif [ "$(fact "$name" crosscompiling)" = TRUE ] && [ -z "$(fact "$name" emulator)" ]; then
    if [ "$name" = windows ]; then
      lacking+=("$name: wine, to run the tests")
    else
      lacking+=("$name: qemu-user, to run the tests")
    fi
  fi
done
[ ${#lacking[@]} -eq 0 ] || die "cannot build every program:$(printf '\n  %s' "${lacking[@]}")"

# Each program is built, tested and installed, stripped, into its stage,
# all at once; each one's report is shown whole, in the table's order.
build_and_test() {
  local name=$1 strip=--strip
  cmake --build "$work/$name/build" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; echo "release.sh: $name: the build failed"; return 1; }
  ctest --test-dir "$work/$name/build" --output-on-failure -j 2 >"$work/$name.tests" 2>&1 ||
    { cat "$work/$name.tests"; echo "release.sh: $name: the tests failed"; return 1; }
  grep -E '^[0-9]+% tests passed' "$work/$name.tests"
  # The Windows program was stripped as it was linked; strip(1) would
  # write the time into its header.
  [ "$name" != windows ] || strip=''
  cmake --install "$work/$name/build" --prefix "$work/$name/stage" ${strip:+"$strip"} >/dev/null
}
builds=()
for target in "${targets[@]}"; do
  name=${target%%|*}
  echo "=== $name: build and test"
  build_and_test "$name" >"$work/$name.report" 2>&1 &
  builds+=("$name|$!")
done
failed=()
for build in "${builds[@]}"; do
  wait "${build#*|}" || failed+=("${build%%|*}")
  echo "=== ${build%%|*}:"
  cat "$work/${build%%|*}.report"
done
[ ${#failed[@]} -eq 0 ] || die "these programs failed to build or pass their tests: ${failed[*]}"

# --- Package ---------------------------------------------------------------

# The archives are tools/release.py's, which fixes every entry's metadata;
# the .debs are dpkg-deb's, from a tree made alike first.
release_py() {
  python3 -I "$work/source/tools/release.py" "$@"
}

# normalize DIR: modes 0755 for folders and programs, 0644 for the rest,
# and every time SOURCE_DATE_EPOCH, as dpkg-deb packs them.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}


# The notices of the C library linked into a program, from the copyright
# file of the Debian package that holds it.  GCC's own runtime, linked in
# too, is under its runtime library exception, which asks for none.
# notices PACKAGE WHAT: the text, for the program of WHAT.
notices() {
  local package=$1 what=$2 source
  source=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$package")
  printf 'bitdemo for %s is linked statically with %s (Debian source package %s,\n' \
    "$what" "${source% *}" "$source"
  printf 'version %s), whose copyright and license notices follow, as Debian\n' "${source#* }"
  printf 'states them for its package %s.\n\n' "${package%%:*}"
  cat "/usr/share/doc/${package%%:*}/copyright"
}

for arch in "${architectures[@]}"; do
  name=bitdemo-$version-$arch-linux
  stage=$work/$arch/stage
  package=$work/$arch/build/package
  notices "$(fact "$arch" c_library_package)" "Linux on $arch" >"$work/$arch/THIRD-PARTY-NOTICES"

  # The tarball: the installed program and manual, with the tarball's own
  # README, the license and the notices, in a folder of its own.
  tree=$work/$arch/$name
  mkdir -p "$tree/bin" "$tree/share/man/man1" "$tree/share/doc/bitdemo"
  cp "$stage/bin/bitdemo" "$tree/bin/"
  cp "$stage/share/man/man1/bitdemo.1" "$tree/share/man/man1/"
  cp "$package/tarball/README.md" "$package/LICENSE" "$work/$arch/THIRD-PARTY-NOTICES" "$tree/share/doc/bitdemo/"
  release_py tarball "$tree" "$work/$arch/$name.tar.gz" "$SOURCE_DATE_EPOCH"

  # The .deb, laid out as Debian's policy wants it, its control file made
  # by dpkg-gencontrol from tools/debian/control and the changelog, with
  # the Installed-Size it reckons.
  # Debian's copyright file takes the license's place, and the .deb's own
  # README names it so.
  deb=$work/$arch/deb
  doc=$deb/usr/share/doc/bitdemo
  mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$doc" "$deb/usr/share/lintian/overrides"
  cp "$stage/bin/bitdemo" "$deb/usr/bin/"
  release_py gzip "$stage/share/man/man1/bitdemo.1" "$deb/usr/share/man/man1/bitdemo.1.gz"
  cp "$package/deb/README.md" "$package/deb/copyright" "$work/$arch/THIRD-PARTY-NOTICES" "$doc/"
  release_py gzip "$work/debian/changelog" "$doc/changelog.gz"
  cp tools/debian/bitdemo.lintian-overrides "$deb/usr/share/lintian/overrides/bitdemo"
  (cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
  (cd "$work" && DEB_HOST_ARCH=$arch dpkg-gencontrol -P"$deb" "-Vbitdemo:Maintainer=$maintainer" \
    "-Vbitdemo:Summary=$(fact "$arch" description)" \
    "-Vbitdemo:Built-Using=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' \
      "$(fact "$arch" c_library_package)")")
  normalize "$deb"
  dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$deb" \
    "$work/$arch/bitdemo_${version}_$arch.deb" >/dev/null
done

# The zip: bitdemo.exe with its README, license and notices, in a folder of
# its own.  -X stores no owner and no extra times; the times it stores are
# local ones, and the local time zone here is UTC.
name=bitdemo-$version-win32
zipped=$work/windows/$name
mkdir "$zipped"
cp "$work/windows/stage/bitdemo.exe" "$work/windows/stage/README.md" "$work/windows/stage/LICENSE.txt" "$zipped/"
if [ -n "$certificate" ]; then
  # Signed at SOURCE_DATE_EPOCH and with no time-stamp server, the same
  # key gives the same bytes.
  osslsigncode sign -certs "$certificate" -key "$certificate_key" -h sha256 -time "$SOURCE_DATE_EPOCH" \
    -n bitdemo -in "$work/windows/stage/bitdemo.exe" -out "$work/windows/signed.exe" >/dev/null ||
    die "osslsigncode cannot sign bitdemo.exe with $certificate and $certificate_key"
  mv "$work/windows/signed.exe" "$zipped/bitdemo.exe"
  chmod 0755 "$zipped/bitdemo.exe"
fi
# Like the README and the license, with Windows's line ends: the notices,
# and the whole manual as plain text, for Windows has no man(1).
notices "$(fact windows c_library_package)" "Windows" | sed 's/\r*$/\r/' >"$zipped/THIRD-PARTY-NOTICES.txt"
groff -man -Tascii -P-cbou "$work/windows/build/bitdemo.1" | sed 's/$/\r/' >"$zipped/MANUAL.txt"
release_py zip "$zipped" "$work/windows/$name.zip" "$SOURCE_DATE_EPOCH"

# The source: the export every program was built from, which also records
# the commit.
release_py gzip "$work/source.tar" "$work/bitdemo-$version.tar.gz"

# --- A bill of materials and a record of the build ------------------------

release_files=$work/release
mkdir "$release_files"
cp "$work"/*/bitdemo-*.tar.gz "$work"/*/bitdemo_*.deb "$work/windows/$name.zip" \
  "$work/bitdemo-$version.tar.gz" "$release_files/"
build_architecture=$(dpkg --print-architecture)

# owner FILE: the installed package, as NAME:ARCH, that holds FILE, a path
# or a command on PATH.  dpkg knows a file by the path its package gives,
# which on a merged /usr may lack the /usr that realpath adds.
owner() {
  local path=$1 real candidate found=''
  case $path in */*) ;; *) path=$(command -v -- "$path") || die "no $1 on PATH" ;; esac
  real=$(realpath -m -- "$path")
  for candidate in "$real" "$path" "${real#/usr}"; do
    found=$({ dpkg-query -S -- "$candidate" 2>/dev/null || true; } | sed -n '/^diversion /d; s/[,:] .*//p' | head -1)
    [ -z "$found" ] || break
  done
  [ -n "$found" ] || die "no installed package holds $path"
  dpkg-query -W -f='${Package}:${Architecture}\n' -- "$found" | head -1
}

# The licenses of what each program links, from its link map: every
# object of an installed package that went into it, and the license that
# package's machine-readable copyright file gives that object's source.

# linked_objects TREE: the objects the link map of TREE's program names
# from outside the build tree, one a line: ARCHIVE(MEMBER) or OBJECT.
linked_objects() {
  grep -oE '/usr/[^ ():]+(\.a\([^)]+\)|\.o\b)' "$(fact "$1" link_map)" | sort -u
}

# source_of TREE OBJECT: the source file OBJECT was compiled from, as its
# debugging information names it ("mingw-w64-crt/gdtoa/gdtoa.c"); empty
# where that names none, as for the members of musl's archives, which are
# then matched by their file names.
source_of() {
  if [[ $2 =~ ^(.*)\((.*)\)$ ]]; then
    "$(fact "$1" ar)" p "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" >"$work/object"
  else
    cp "$2" "$work/object"
  fi
  "$(fact "$1" objdump)" --dwarf=info "$work/object" >"$work/object.dwarf" 2>/dev/null || true
  sed -n '/DW_AT_name/ { s/.*: //; s|^\./||; p; q; }' "$work/object.dwarf"
}

# gcc_runtime_license PACKAGE: GCC's runtime library is under the GPL
# version 3 or later with its runtime library exception, as the copyright
# file of PACKAGE must say.
gcc_runtime_license() {
  grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "/usr/share/doc/${1%%:*}/copyright" ||
    die "/usr/share/doc/${1%%:*}/copyright does not give GCC's runtime library exception"
  echo 'GPL-3.0-or-later WITH GCC-exception-3.1'
}

distro=$(sed -n 's/^VERSION_CODENAME=\([a-z]*\)$/\1/p' /etc/os-release)

# component PACKAGE NAME LICENSE: the bill of materials' record of the
# part NAME of a program, from the installed Debian package PACKAGE, under
# the SPDX expression LICENSE.
component() {
  printf 'component\t%s\t%s\t%s\n' "$2" \
    "$(dpkg-query -W -f='${Package}\t${Architecture}\t${Version}' -- "$1")" "$3"
}

declare -A owners=()
# linked TREE: the records of the parts TREE's program is linked with:
# the C library (musl, or MinGW-w64's runtime) under the licenses its
# package's copyright file gives the sources of the objects of it that the
# program holds, and GCC's runtime.
linked() {
  local tree=$1 library gcc object package name
  library=$(dpkg-query -W -f='${Package}:${Architecture}' -- "$(fact "$tree" c_library_package)")
  gcc=$(owner "$("$(fact "$tree" compiler)" -print-libgcc-file-name)")
  while IFS= read -r object; do
    # Most objects are members of one archive: dpkg is asked once for each.
    [ -n "${owners[${object%%(*}]:-}" ] || owners[${object%%(*}]=$(owner "${object%%(*}")
    package=${owners[${object%%(*}]}
    if [ "$package" = "$library" ]; then
      printf '%s\t%s\n' "$object" "$(source_of "$tree" "$object")"
    elif [ "$package" != "$gcc" ]; then
      die "$tree: the program links $object, of $package, which is neither its C library nor GCC's runtime"
    fi
  done < <(linked_objects "$tree") >"$work/$tree/objects"
  name=musl
  [ "$tree" != windows ] || name=mingw-w64
  component "$library" "$name" "$(release_py licenses "/usr/share/doc/${library%%:*}/copyright" \
    "$(basename "$(fact "$tree" c_library_dir)")" <"$work/$tree/objects")"
  component "$gcc" libgcc "$(gcc_runtime_license "$gcc")"
}

# The bill of materials, which tools/release.py writes: bitdemo, and each
# package with its SHA-256 and the parts its program is linked with.
for tree in "${architectures[@]}" windows; do
  linked "$tree" >"$work/$tree/linked"
done
{
  printf 'release\t%s\t%s\t%s\t%s\t%s\n' "$version" "$commit" "$SOURCE_DATE_EPOCH" "$distro" \
    "$(fact amd64 description)"
  for package in $(cd "$release_files" && ls); do
    case $package in
      *-linux.tar.gz) tree=${package%-linux.tar.gz} tree=${tree##*-} ;;
      *.deb) tree=${package%.deb} tree=${tree##*_} ;;
      *-win32.zip) tree=windows ;;
      *) tree='' ;;
    esac
    printf 'package\t%s\t%s\n' "$package" "$(sha256sum <"$release_files/$package" | cut -d' ' -f1)"
    [ -z "$tree" ] || cat "$work/$tree/linked"
  done
} >"$work/bom-spec"
release_py bom <"$work/bom-spec" >"$work/bitdemo-$version.cdx.json"
mv "$work/bitdemo-$version.cdx.json" "$release_files/"

# The record of the build, Debian's .buildinfo, by dpkg-genbuildinfo:
# every file's checksums, and every installed package that
# tools/debian/control's Build-Depends, build-essential and the essential
# packages come to, with all they depend on.  dpkg-genbuildinfo dates it
# by the clock, as Debian's own records are dated, for Debian keeps them
# beside an archive rather than in a release; here it is one of the
# release's signed files, which a rebuild must give byte for byte, so its
# Build-Date is SOURCE_DATE_EPOCH, on a clock frozen there.  The commit is
# added below its version.
(
  cd "$work"
  for file in $(cd "$release_files" && ls); do
    case $file in *.deb) ;; *) dpkg-distaddfile "$file" - - ;; esac
  done
  faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
    dpkg-genbuildinfo --build=any -u"$release_files" -O
) | sed "/^Version: /a X-Source-Commit: $commit" >"$work/bitdemo-$version.buildinfo"

# Every tool that made a byte of the release came from a package the
# record names: none from outside dpkg, and none it leaves out.
tools=(bash cmake ctest ninja git tar xz dpkg-deb dpkg-gencontrol dpkg-genbuildinfo faketime md5sum sha256sum
  python3 groff sed awk find)
[ -z "$certificate" ] || tools+=(osslsigncode)
for tree in "${architectures[@]}" windows; do
  compiler=$(fact "$tree" compiler) linker=$(fact "$tree" linker)
  tools+=("$compiler" "$("$compiler" -print-prog-name=cc1plus)" "$("$compiler" -print-libgcc-file-name)"
    "$("$compiler" -print-prog-name=ld)" "$(fact "$tree" objcopy)" "$(fact "$tree" objdump)" "$(fact "$tree" ar)"
    ${linker:+"$linker"})
done
sed -n '/^Installed-Build-Depends:$/,/^[^ ]/s/^ \([^ ]*\) (= .*/\1/p' "$work/bitdemo-$version.buildinfo" \
  >"$work/recorded"
# recorded NAME:ARCH WHAT: the record names the package, as it names
# packages: with their architecture where it is not this machine's or all.
recorded() {
  local package=$1
  case $package in *:"$build_architecture" | *:all) package=${package%:*} ;; esac
  grep -qxF -- "$package" "$work/recorded" ||
    die "$2 comes from $1, which tools/debian/control's Build-Depends does not bring in"
}
for tool in "${tools[@]}"; do
  recorded "$(owner "$tool")" "$tool"
done
for tree in "${architectures[@]}" windows; do
  recorded "$(dpkg-query -W -f='${Package}:${Architecture}' -- "$(fact "$tree" c_library_package)")" \
    "$tree's C library"
done
mv "$work/bitdemo-$version.buildinfo" "$release_files/"

# --- Checksums, and out of the box ---------------------------------------

(
  cd "$release_files"
  packages=$(find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  for package in $packages; do
    release_py sums "$package" >"$package.sha256"
  done
  # shellcheck disable=SC2086  # the names hold no blanks
  release_py sums $packages >SHA256SUMS
  chmod 0644 -- *
)

tar -cf - -C "$release_files" . >&3
