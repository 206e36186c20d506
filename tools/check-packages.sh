#!/usr/bin/env bash
# Checks a release folder that tools/release.sh made, as users and Debian
# would take it:
# - SHA256SUMS and each .sha256 verify, and cover every package;
# - each Linux tarball unpacks into bitdemo-VERSION-ARCH-linux/ and nothing
#   else, leaving the folder it is unpacked in as it was; each .deb has its
#   fields, Built-Using, no Depends, md5sums and Debian's layout; in both,
#   folders are 0755, files 0644, the program 0755, all owned by 0/0;
# - each Linux program is a stripped musl static-pie for its architecture,
#   with RELRO, made read-only at run time by the program itself, BIND_NOW
#   and a stack that cannot be executed, that prints
#   the expected output (under its qemu) and fails on /dev/full; no
#   executable segment holds its ELF header;
# - the zip unpacks into bitdemo-VERSION-win32/, stores no owner and no
#   extra field, its text files end every line in CR LF, and its
#   bitdemo.exe prints the expected output, each line ending in CR LF,
#   under wine;
# - every package's README speaks of its own kind of package and links
#   only to files of that package; the zip's manual is the man page as
#   plain text;
# - every package carries the license and its C library's notices, the
#   .debs' copyright names the library and their changelog parses cleanly;
# - the source tarball is the commit's export under bitdemo-VERSION/, byte
#   for byte, and so records the commit;
# - the bill of materials lists every package by its SHA-256, with musl (or
#   MinGW-w64's runtime) and libgcc at the versions installed here, and the
#   .buildinfo gives every file's checksums, the commit, and the versions
#   dpkg-query gives here.
# First of all, SHA256SUMS.asc must verify with gpgv against the commit's
# tools/release-keys.asc, which must hold no revoked or expired key: an
# unsigned release fails, unless --unsigned says one is expected.
# usage: check-packages.sh [--unsigned] DIR [COMMIT]   (COMMIT: HEAD of this clone)
set -u
unsigned=no
if [ "${1:-}" = --unsigned ]; then
  unsigned=yes
  shift
fi
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo 'usage: check-packages.sh [--unsigned] DIR [COMMIT]' >&2; exit 2; }
dir=$(cd "$1" && pwd) || exit 2
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel) || exit 2
commit=$(git -C "$repo" rev-parse "${2:-HEAD}") || exit 2
# The tools' words and dates, as this script reads them.
export LC_ALL=C TZ=UTC
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# Every check runs: a tool it needs that is missing stops it before any,
# with the package that brings the tool, rather than skip the check.
lacking=()
for tool in gpg:gnupg gpgv:gpgv dpkg-deb:dpkg dpkg-parsechangelog:dpkg-dev readelf:binutils unzip:unzip \
  i686-w64-mingw32-objdump:binutils-mingw-w64-i686 wine:wine qemu-aarch64:qemu-user jq:jq; do
  command -v "${tool%%:*}" >/dev/null || lacking+=("${tool#*:}")
done
if [ ${#lacking[@]} -gt 0 ]; then
  echo "check-packages.sh: it needs what these Debian packages bring: ${lacking[*]}" >&2
  exit 2
fi

printf '%b' "$(<"$repo/tests/expected-output")" >"$work/expected"
sed 's/$/\r/' "$work/expected" >"$work/expected-crlf"

# --- The files, and their checksums ------------------------------------------
# Exactly the files a release of this commit holds, named from its version
# and its architectures, not from what the folder happens to hold: each
# package with its .sha256, SHA256SUMS, and its signature where signed.
# The commit's table of Linux architectures, read by the one reader.
git -C "$repo" cat-file blob "$commit:cmake/toolchains/linux-musl-architectures.txt" >"$work/architectures.txt"
architectures() {
  cmake -DTABLE="$work/architectures.txt" -P "$repo/cmake/Architectures.cmake" "$@"
}
git -C "$repo" cat-file blob "$commit:CHANGELOG.md" >"$work/CHANGELOG.md"
read -r version _ < <(cmake -DCHANGELOG="$work/CHANGELOG.md" -P "$repo/cmake/Version.cmake" 2>/dev/null)
[ -n "$version" ] || { echo "check-packages.sh: CHANGELOG.md of $commit names no version" >&2; exit 2; }
{
  while read -r arch; do
    echo "bitdemo-$version-$arch-linux.tar.gz"
    echo "bitdemo_${version}_$arch.deb"
  done < <(architectures name)
  printf '%s\n' "bitdemo-$version-win32.zip" "bitdemo-$version.tar.gz" "bitdemo-$version.cdx.json" \
    "bitdemo-$version.buildinfo"
} | sort >"$work/packages"
{
  sed 'p; s/$/.sha256/' "$work/packages"
  echo SHA256SUMS
  [ ! -e "$dir/SHA256SUMS.asc" ] || echo SHA256SUMS.asc
} | sort >"$work/files"
# The signature, against the commit's keys, before anything it vouches for.
git -C "$repo" cat-file blob "$commit:tools/release-keys.asc" >"$work/release-keys.asc"
mkdir -m 0700 "$work/gnupg"
if gpg --no-options --batch --homedir "$work/gnupg" --with-colons --show-keys "$work/release-keys.asc" 2>/dev/null |
  awk -F: '($1 == "pub" || $1 == "sub") && ($2 == "r" || $2 == "e") { found = 1 } END { exit !found }'; then
  fail "tools/release-keys.asc of $commit holds a revoked or expired key, whose signature gpgv would take as good"
fi
if [ -e "$dir/SHA256SUMS.asc" ]; then
  gpg --no-options --batch --homedir "$work/gnupg" --dearmor --output "$work/release-keys.gpg" "$work/release-keys.asc" ||
    fail "gpg cannot read tools/release-keys.asc of $commit"
  if ! gpgv --keyring "$work/release-keys.gpg" "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS" >"$work/gpgv.log" 2>&1; then
    fail "SHA256SUMS.asc does not verify against tools/release-keys.asc of $commit: $(tail -n 1 "$work/gpgv.log")"
  fi
elif [ "$unsigned" = yes ]; then
  echo "check-packages.sh: the release is unsigned, as --unsigned expects"
else
  fail "the release is unsigned: SHA256SUMS.asc is missing (--unsigned checks an unsigned release)"
fi
find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort >"$work/present"
cmp -s "$work/files" "$work/present" ||
  fail "the release holds other files than it should: $(diff "$work/files" "$work/present" | grep '^[<>]' | paste -sd ' ')"
(cd "$dir" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not verify"
(cd "$dir" && sha256sum --check --strict --quiet -- *.sha256) || fail "a .sha256 does not verify"
awk '{ print $2 }' "$dir/SHA256SUMS" | sort | cmp -s - "$work/packages" ||
  fail "SHA256SUMS does not list exactly the packages"
# Nothing the signature and the checksums do not vouch for is unpacked or
# run.
if [ "$failed" != 0 ]; then
  echo "check-packages.sh: FAILED: the release is not as signed; nothing of it was unpacked or run"
  exit 1
fi

# check_modes LABEL LISTING PROGRAM: a tar -tv listing (or the like, with
# the owner in column 2, or "-" for none) has the modes and owner of every
# package.
check_modes() {
  awk -v program="$3" '
    { name = $NF; sub(/^\.\//, "", name); mode = $1 }
    name ~ /\/$/ || name == "" { want = "drwxr-xr-x" }
    name !~ /\/$/ && name != "" { want = (name ~ program ? "-rwxr-xr-x" : "-rw-r--r--") }
    mode != want { print name " is " mode ", expected " want }
    $2 != "-" && $2 != "0/0" && $2 != "root/root" { print name " is owned by " $2 }' "$2" >"$work/bad"
  [ ! -s "$work/bad" ] || fail "$1: $(paste -sd ';' "$work/bad")"
}

# check_files LABEL NAMES FILE...: NAMES, an archive's entries one a line,
# names exactly these files, folders aside; names may hold blanks.
check_files() {
  local label=$1 names=$2
  shift 2
  printf '%s\n' "$@" | sort >"$work/want"
  grep -v '/$' "$names" | sed 's|^\./||' | sort >"$work/have"
  cmp -s "$work/want" "$work/have" ||
    fail "$label holds other files than it should: $(diff "$work/want" "$work/have" | grep '^[<>]' | paste -sd ' ')"
}

# check_readme LABEL README ROOT KIND: every Markdown link of README, a
# file of a package unpacked at ROOT, leads to a file of that package, for
# a reader has the package and perhaps nothing else; and README speaks of
# its own KIND of package (deb, tarball, zip), and of no other's.
check_readme() {
  local label=$1 readme=$2 root target resolved word want shun
  root=$(realpath "$3")
  [ -f "$readme" ] || { fail "$label has no README"; return; }
  case $4 in
    deb) want=('dpkg -r' 'man bitdemo') shun=(MANPATH Windows MANUAL.txt) ;;
    tarball) want=(MANPATH 'man bitdemo') shun=(dpkg Windows MANUAL.txt) ;;
    zip) want=(MANUAL.txt bitdemo.exe) shun=('man bitdemo' dpkg MANPATH Linux) ;;
  esac
  for word in "${want[@]}"; do
    grep -qF -- "$word" "$readme" || fail "$label: its README does not speak of $word"
  done
  for word in "${shun[@]}"; do
    ! grep -qF -- "$word" "$readme" || fail "$label: its README speaks of $word, which is another package's"
  done
  while IFS= read -r target; do
    target=${target%%#*}
    resolved=$(realpath -m -- "$(dirname "$readme")/$target")
    case $target in
      '' | /* | *://* | mailto:*) fail "$label: its README links to '$target', which is not a file of the package" ;;
      *) [[ $resolved == "$root"/* && -f $resolved ]] ||
        fail "$label: its README links to '$target', which is not in the package" ;;
    esac
  done < <(grep -o '\]([^)]*)' "$readme" | sed 's/^](//; s/)$//')
}

# --- Linux ------------------------------------------------------------------
# Debian's architecture word, the ELF machine readelf names, the qemu that
# runs the program here ("-" for this machine's own), and the alignment
# every segment needs for the largest pages the architecture's kernels use,
# from the table the toolchain builds them by.
mapfile -t targets < <(architectures name machine qemu page |
  awk -F'|' -v OFS='|' '{ print $1, $2, ($1 == "amd64" ? "-" : $3), $4, $3 }')
[ "$(dpkg --print-architecture)" = amd64 ] || fail "this check runs the programs on amd64 only"

# check_program LABEL PROGRAM MACHINE RUNNER ALIGNMENT QEMU: RUNNER runs it
# here ("-": nothing, it is this machine's), QEMU traces it.
check_program() {
  local label=$1 program=$2 machine=$3 qemu=$4 alignment=$5 tracer=$6 runner=() headers status align vaddr memsz
  [ "$qemu" = - ] || runner=("$qemu")
  headers=$(readelf -hlSdW "$program" 2>&1)
  grep -q "Machine: *$machine\$" <<<"$headers" || fail "$label: not a program for $machine"
  if ! grep -q 'Type: *DYN' <<<"$headers" || grep -q 'INTERP' <<<"$headers"; then
    fail "$label: not a static-pie"
  fi
  while read -r align; do
    [ $((align)) -ge "$alignment" ] || fail "$label: a segment is aligned to $align, less than $alignment bytes"
  done < <(awk '$1 == "LOAD" { print $NF }' <<<"$headers")
  # The segment that maps the ELF header (file offset 0) holds read-only
  # data too: it must not be executable.
  awk '$1 == "LOAD" && $2 ~ /^0x0+$/ && $0 ~ / R?W?E / { exit 1 }' <<<"$headers" ||
    fail "$label: its ELF header and read-only data are in an executable segment"
  grep -q 'GNU_RELRO' <<<"$headers" || fail "$label: no RELRO segment"
  # RELRO ends on the largest page the architecture's kernels use, so that
  # the pages made read-only hold nothing that is written later.
  read -r vaddr memsz < <(awk '$1 == "GNU_RELRO" { print $3, $6 }' <<<"$headers")
  [ $(((vaddr + memsz) % alignment)) -eq 0 ] ||
    fail "$label: RELRO ends at $(printf '%#x' $((vaddr + memsz))), not on a $alignment-byte page"
  # The program itself makes RELRO read-only before it writes, whatever
  # its build was configured with, on pages of that size too: qemu-user's
  # trace shows it.
  bash "$repo/tests/check-relro.sh" readelf "$repo/tests/expected-output" "$program" qemu "$tracer" "$alignment" \
    >"$work/relro" 2>&1 || fail "$label: RELRO is not made read-only at run time: $(tail -n 1 "$work/relro")"
  grep -Eq 'FLAGS.*\bNOW\b' <<<"$headers" || fail "$label: symbols not bound at start-up (no BIND_NOW)"
  grep 'GNU_STACK' <<<"$headers" | grep -q 'RWE' && fail "$label: the stack is executable"
  grep -q '\.symtab' <<<"$headers" && fail "$label: not stripped"
  grep -q '\.comment' <<<"$headers" && fail "$label: has a .comment section"
  "${runner[@]}" "$program" >"$work/stdout" || fail "$label: exits $?"
  cmp -s "$work/expected" "$work/stdout" || fail "$label: does not print the expected output"
  "${runner[@]}" "$program" >/dev/full 2>/dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$label: exits $status on /dev/full, expected 1"
}

for target in "${targets[@]}"; do
  IFS='|' read -r arch machine qemu alignment tracer <<<"$target"
  top=bitdemo-$version-$arch-linux
  tarball=$dir/$top.tar.gz
  deb=$dir/bitdemo_${version}_$arch.deb
  if [ ! -f "$tarball" ]; then
    fail "no $top.tar.gz"
  else
    tar -tvzf "$tarball" >"$work/listing" || fail "tar cannot list $top.tar.gz"
    tar -tzf "$tarball" >"$work/names"
    check_files "$top.tar.gz" "$work/names" "$top/bin/bitdemo" "$top/share/man/man1/bitdemo.1" \
      "$top/share/doc/bitdemo/README.md" "$top/share/doc/bitdemo/LICENSE" \
      "$top/share/doc/bitdemo/THIRD-PARTY-NOTICES"
    check_modes "$top.tar.gz" "$work/listing" "/bin/bitdemo$"
    # Unpacked where a user's own folders are private, it leaves them so.
    mkdir -p "$work/home/$arch/bin" "$work/home/$arch/share"
    chmod 0700 "$work/home/$arch/bin" "$work/home/$arch/share"
    tar -xzf "$tarball" -C "$work/home/$arch" || fail "tar cannot unpack $top.tar.gz"
    [ "$(stat -c %a "$work/home/$arch/bin" "$work/home/$arch/share" | paste -sd ' ')" = "700 700" ] ||
      fail "$top.tar.gz changes the modes of the folders it is unpacked beside"
    [ "$(find "$work/home/$arch" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd ' ')" = "bin $top share" ] ||
      fail "$top.tar.gz puts something beside $top/"
    check_program "$top.tar.gz's bin/bitdemo" "$work/home/$arch/$top/bin/bitdemo" "$machine" "$qemu" "$alignment" \
      "$tracer"
    check_readme "$top.tar.gz" "$work/home/$arch/$top/share/doc/bitdemo/README.md" "$work/home/$arch/$top" tarball
    grep -q 'musl' "$work/home/$arch/$top/share/doc/bitdemo/THIRD-PARTY-NOTICES" ||
      fail "$top.tar.gz's notices do not name musl"
    grep -q '^MIT License' "$work/home/$arch/$top/share/doc/bitdemo/LICENSE" ||
      fail "$top.tar.gz's LICENSE is not the MIT license"
    grep -q "^\.TH BITDEMO 1 [^ ]* \"bitdemo $version\"" "$work/home/$arch/$top/share/man/man1/bitdemo.1" ||
      fail "$top.tar.gz's man page does not name bitdemo $version"
  fi

  if [ ! -f "$deb" ]; then
    fail "no bitdemo_${version}_$arch.deb"
    continue
  fi
  label=bitdemo_${version}_$arch.deb
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = bitdemo ] || fail "$label: Package is not bitdemo"
  [ "$(field Version)" = "$version" ] || fail "$label: Version is not $version"
  [ "$(field Architecture)" = "$arch" ] || fail "$label: Architecture is not $arch"
  [ "$(field Section)" = utils ] || fail "$label: Section is not utils"
  [[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$label: Maintainer is '$(field Maintainer)'"
  [[ $(field Built-Using) =~ ^musl\ \(=\ [0-9] ]] || fail "$label: Built-Using is '$(field Built-Using)'"
  [ -z "$(field Depends)" ] || fail "$label: a static program depends on $(field Depends)"
  [[ $(field Installed-Size) =~ ^[0-9]+$ ]] || fail "$label: no Installed-Size"
  dpkg-deb --contents "$deb" >"$work/listing" || fail "dpkg-deb cannot list $label"
  dpkg-deb --fsys-tarfile "$deb" | tar -t >"$work/names"
  check_files "$label" "$work/names" usr/bin/bitdemo usr/share/man/man1/bitdemo.1.gz \
    usr/share/doc/bitdemo/README.md usr/share/doc/bitdemo/copyright \
    usr/share/doc/bitdemo/changelog.gz usr/share/doc/bitdemo/THIRD-PARTY-NOTICES \
    usr/share/lintian/overrides/bitdemo
  check_modes "$label" "$work/listing" "^usr/bin/bitdemo$"
  rm -rf "$work/deb"
  dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb cannot unpack $label"
  dpkg-deb -e "$deb" "$work/deb/DEBIAN" || fail "dpkg-deb cannot unpack the control files of $label"
  # No maintainer script, nor anything else dpkg would run or read.
  [ "$(cd "$work/deb/DEBIAN" && find . -mindepth 1 | sort | paste -sd ' ')" = './control ./md5sums' ] ||
    fail "$label: its control members are not exactly control and md5sums: $(cd "$work/deb/DEBIAN" && find . -mindepth 1 | paste -sd ' ')"
  (cd "$work/deb" && md5sum --check --strict --quiet DEBIAN/md5sums) || fail "$label: md5sums do not verify"
  [ ! -f "$tarball" ] || cmp -s "$work/deb/usr/bin/bitdemo" "$work/home/$arch/$top/bin/bitdemo" ||
    fail "$label: its program is not the tarball's"
  check_program "$label's usr/bin/bitdemo" "$work/deb/usr/bin/bitdemo" "$machine" "$qemu" "$alignment" "$tracer"
  doc=$work/deb/usr/share/doc/bitdemo
  check_readme "$label" "$doc/README.md" "$work/deb" deb
  grep -qx 'License: MIT' "$doc/copyright" || fail "$label: the copyright file names no MIT license"
  grep -q "linked statically with musl, at the version$" "$doc/copyright" ||
    fail "$label: the copyright file does not name musl, which the program is built with"
  zcat "$doc/changelog.gz" >"$work/changelog"
  dpkg-parsechangelog -l "$work/changelog" --all >/dev/null 2>"$work/parse" || fail "$label: the changelog does not parse"
  [ ! -s "$work/parse" ] || fail "$label: dpkg-parsechangelog warns: $(cat "$work/parse")"
  head -n 1 "$work/changelog" | grep -q "^bitdemo ($version) " || fail "$label: the changelog does not begin with $version"
done

# --- Windows ----------------------------------------------------------------
top=bitdemo-$version-win32
zip=$dir/$top.zip
if [ ! -f "$zip" ]; then
  fail "no $top.zip"
else
  # zipinfo's entries, its mode first and its name last, and no owner.
  unzip -Z "$zip" | grep -E '^[-d]' | awk '{ $2 = "-"; print }' >"$work/listing" || fail "unzip cannot list $top.zip"
  unzip -Z1 "$zip" >"$work/names"
  check_files "$top.zip" "$work/names" "$top/bitdemo.exe" "$top/README.md" "$top/LICENSE.txt" \
    "$top/THIRD-PARTY-NOTICES.txt" "$top/MANUAL.txt"
  check_modes "$top.zip" "$work/listing" "bitdemo[.]exe$"
  unzip -Zv "$zip" | grep -E 'length of extra field: +[1-9]' && fail "$top.zip stores extra fields (owners, times)"
  unzip -q "$zip" -d "$work/zip" || fail "unzip cannot unpack $top.zip"
  grep -q 'mingw-w64' "$work/zip/$top/THIRD-PARTY-NOTICES.txt" || fail "$top.zip's notices do not name MinGW-w64"
  check_readme "$top.zip" "$work/zip/$top/README.md" "$work/zip/$top" zip
  # The manual, as plain text, for Windows: its example shows the output
  # (whose trailing blanks plain text cannot show), its messages stand as
  # bitdemo writes them, and it speaks of Windows's line ends, exit status
  # and devices, not of a Unix shell's.
  tr -d '\r' <"$work/zip/$top/MANUAL.txt" | sed 's/^ *//; s/ *$//' >"$work/manual"
  while IFS= read -r line; do
    grep -qxF -- "${line% }" "$work/manual" || fail "$top.zip: MANUAL.txt does not show the line '$line'"
  done <"$work/expected"
  grep -qxF 'bitdemo: write error: No space left on device' "$work/manual" ||
    fail "$top.zip: MANUAL.txt does not show the message for a full disk"
  # Its words, as one line: a phrase may be broken across two.
  tr '\n' ' ' <"$work/manual" | tr -s ' ' >"$work/manual-words"
  # shellcheck disable=SC2016  # PowerShell's variable, as written
  for text in '83 bytes' '%ERRORLEVEL%' '$LASTEXITCODE' '> NUL'; do
    grep -qF -- "$text" "$work/manual-words" || fail "$top.zip: MANUAL.txt does not say '$text'"
  done
  for text in SIGPIPE ulimit 'cat -e' /dev/ /usr/ musl; do
    grep -qF -- "$text" "$work/manual-words" && fail "$top.zip: MANUAL.txt speaks of '$text', which Windows has not"
  done
  grep -qF /usr/share/doc/ "$work/zip/$top/THIRD-PARTY-NOTICES.txt" &&
    fail "$top.zip: THIRD-PARTY-NOTICES.txt sends the reader to /usr/share/doc/, which Windows has not"
  grep -q $'\b' "$work/zip/$top/MANUAL.txt" && fail "$top.zip: MANUAL.txt holds overstruck (bold or underlined) text"
  # Windows's own editors show a text file as written only with CR LF.
  for text in README.md LICENSE.txt THIRD-PARTY-NOTICES.txt MANUAL.txt; do
    if [ ! -s "$work/zip/$top/$text" ] || grep -q $'[^\r]$\|^$' "$work/zip/$top/$text"; then
      fail "$top.zip: not every line of $text ends in CR LF"
    fi
  done
  # The shipped program, as its build tree's test reads that one.
  bash "$repo/tests/check-windows-exe.sh" i686-w64-mingw32-objdump i686-w64-mingw32-strings \
    "$work/zip/$top/bitdemo.exe" "$version" || fail "$top.zip: its bitdemo.exe fails the checks above"
  # The tests' environment, with a prefix and a home of its own, so that
  # nothing lands in the caller's.
  while IFS= read -r setting; do
    export "${setting//@DIR@/$work}"
  done < <(grep '^[A-Z]' "$repo/tests/wine-environment.txt")
  mkdir "$HOME"
  wine "$work/zip/$top/bitdemo.exe" >"$work/stdout" 2>"$work/wine-errors" || fail "$top.zip: bitdemo.exe exits $?"
  cmp -s "$work/expected-crlf" "$work/stdout" || fail "$top.zip: bitdemo.exe does not print the expected output, with CR LF"
  wineserver --kill
fi

# --- Source -------------------------------------------------------------------
# The export of the commit, as the release makes it (no configuration and
# no replace ref but the commit's own), byte for byte: names, modes, times
# and contents alike, whatever the names hold.
source_tarball=$dir/bitdemo-$version.tar.gz
if [ -f "$source_tarball" ]; then
  GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1 \
    git -C "$repo" -c core.attributesFile=/dev/null -c tar.umask=0022 archive --format=tar \
    --prefix="bitdemo-$version/" "$commit" >"$work/source.tar"
  zcat -- "$source_tarball" | cmp -s - "$work/source.tar" ||
    fail "bitdemo-$version.tar.gz is not the export of $commit, byte for byte"
fi

# --- Bill of materials and record of the build ------------------------------
# installed PACKAGE[:ARCH]: its version; with no ARCH, this machine's own,
# or all.
installed() {
  local package=$1
  case $package in *:*) ;; *) package=$package:$(dpkg --print-architecture) ;; esac
  dpkg-query -W -f='${Version}\n' -- "$package" 2>/dev/null ||
    dpkg-query -W -f='${Version}\n' -- "${package%:*}:all" 2>/dev/null
}
bom=$dir/bitdemo-$version.cdx.json
if [ ! -f "$bom" ]; then
  fail "no bitdemo-$version.cdx.json"
elif ! jq -e . "$bom" >/dev/null 2>&1; then
  fail "bitdemo-$version.cdx.json is not JSON"
else
  [ "$(jq -r '.bomFormat + " " + .specVersion' "$bom")" = "CycloneDX 1.6" ] ||
    fail "bitdemo-$version.cdx.json is not a CycloneDX 1.6 document"
  grep -v -e '\.cdx\.json$' -e '\.buildinfo$' "$work/packages" >"$work/bom-want"
  jq -r '.components[] | .hashes[0].content + "  " + .name' "$bom" | sort -k2 >"$work/bom-have"
  (cd "$dir" && xargs sha256sum -- <"$work/bom-want") | sort -k2 | cmp -s - "$work/bom-have" ||
    fail "bitdemo-$version.cdx.json does not list exactly the packages, by their SHA-256"
  # linked PACKAGE NAME: the version, purl and license expression of the
  # component NAME of PACKAGE.
  linked() {
    jq -r --arg package "$1" --arg name "$2" \
      '.components[] | select(.name == $package) | .components[]? | select(.name == $name) |
        .version + " " + .purl + " " + .licenses[0].expression' "$bom"
  }
  # licensed PACKAGE NAME WHAT LICENSE...: the component's expression is
  # SPDX's, and names LICENSE (with WHAT linked) or, with "!", does not.
  licensed() {
    local package=$1 name=$2 what=$3 expression license
    shift 3
    read -r _ _ expression <<<"$(linked "$package" "$name")"
    [[ $expression =~ ^[A-Za-z0-9.+-]+(\ (AND|OR|WITH)\ [A-Za-z0-9.+-]+)*$ ]] ||
      fail "bitdemo-$version.cdx.json: the licenses of $package's $name are not an SPDX expression: '$expression'"
    for license in "$@"; do
      if [[ $license == !* ]]; then
        [[ " $expression " != *" ${license#!} "* ]] ||
          fail "bitdemo-$version.cdx.json: $package's $name is under ${license#!}, which only $what is"
      else
        [[ " $expression " == *" $license "* ]] ||
          fail "bitdemo-$version.cdx.json: $package's $name is not under $license, as $what is"
      fi
    done
  }
  for target in "${targets[@]}"; do
    arch=${target%%|*}
    for package in "bitdemo-$version-$arch-linux.tar.gz" "bitdemo_${version}_$arch.deb"; do
      read -r have purl _ <<<"$(linked "$package" musl)"
      { [ "${have:-}" = "$(installed "musl-dev:$arch")" ] &&
        [[ ${purl:-} == pkg:deb/debian/musl-dev@*"?arch=$arch&distro="[a-z]* ]]; } ||
        fail "bitdemo-$version.cdx.json: $package does not name musl-dev:$arch $(installed "musl-dev:$arch") (it gives '${have:-} ${purl:-}')"
      [ -n "$(linked "$package" libgcc)" ] || fail "bitdemo-$version.cdx.json: $package does not name libgcc"
      # What the link maps show: musl's start files are in the public
      # domain, its C library MIT, and armhf's memcpy.S BSD-2-Clause.
      if [ "$arch" = armhf ]; then
        licensed "$package" musl "memcpy.S" MIT LicenseRef-public-domain BSD-2-Clause
      else
        licensed "$package" musl "armhf's memcpy.S" MIT LicenseRef-public-domain '!BSD-2-Clause'
      fi
      licensed "$package" libgcc "GCC's runtime" GCC-exception-3.1
    done
  done
  read -r have purl _ <<<"$(linked "$top.zip" mingw-w64)"
  [ "${have:-}" = "$(installed mingw-w64-i686-dev)" ] ||
    fail "bitdemo-$version.cdx.json: $top.zip does not name mingw-w64-i686-dev $(installed mingw-w64-i686-dev)"
  [ -n "$(linked "$top.zip" libgcc)" ] || fail "bitdemo-$version.cdx.json: $top.zip does not name libgcc"
  # printf's conversions are MinGW-w64's own, and gdtoa's.
  licensed "$top.zip" mingw-w64 "the gdtoa code of printf" ZPL-2.1 LicenseRef-Lucent LicenseRef-Keith-Marshall
fi

buildinfo=$dir/bitdemo-$version.buildinfo
if [ ! -f "$buildinfo" ]; then
  fail "no bitdemo-$version.buildinfo"
else
  # buildinfo_field NAME: the lines of a multi-line field, without their indent.
  buildinfo_field() { awk -v name="$1:" '$1 == name { on = 1; next } on && /^ / { sub(/^ /, ""); print; next } { on = 0 }' "$buildinfo"; }
  for sum in Md5:md5sum Sha1:sha1sum Sha256:sha256sum; do
    buildinfo_field "Checksums-${sum%%:*}" | while read -r digest size file; do
      [ "$("${sum#*:}" <"$dir/$file" | cut -d' ' -f1) $(stat -c %s "$dir/$file")" = "$digest $size" ] ||
        echo "$file"
    done >"$work/bad"
    [ ! -s "$work/bad" ] || fail "bitdemo-$version.buildinfo: wrong Checksums-${sum%%:*} of $(paste -sd ' ' "$work/bad")"
  done
  buildinfo_field Checksums-Sha256 | awk '{ print $3 }' | sort | cmp -s - <(grep -vx "bitdemo-$version.buildinfo" "$work/packages") ||
    fail "bitdemo-$version.buildinfo: Checksums-Sha256 does not list every other file of the release"
  grep -qx "X-Source-Commit: $commit" "$buildinfo" || fail "bitdemo-$version.buildinfo does not record the commit $commit"
  grep -qx "Build-Architecture: $(dpkg --print-architecture)" "$buildinfo" ||
    fail "bitdemo-$version.buildinfo: Build-Architecture is not $(dpkg --print-architecture)"
  buildinfo_field Installed-Build-Depends | sed 's/,$//' | while read -r package _ want; do
    want=${want%)}
    [ "$(installed "$package")" = "$want" ] || echo "$package $want (installed: $(installed "$package"))"
  done >"$work/bad"
  [ ! -s "$work/bad" ] || fail "bitdemo-$version.buildinfo: versions dpkg-query does not give: $(paste -sd ';' "$work/bad")"
  for package in cmake ninja-build tar gzip xz-utils python3 dpkg "musl-dev:arm64" mingw-w64-i686-dev; do
    buildinfo_field Installed-Build-Depends | grep -q "^$package (= " || fail "bitdemo-$version.buildinfo does not name $package"
  done
fi

[ "$failed" -eq 0 ] && echo "the release in $1: all checks passed"
exit "$failed"
