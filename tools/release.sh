#!/usr/bin/env bash
# Makes every package of a release of the commit checked out here, in DIR:
# for each Linux architecture a tarball and a .deb of the musl static-pie,
# for Windows a zip of bitdemo.exe, the source as a tarball, each with a
# .sha256 beside it; a CycloneDX bill of materials of what each package
# holds and a Debian .buildinfo of the tools that made them; and
# SHA256SUMS over them all, signed with --sign.
# Each program is built from an export of the commit, never from the work
# tree, in a fresh build tree, and its tests run (under qemu-user or wine)
# first; everything is made in a private folder, and DIR comes into being
# in one rename once all of it is.
#
# The same commit gives the same bytes whoever runs this, in any folder, on
# any file system, under any umask, time zone, locale and environment:
# every tool runs with only the variables named below, every archive lists
# its entries sorted by name, owned by 0/0, with modes 0755 and 0644 and
# times from SOURCE_DATE_EPOCH (the commit's time, unless the caller sets
# it), and gzip stores no name and no time.
#
# usage: DEBFULLNAME=NAME DEBEMAIL=ADDRESS tools/release.sh [--sign KEYID]
#          [--authenticode CERT KEY] DIR
#   DIR must not exist, or be an empty folder of the caller's that no one
#   else can write, in a folder that no one else can write unless it is
#   sticky.  The .debs' Maintainer is "NAME <ADDRESS>"; DEBEMAIL
#   may also hold the whole "NAME <ADDRESS>" by itself.  --sign KEYID signs
#   SHA256SUMS with that gpg key, as SHA256SUMS.asc, if the commit's
#   tools/release-keys.asc holds its public part.  --authenticode signs
#   bitdemo.exe with the certificate chain CERT and the unencrypted private
#   key KEY (PEM files), as signed at SOURCE_DATE_EPOCH.
set -Eeuo pipefail

# The environment every step of the release sees: these variables and no
# other, so that no option variable of a tool (TAR_OPTIONS, ZIPOPT, GZIP,
# XZ_OPT, MAKEFLAGS, CMAKE_*, CXXFLAGS, LDFLAGS), and nothing preloaded
# (LD_PRELOAD), can change what is built or packed.  PATH is the system's
# own folders, whatever the caller's: a tool planted in a folder of the
# caller's PATH, or a relative or empty element, could put anything into
# the packages.
# The caller's terminal, if any, is kept for gpg-agent alone, which may ask
# there for a key's passphrase (GPG_TTY and TERM); no build step sees it.
# The release starts itself again in that environment unless it was
# started in it: its own environment, as the kernel handed it over, holds
# nothing else, so that no variable can claim the cleaning was done.
allowed=(HOME TMPDIR DEBEMAIL DEBFULLNAME SOURCE_DATE_EPOCH GNUPGHOME GPG_TTY TERM)
clean=yes
[ "${PATH:-}" = /usr/bin:/bin ] || clean=no
while IFS= read -r -d '' entry; do
  case " PATH ${allowed[*]} " in *" ${entry%%=*} "*) ;; *) clean=no ;; esac
done </proc/self/environ
if [ "$clean" = no ]; then
  kept=()
  for name in "${allowed[@]}"; do
    [ -z "${!name+set}" ] || kept+=("$name=${!name}")
  done
  if [ -z "${GPG_TTY+set}" ] && [ -t 0 ]; then
    kept+=("GPG_TTY=$(tty)")
  fi
  exec /usr/bin/env -i PATH=/usr/bin:/bin "${kept[@]}" /bin/bash "$0" "$@"
fi
terminal=${GPG_TTY:-} terminal_type=${TERM:-}
unset GPG_TTY TERM
# Neither the system's nor the user's git configuration (filters,
# attributes, line-end conversion) may change what is exported.
# Nor may a replace ref put another tree in the commit's place.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1

die() {
  echo "release.sh: $*" >&2
  exit 1
}
trap 'die "failed: $BASH_COMMAND (exit status $?)"' ERR

usage() {
  echo 'usage: DEBFULLNAME=NAME DEBEMAIL=ADDRESS tools/release.sh [--sign KEYID] [--authenticode CERT KEY] DIR' >&2
  exit 2
}
absolute() {
  [ -f "$1" ] || die "$1: no such file"
  case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac
}
key='' certificate='' certificate_key=''
while [ $# -gt 1 ]; do
  case $1 in
    --sign)
      [ $# -ge 3 ] || usage
      key=$2
      shift 2
      ;;
    --authenticode)
      [ $# -ge 4 ] || usage
      certificate=$(absolute "$2")
      certificate_key=$(absolute "$3")
      shift 3
      ;;
    *) usage ;;
  esac
done
[ $# -eq 1 ] || usage
# An option in DIR's place is a mistake ("--sign" with no key), not a name.
case $1 in -*) usage ;; esac
# DIR as the caller named it, from the caller's folder.
case $1 in /*) dir=$1 ;; *) dir=$PWD/$1 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)

# Every tool speaks the C locale, times are UTC, and new files get the
# modes packages have.
export LC_ALL=C TZ=UTC
umask 022

# private_parent FOLDER WHAT: no one but the caller and root can put or
# swap anything in FOLDER, nor in any folder above it, unless that folder
# is sticky, as /tmp is: each is the caller's or root's, and no one else
# can write it.
private_parent() {
  local folder=$1 what=$2 path owner
  [ -d "$folder" ] || die "$what, $folder, does not exist"
  path=$(realpath -e -- "$folder")
  while :; do
    if [ -n "$(find "$path" -maxdepth 0 -perm /022 ! -perm -1000)" ]; then
      die "$what, $folder, is in $path, which others can write and is not sticky: they could swap what is made there"
    fi
    owner=$(stat -c %u -- "$path")
    if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
      die "$what, $folder, is in $path, which belongs to another user, who could swap what is made there"
    fi
    [ "$path" != / ] || break
    path=$(dirname -- "$path")
  done
}

# check_out_dir: DIR is absent, or an empty folder, no link, of the
# caller's own, that no one else can write, in a folder that no one else
# can write either, so that nothing can be planted in it or swapped for it.
check_out_dir() {
  private_parent "$(dirname -- "$dir")" "DIR's folder"
  if [ -L "$dir" ]; then
    die "$dir is a symbolic link"
  elif [ ! -e "$dir" ]; then
    return 0
  elif [ ! -d "$dir" ]; then
    die "$dir is not a folder"
  elif [ "$(stat -c %u -- "$dir")" != "$(id -u)" ]; then
    die "$dir belongs to another user"
  elif [ -n "$(find "$dir" -maxdepth 0 -perm /022)" ]; then
    die "$dir can be written by others"
  elif [ -n "$(ls -A -- "$dir")" ]; then
    die "$dir is not empty"
  fi
}

# --- What must hold before anything is built --------------------------------

# What builds and packs the release is tools/debian/control's
# Build-Depends, which dpkg-checkbuilddeps checks before the first build;
# these two, and gpg, are what the release needs before then.
# gpg reads the release keys, which gpgv checks the signature against.
for tool in git:git dpkg-checkbuilddeps:dpkg-dev gpg:gnupg gpgv:gpgv; do
  command -v "${tool%%:*}" >/dev/null || die "missing, and needed for the release: ${tool%%:*} (${tool#*:})"
done
# The packages that only a release signed for Windows needs.
[ -z "$certificate" ] || export DEB_BUILD_PROFILES=pkg.bitdemo.authenticode

# controls: standard input holds, on the lines it prints, a character of
# Unicode's categories Cc (control), Cf (format: the bidirectional marks,
# embeddings, overrides and isolates, U+061C among them, and the zero-width
# ones) or Zl and Zp (the line and paragraph separators, U+2028 and
# U+2029): what breaks a line, or changes what a terminal shows, without a
# glyph of its own.  A tab is text.
controls() {
  LC_ALL=C.UTF-8 grep -n -P '(?!\t)[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]'
}

# The maintainer, as the .debs and the changelog give it: "NAME <ADDRESS>".
# Debian's contact fields are one line each, and a comma separates
# contacts in them, so neither part may hold a control character, and the
# name no comma or angle bracket; any other character, in any script, is
# welcome.
if [ -z "${DEBEMAIL:-}" ]; then
  die "set DEBEMAIL (and DEBFULLNAME) to the address (and name) the .debs give as their Maintainer"
fi
name=${DEBFULLNAME:-} address=$DEBEMAIL
if [ -z "$name" ] && [[ $address =~ ^(.*[^ ])\ \<(.*)\>$ ]]; then
  name=${BASH_REMATCH[1]} address=${BASH_REMATCH[2]}
fi
[ -n "$name" ] || die "set DEBFULLNAME to the maintainer's name, or DEBEMAIL to 'NAME <ADDRESS>'"
if ! iconv -f UTF-8 -t UTF-8 <<<"$name" >/dev/null 2>&1; then
  die "DEBFULLNAME is not UTF-8 text"
fi
if [[ $name$address =~ [[:cntrl:]] ]] || controls <<<"$name$address" >/dev/null; then
  die "DEBFULLNAME and DEBEMAIL must not hold a control character or a line break"
fi
case $name in
  *,*) die "DEBFULLNAME holds a comma, which separates one contact from the next in Debian's fields: write the name without it" ;;
  *[\<\>]*) die "DEBFULLNAME must not hold '<' or '>'" ;;
  # dpkg-gencontrol expands \${...} in what it is given: \${Newline} would
  # add a line, and so a field, to the .debs' control files.
  *\$*) die "DEBFULLNAME must not hold '\$', which dpkg-gencontrol would expand" ;;
esac
[[ $address =~ ^[^@\<\>\ ,\"]+@[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] ||
  die "DEBEMAIL must be one e-mail address, such as you@example.org (or 'NAME <ADDRESS>'): '$address' is not"
maintainer="$name <$address>"

# --sign KEYID: a key id or fingerprint, of a secret key here that signs.
# A key protected by a passphrase signs if gpg-agent has the passphrase,
# or can ask for it at the caller's terminal, which it does now, once,
# before anything is built; it keeps it for the final signature.  The test
# signature goes to standard output: gpg removes a file it fails to write,
# and as root that could be a device.
if [ -n "$key" ]; then
  [[ $key =~ ^(0x)?[0-9A-Fa-f]{8,40}$ ]] ||
    die "--sign takes a key id or fingerprint in hexadecimal, not '$key'"
  pinentry=error
  gpg() {
    if [ "$pinentry" = ask ]; then
      GPG_TTY=$terminal TERM=$terminal_type command gpg --no-options --batch --pinentry-mode ask "$@"
    else
      command gpg --no-options --batch --no-tty --pinentry-mode error "$@"
    fi
  }
  test_signature() {
    printf 'bitdemo\n' | gpg --local-user "$key" --digest-algo SHA512 --detach-sign --output - >/dev/null
  }
  gpg --list-secret-keys -- "$key" >/dev/null 2>&1 || die "--sign $key: no secret key $key here"
  if ! test_signature 2>/dev/null; then
    if [ -n "$terminal" ] && [ -n "$terminal_type" ]; then
      echo "release.sh: gpg-agent asks for the passphrase of $key, now and only now" >&2
      pinentry=ask
      test_signature || die "--sign $key: gpg cannot sign with it (a wrong passphrase, or an expired key?)"
    else
      die "--sign $key: gpg cannot sign with it here: if it is protected by a passphrase, gpg-agent has not the passphrase and, with no terminal, cannot ask for it.  Run the release at a terminal, where the agent asks for it once, or give the agent the passphrase first (sign anything with the key: echo | gpg --local-user $key --sign >/dev/null) and run the release within the agent's cache time.  Or is the key expired?"
    fi
  fi
fi

check_out_dir
private_parent "${TMPDIR:-/tmp}" TMPDIR

cd "$root"
git rev-parse --verify -q HEAD >/dev/null || die "$root is not a git work tree with a commit"
changed=$(git status --porcelain --untracked-files=no)
[ -z "$changed" ] || die "tracked files differ from the commit; commit or stash them first:
$changed"
commit=$(git rev-parse HEAD)

# SOURCE_DATE_EPOCH, every file's time, the commit's unless the caller
# sets it: from 1980, before which a zip cannot date a file, to 2107,
# after which it cannot either.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]{1,10}$ ]] || die "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'"
if [ "$SOURCE_DATE_EPOCH" -lt 315532800 ] || [ "$SOURCE_DATE_EPOCH" -gt 4354819199 ]; then
  die "SOURCE_DATE_EPOCH must be in 1980 to 2107, which a zip can store: $SOURCE_DATE_EPOCH is not"
fi

work=$(mktemp -d)
staging=''
trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT
# What any tool makes for itself (wine does) is made in the work folder too,
# and goes with it.
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# fact TREE NAME: what the build tree TREE's configure wrote down of
# itself, in bitdemo-facts.txt: its version, compiler, C library and the
# rest.  Of the tree the release reads this, what its install stages, the
# packages' READMEs and copyright file under build/package/, the man page,
# and the link map that a fact names.
fact() {
  sed -n "s/^$2=//p" "$work/$1/build/bitdemo-facts.txt"
}

# Every long step runs in a session of its own, out of reach of the
# terminal's signals, and an interrupt (INT, TERM, HUP) ends it with all
# it started: every process below it, and the wine server, which leaves
# the tree, by its prefix.  Only then is the work folder removed.
step_pid=''
step() {
  setsid "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=''
  return "$status"
}
# descendants PID: every process below PID, the deepest first.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    descendants "$child"
    echo "$child"
  done
}
interrupted() {
  local signal=$1 status=$2 processes=() prefix wineserver
  trap '' INT TERM HUP
  trap - ERR
  echo "release.sh: interrupted by SIG$signal: stopping" >&2
  if [ -n "$step_pid" ]; then
    mapfile -t processes < <(descendants "$step_pid")
    kill -TERM "$step_pid" "${processes[@]}" 2>/dev/null || true
  fi
  for prefix in "$work"/*/build/tests/wine-prefix; do
    [ -d "$prefix" ] || continue
    wineserver=$(fact windows wineserver)
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  done
  for _ in {1..10}; do
    kill -0 ${step_pid:+"$step_pid"} "${processes[@]}" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL ${step_pid:+"$step_pid"} "${processes[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  exit "$status"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP

# --- The commit, and nothing else -------------------------------------------

# The source is exported from the commit itself, never read from the work
# tree, which may hold files git does not track or that it is told to
# assume unchanged.  No link is followed out of it: a tracked symbolic
# link, or a submodule, is refused.  Every file of the export must hash to
# its blob in the commit, so that no filter or attribute of this clone's
# own configuration changes a byte.  The same tar, compressed, is the
# source tarball.
git cat-file blob "$commit:CHANGELOG.md" >"$work/CHANGELOG.md"
read -r version _ < <(cmake -DCHANGELOG="$work/CHANGELOG.md" -P cmake/Version.cmake) ||
  die "CHANGELOG.md's newest heading is not '## X.Y.Z (YYYY-MM-DD)'"
git ls-tree -r -z --full-tree "$commit" | tr '\0' '\n' >"$work/tree"
if grep -v '^100[67][0-9][0-9] blob ' "$work/tree" | grep -q .; then
  die "the commit holds what is not a plain file (a symbolic link or a submodule): $(grep -v '^100[67][0-9][0-9] blob ' "$work/tree" | cut -f2 | paste -sd ' ')"
fi
if cut -f2- "$work/tree" | LC_ALL=C.UTF-8 grep -q '[[:cntrl:]]'; then
  die "the commit holds a file whose name has a control character"
fi
git -c core.attributesFile=/dev/null -c tar.umask=0022 archive --format=tar --prefix="bitdemo-$version/" "$commit" \
  >"$work/source.tar"
mkdir "$work/source"
tar -xf "$work/source.tar" -C "$work/source" --strip-components=1 --no-same-owner
(cd "$work/source" && cut -f2- "$work/tree" | git hash-object --no-filters --stdin-paths) >"$work/hashes"
[ "$(cut -d' ' -f3 "$work/tree" | cut -f1)" = "$(cat "$work/hashes")" ] ||
  die "the export of $commit is not the commit's files, byte for byte"
[ "$(cd "$work/source" && find . -type f | wc -l)" = "$(wc -l <"$work/tree")" ] ||
  die "the export of $commit holds files the commit does not"
cd "$work/source"

# The key signs only if the commit names it: tools/release-keys.asc holds
# the public part of every release key, and users check the signature
# against that file alone.
if [ -n "$key" ]; then
  fingerprint=$(gpg --with-colons --list-secret-keys -- "$key" | awk -F: '$1 == "fpr" { print $10; exit }')
  if [ ! -s tools/release-keys.asc ] ||
    ! gpg --with-colons --show-keys tools/release-keys.asc | awk -F: '$1 == "fpr" { print $10 }' |
    grep -qx -- "$fingerprint"; then
    die "--sign $key: its key, $fingerprint, is not in tools/release-keys.asc; add its public part there in a commit of its own first"
  fi
fi
# gpg_show_keys FILE: the keys FILE holds, as gpg lists them in colons,
# read with a home of the work folder's own.
gpg_show_keys() {
  [ -d "$work/gnupg" ] || mkdir -m 0700 "$work/gnupg"
  command gpg --no-options --batch --no-tty --homedir "$work/gnupg" --with-colons --show-keys -- "$1" 2>/dev/null
}
# A key that is retired leaves the file: gpgv takes a revoked or expired
# key's signature as good.
if [ -s tools/release-keys.asc ] && retired=$(gpg_show_keys tools/release-keys.asc |
  awk -F: '($1 == "pub" || $1 == "sub") && ($2 == "r" || $2 == "e") { print $5 }' | grep .); then
  die "tools/release-keys.asc holds a revoked or expired key ($(paste -sd ' ' <<<"$retired")), whose signature gpgv would take as good: take it out of the file in a commit of its own first"
fi

# The Linux architectures, in Debian's words, from the table the
# toolchain builds them by.
mapfile -t architectures < <(cmake -P cmake/Architectures.cmake name)

# --- The Debian changelog, from CHANGELOG.md --------------------------------

# debian_date WHEN: WHEN (a date(1) date) as Debian's changelog gives dates.
debian_date() {
  date -u -d "$1" '+%a, %d %b %Y %H:%M:%S +0000'
}

# "## VERSION (YYYY-MM-DD)" headings, "- " items and their lines indented
# by two blanks, and blank lines, become Debian's entries, dated at noon
# UTC; the text above the first heading is left out.  Any other line would
# be lost, so it stops the release.
debian_changelog() {
  local number=0 line version='' date='' items=0
  trailer() {
    [ "$items" -gt 0 ] || die "CHANGELOG.md: $version has no '- ' item"
    printf '\n -- %s  %s\n' "$maintainer" "$(debian_date "$date 12:00")"
  }
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    if [[ $line =~ ^##\ ([0-9][0-9A-Za-z.+~-]*)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$ ]]; then
      if [ -n "$version" ]; then trailer; echo; fi
      version=${BASH_REMATCH[1]} date=${BASH_REMATCH[2]} items=0
      date -u -d "$date" >/dev/null 2>&1 || die "CHANGELOG.md:$number: no such date: $date"
      printf 'bitdemo (%s) unstable; urgency=medium\n\n' "$version"
    elif [ -z "$version" ] && [[ ! $line =~ ^## ]]; then
      continue
    elif [[ $line =~ ^-\ (.+)$ ]]; then
      items=$((items + 1))
      printf '  * %s\n' "${BASH_REMATCH[1]}"
    elif [[ $line =~ ^\ \ ([^ ].*)$ ]] && [ "$items" -gt 0 ]; then
      printf '    %s\n' "${BASH_REMATCH[1]}"
    elif [ -z "$line" ]; then
      :
    else
      die "CHANGELOG.md:$number: not a '## VERSION (YYYY-MM-DD)' heading, a '- ' item or its indented line: $line"
    fi
  done <CHANGELOG.md
  [ -n "$version" ] || die "CHANGELOG.md has no '## VERSION (YYYY-MM-DD)' heading"
  trailer
}
# Text alone: no control character, nothing that is not UTF-8, and no
# character that reorders what a terminal shows.
if ! iconv -f UTF-8 -t UTF-8 CHANGELOG.md >/dev/null 2>&1; then
  die "CHANGELOG.md is not UTF-8 text"
fi
if bad=$(controls <CHANGELOG.md); then
  die "CHANGELOG.md holds a control character on these lines: $(cut -d: -f1 <<<"$bad" | paste -sd ' ')"
fi
# Debian's tools work in a folder that holds debian/control and
# debian/changelog, and list what they make in debian/files.
mkdir "$work/debian"
cp tools/debian/control "$work/debian/control"
debian_changelog >"$work/debian/changelog"
# Debian's 80 columns, counted in characters, for the entries' text; the
# trailer is as long as the maintainer's name and address make it.
if long=$(LC_ALL=C.UTF-8 grep -n -v '^ -- ' "$work/debian/changelog" | LC_ALL=C.UTF-8 grep '^[0-9]*:.\{81\}'); then
  die "CHANGELOG.md: these lines are longer than Debian's 80 columns once converted: $long"
fi

# --- Build and test every program -----------------------------------------

dpkg-checkbuilddeps tools/debian/control ||
  die "install what tools/debian/control's Build-Depends names first"

# Every tree is configured first, so that whatever any target lacks (its
# compiler, musl, qemu-user, wine) is named before anything is built.
targets=()
for arch in "${architectures[@]}"; do
  targets+=("$arch|linux-musl-$arch")
done
targets+=("windows|windows-x86")
lacking=()
for target in "${targets[@]}"; do
  IFS='|' read -r name preset <<<"$target"
  if ! step cmake --preset "$preset" -B "$work/$name/build" -DCMAKE_BUILD_TYPE=Release \
    >"$work/$name.log" 2>&1; then
    # CMake's message: the lines below its "CMake Error" heading.
    lacking+=("$name: $(awk '/^CMake Error/ { on = 1; next } on && NF { sub(/^ +/, ""); print; if (++n == 2) exit }' \
      "$work/$name.log" | paste -sd ' ')")
  elif [ "$name" != windows ] && [ "$(fact "$name" architecture)" != "$name" ]; then
    lacking+=("$name: the preset $preset builds for '$(fact "$name" architecture)'")
  elif [ "$(fact "$name" crosscompiling)" = TRUE ] && [ -z "$(fact "$name" emulator)" ]; then
    if [ "$name" = windows ]; then
      lacking+=("$name: wine, to run the tests")
    else
      lacking+=("$name: qemu-user, to run the tests")
    fi
  fi
done
[ ${#lacking[@]} -eq 0 ] || die "cannot build every program:$(printf '\n  %s' "${lacking[@]}")"

# Each program is built, tested and installed, stripped, into its stage.
for target in "${targets[@]}"; do
  name=${target%%|*}
  echo "=== $name: build and test"
  step cmake --build "$work/$name/build" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; die "$name: the build failed"; }
  step ctest --test-dir "$work/$name/build" --output-on-failure -j 2 >"$work/$name.tests" 2>&1 ||
    { cat "$work/$name.tests"; die "$name: the tests failed"; }
  grep -E '^[0-9]+% tests passed' "$work/$name.tests"
  # The Windows program was stripped as it was linked; strip(1) would
  # write the time into its header.
  strip=--strip
  [ "$name" != windows ] || strip=''
  cmake --install "$work/$name/build" --prefix "$work/$name/stage" ${strip:+"$strip"} >/dev/null
done

# --- Package ---------------------------------------------------------------

# normalize DIR: modes 0755 for folders and programs, 0644 for the rest,
# and every time SOURCE_DATE_EPOCH.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# tarball FOLDER PACKAGE: FOLDER, with its own name as the top entry.
tarball() {
  tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner -C "$(dirname "$1")" "$(basename "$1")" | gzip -9n >"$2"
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
  normalize "$tree"
  tarball "$work/$arch/$name" "$work/$arch/$name.tar.gz"

  # The .deb, laid out as Debian's policy wants it, its control file made
  # by dpkg-gencontrol from tools/debian/control and the changelog, with
  # the Installed-Size it reckons.
  # Debian's copyright file takes the license's place, and the .deb's own
  # README names it so.
  deb=$work/$arch/deb
  doc=$deb/usr/share/doc/bitdemo
  mkdir -p "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" "$doc" "$deb/usr/share/lintian/overrides"
  cp "$stage/bin/bitdemo" "$deb/usr/bin/"
  gzip -9n <"$stage/share/man/man1/bitdemo.1" >"$deb/usr/share/man/man1/bitdemo.1.gz"
  cp "$package/deb/README.md" "$package/deb/copyright" "$work/$arch/THIRD-PARTY-NOTICES" "$doc/"
  gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"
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
normalize "$zipped"
(
  cd "$work/windows"
  find "$name" -type f | sort | zip -X -D -9 -q "$work/windows/$name.zip" -@
)

# The source: the export every program was built from, which also records
# the commit.
gzip -9n <"$work/source.tar" >"$work/bitdemo-$version.tar.gz"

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

# dep5_paragraphs PACKAGE: each pattern of each Files paragraph of its
# copyright file, in the file's order, as PATTERN<tab>LICENSE.
dep5_paragraphs() {
  awk '/^Files:/ { files = substr($0, 7); on = 1; next }
    on && /^[ \t]/ { files = files " " $0; next }
    { on = 0 }
    /^License:/ && files != "" {
      license = substr($0, 9); sub(/^ +/, "", license)
      n = split(files, pattern, /[ \t]+/)
      for (i = 1; i <= n; i++) if (pattern[i] != "") print pattern[i] "\t" license
      files = ""
    }
    /^$/ { files = ""; on = 0 }' "/usr/share/doc/${1%%:*}/copyright"
}

# dep5_license PACKAGE TREE OBJECT: the license PACKAGE's copyright file
# gives OBJECT's source: the last paragraph that matches it, as DEP-5
# says.  An object with no source named (musl's archive names members by
# file name alone) matches a pattern of the same file name, with any
# extension; a pattern in a folder under src/AREA/ (musl's src/string/arm/)
# is that architecture's alone.
dep5_license() {
  local source stem pattern license found='' base folders
  source=$(source_of "$2" "$3")
  stem=${3##*(} stem=${stem%)} stem=${stem##*/} stem=${stem%.*}
  while IFS=$'\t' read -r pattern license; do
    if [ -n "$source" ]; then
      # shellcheck disable=SC2053  # the pattern is a glob
      [[ $source == $pattern ]] || continue
    else
      base=${pattern##*/}
      [ "$base" != '*' ] || [ "$pattern" = '*' ] || continue
      # shellcheck disable=SC2053
      [ "$pattern" = '*' ] || [[ $stem == ${base%.*} ]] || continue
      IFS=/ read -r -a folders <<<"${pattern%/*}"
      if [ "${#folders[@]}" -ge 3 ] && [ "$pattern" != '*' ]; then
        [[ $(basename "$(fact "$2" c_library_dir)") == "${folders[2]}"* ]] || continue
      fi
    fi
    found=$license
  done < <(dep5_paragraphs "$1")
  [ -n "$found" ] || die "/usr/share/doc/${1%%:*}/copyright gives no license for $3"
  echo "$found"
}

# spdx LICENSE: a DEP-5 license name as SPDX writes it; a license SPDX
# does not list becomes a LicenseRef of its own.
spdx() {
  local word
  for word in $1; do
    case $word in
      and | AND) printf ' AND ' ;;
      or | OR) printf ' OR ' ;;
      MIT | ISC | ZPL-2.1) printf '%s' "$word" ;;
      BSD-[23]-clause) printf '%s' "${word%clause}Clause" ;;
      public-domain) printf 'LicenseRef-public-domain' ;;
      *) printf 'LicenseRef-%s' "$(tr -c 'A-Za-z0-9.\n-' - <<<"$word")" ;;
    esac
  done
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

# component PACKAGE NAME LICENSE REF: the CycloneDX component of the part
# NAME of a program, from the installed Debian package PACKAGE, under the
# SPDX expression LICENSE.
component() {
  local package version arch purl_version
  IFS='|' read -r package arch version < <(dpkg-query -W -f='${Package}|${Architecture}|${Version}\n' -- "$1")
  # A purl's version escapes what a purl gives a meaning: ':' and '+'.
  purl_version=$(sed 's/%/%25/g; s/:/%3A/g; s/+/%2B/g' <<<"$version")
  jq -n --arg ref "$4" --arg name "$2" --arg version "$version" --arg license "$3" \
    --arg purl "pkg:deb/debian/$package@$purl_version?arch=$arch${distro:+&distro=$distro}" \
    --arg description "linked into bitdemo from Debian's $package $version" \
    '{type: "library", "bom-ref": $ref, name: $name, version: $version, description: $description,
      scope: "required", licenses: [{expression: $license}], purl: $purl}'
}

# linked TREE: the components TREE's program is linked with, one JSON
# object a line, each bom-ref starting with @REF@: the C library (musl,
# or MinGW-w64's runtime) under the licenses of the objects of it that
# the program holds, and GCC's runtime.
linked() {
  local tree=$1 library gcc object package license licenses=() expression name
  library=$(dpkg-query -W -f='${Package}:${Architecture}' -- "$(fact "$tree" c_library_package)")
  gcc=$(owner "$("$(fact "$tree" compiler)" -print-libgcc-file-name)")
  while IFS= read -r object; do
    package=$(owner "${object%%(*}")
    if [ "$package" = "$library" ]; then
      license=$(dep5_license "$library" "$tree" "$object")
      licenses+=("$(spdx "$license")")
    elif [ "$package" != "$gcc" ]; then
      die "$tree: the program links $object, of $package, which is neither its C library nor GCC's runtime"
    fi
  done < <(linked_objects "$tree")
  expression=$(printf '%s\n' "${licenses[@]}" | sort -u | sed 's/.* .*/(&)/' | paste -sd '&' | sed 's/&/ AND /g')
  name=musl
  [ "$tree" != windows ] || name=mingw-w64
  component "$library" "$name" "$expression" "@REF@/$name"
  component "$gcc" libgcc "$(gcc_runtime_license "$gcc")" "@REF@/libgcc"
}

# The bill of materials: bitdemo, and each package with its SHA-256 and
# what its program is linked with.  Its serial number is a name-based UUID
# (version 5: SHA-1, in the URL namespace) of the packages' digests, and
# its time is SOURCE_DATE_EPOCH, so that it too is the same at every
# rebuild.
bill_of_materials() {
  local package tree digest serial
  for package in $(cd "$release_files" && ls); do
    case $package in
      *-linux.tar.gz) tree=${package%-linux.tar.gz} tree=${tree##*-} ;;
      *.deb) tree=${package%.deb} tree=${tree##*_} ;;
      *-win32.zip) tree=windows ;;
      *) tree='' ;;
    esac
    digest=$(sha256sum <"$release_files/$package" | cut -d' ' -f1)
    { [ -z "$tree" ] || jq -c --arg ref "$package" '."bom-ref" |= sub("^@REF@"; $ref)' "$work/$tree/linked.json"; } |
      jq -s --arg name "$package" --arg digest "$digest" \
      --arg version "$version" \
      '{type: "file", "bom-ref": $name, name: $name, version: $version,
        hashes: [{alg: "SHA-256", content: $digest}]} + (if length > 0 then {components: .} else {} end)'
  done | jq -s '.' >"$work/components.json"
  serial=$({
    printf '\x6b\xa7\xb8\x11\x9d\xad\x11\xd1\x80\xb4\x00\xc0\x4f\xd4\x30\xc8'
    jq -r '.[] | .hashes[0].content' "$work/components.json" | paste -sd ' ' | tr -d '\n'
  } | sha1sum | cut -c1-32)
  serial=${serial:0:8}-${serial:8:4}-5${serial:13:3}-$(printf '%x' $((0x${serial:16:1} & 3 | 8)))${serial:17:3}-${serial:20:12}
  jq -n --slurpfile components "$work/components.json" --arg serial "urn:uuid:$serial" --arg version "$version" \
    --arg time "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)" --arg commit "$commit" \
    --arg description "$(fact amd64 description)" \
    '{bomFormat: "CycloneDX", specVersion: "1.6", serialNumber: $serial, version: 1,
      metadata: {timestamp: $time,
        component: {type: "application", "bom-ref": "bitdemo", name: "bitdemo", version: $version,
          description: $description,
          licenses: [{license: {id: "MIT"}}], purl: "pkg:generic/bitdemo@\($version)",
          properties: [{name: "git:commit", value: $commit}]}},
      components: $components[0],
      dependencies: [{ref: "bitdemo", dependsOn: [$components[0][] | ."bom-ref"]}]}'
}
for tree in "${architectures[@]}" windows; do
  linked "$tree" >"$work/$tree/linked.json"
done
bill_of_materials >"$work/bitdemo-$version.cdx.json"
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
tools=(bash cmake ctest ninja git tar gzip xz zip dpkg-deb dpkg-gencontrol dpkg-genbuildinfo faketime md5sum sha256sum
  jq groff sed awk find)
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

# --- Checksums, a signature, and into DIR ---------------------------------

(
  cd "$release_files"
  packages=$(find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
  for package in $packages; do
    sha256sum -- "$package" >"$package.sha256"
  done
  # shellcheck disable=SC2086  # the names hold no blanks
  sha256sum -- $packages >SHA256SUMS
  if [ -n "$key" ]; then
    gpg --yes --local-user "$key" --digest-algo SHA512 --armor --detach-sign --output SHA256SUMS.asc SHA256SUMS
  fi
  chmod 0644 -- *
)
# Users check the signature with gpgv against the commit's key file alone:
# so does the release, before it is made, so that a key the file lacks
# (a new signing subkey, say) cannot sign one.
if [ -n "$key" ]; then
  gpg --dearmor --output "$work/release-keys.gpg" tools/release-keys.asc
  gpgv --keyring "$work/release-keys.gpg" "$release_files/SHA256SUMS.asc" "$release_files/SHA256SUMS" \
    >"$work/gpgv.log" 2>&1 ||
    die "gpgv does not take SHA256SUMS.asc with tools/release-keys.asc, as users would check it: $(tail -n 2 "$work/gpgv.log" | paste -sd ' ')"
fi

# DIR comes into being in one rename, of a private folder beside it that
# holds every file: a failure before then, a full disk included, leaves no
# DIR and no part of one.  DIR's folder is still no one else's to write.
check_out_dir
staging=$(mktemp -d -- "$(dirname -- "$dir")/.bitdemo-release.XXXXXX")
cp --no-dereference -- "$release_files"/* "$staging/"
chmod 0755 "$staging"
sync -- "$staging"/* "$staging"
mv --no-target-directory -- "$staging" "$dir" || die "cannot move the release into $dir"
staging=''
echo "=== release $version of $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, in $dir:"
(cd "$dir" && ls -l)
if [ -z "$key" ]; then
  echo "release.sh: the release is unsigned: give --sign KEYID to sign SHA256SUMS"
fi
