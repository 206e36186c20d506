#!/usr/bin/env bash
# Makes every package of a release of the commit checked out here, in DIR:
# for each Linux architecture a tarball and a .deb of the musl static-pie,
# for Windows a zip of bitdemo.exe, the source as a tarball, each with a
# .sha256 beside it; a CycloneDX bill of materials of what each package
# holds and a Debian .buildinfo of the tools that made them; and
# SHA256SUMS over them all, signed with --sign.
# This side checks what it is asked, exports the commit and checks the
# export, and makes the Debian changelog; tools/release.py, of that
# export, then builds, tests (under qemu-user or wine) and packs every
# program in a box of its own, which nothing of the caller's or of another
# user's can reach; this side signs what the box made, checks the
# signature as users will, and DIR comes into being in one rename.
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
#   else can write, in folders that are the caller's or root's and that no
#   one else can write unless they are sticky.  The .debs' Maintainer is
#   "NAME <ADDRESS>"; DEBEMAIL may also hold the whole "NAME <ADDRESS>" by
#   itself.  --sign KEYID signs SHA256SUMS with that gpg key, as
#   SHA256SUMS.asc, if the commit's tools/release-keys.asc holds its public
#   part.  --authenticode signs bitdemo.exe with the certificate chain CERT
#   and the unencrypted private key KEY (PEM files), as signed at
#   SOURCE_DATE_EPOCH.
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

# gpg reads the release keys, which gpgv checks the signature against;
# unshare makes the box; python3 runs tools/release.py.  What the box
# builds and packs with is tools/debian/control's Build-Depends, which
# dpkg-checkbuilddeps checks there before the first build.
for tool in git:git dpkg-checkbuilddeps:dpkg-dev gpg:gnupg gpgv:gpgv unshare:util-linux python3:python3; do
  command -v "${tool%%:*}" >/dev/null || die "missing, and needed for the release: ${tool%%:*} (${tool#*:})"
done

# The maintainer, as the .debs and the changelog give it: "NAME <ADDRESS>",
# which tools/release.py checks can be no more than one contact field.
maintainer=$(python3 -I "$root/tools/release.py" maintainer "${DEBFULLNAME:-}" "${DEBEMAIL:-}") || exit 1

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
  # test_signature: signs a line, into probe, which is checked against the
  # commit's key file once the commit is exported.
  test_signature() {
    probe=$(printf 'bitdemo\n' | gpg --local-user "$key" --digest-algo SHA512 --armor --detach-sign --output -)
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
staging='' box=''
# Whatever ends the release ends the box first, with all it started.
finish() {
  local status=$?
  trap '' INT TERM HUP
  if [ -n "$box" ]; then
    kill -KILL "$box" 2>/dev/null || true
    wait "$box" 2>/dev/null || true
  fi
  rm -rf "$work" ${staging:+"$staging"}
  exit "$status"
}
trap finish EXIT
interrupted() {
  trap - ERR
  echo "release.sh: interrupted by SIG$1: stopping" >&2
  exit "$2"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
mkdir "$work/input"

# --- The commit, and nothing else -------------------------------------------

# The source is exported from the commit itself, never read from the work
# tree, which may hold files git does not track or that it is told to
# assume unchanged.  No link is followed out of it: a tracked symbolic
# link, or a submodule, is refused.  Every file of the export must hash to
# its blob in the commit, so that no filter or attribute of this clone's
# own configuration changes a byte.  The same tar, compressed, is the
# source tarball.
git cat-file blob "$commit:CHANGELOG.md" >"$work/CHANGELOG.md"
git cat-file blob "$commit:cmake/Version.cmake" >"$work/Version.cmake"
read -r version _ < <(cmake -DCHANGELOG="$work/CHANGELOG.md" -P "$work/Version.cmake") ||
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

# gpg_show_keys FILE: the keys FILE holds, as gpg lists them in colons,
# read with a home of the work folder's own.
mkdir -m 0700 "$work/gnupg"
gpg_show_keys() {
  command gpg --no-options --batch --no-tty --homedir "$work/gnupg" --with-colons --show-keys -- "$1" 2>/dev/null
}
# A key that is retired leaves the file: gpgv takes a revoked or expired
# key's signature as good.
if [ -s tools/release-keys.asc ] && retired=$(gpg_show_keys tools/release-keys.asc |
  awk -F: '($1 == "pub" || $1 == "sub") && ($2 == "r" || $2 == "e") { print $5 }' | grep .); then
  die "tools/release-keys.asc holds a revoked or expired key ($(paste -sd ' ' <<<"$retired")), whose signature gpgv would take as good: take it out of the file in a commit of its own first"
fi
# The key signs only if the commit names it: tools/release-keys.asc holds
# the public part of every release key, and users check the signature with
# gpgv against that file alone.  So is the test signature checked now,
# before anything is built: a key the file lacks, or a signing subkey made
# since it was added, fails here.
if [ -n "$key" ]; then
  printf 'bitdemo\n' >"$work/probe"
  printf '%s\n' "$probe" >"$work/probe.asc"
  if [ ! -s tools/release-keys.asc ] ||
    ! command gpg --no-options --batch --no-tty --homedir "$work/gnupg" --dearmor \
      --output "$work/release-keys.gpg" tools/release-keys.asc 2>/dev/null ||
    ! gpgv --keyring "$work/release-keys.gpg" "$work/probe.asc" "$work/probe" >/dev/null 2>&1; then
    die "--sign $key: the key it signs with is not in tools/release-keys.asc (never added, or a signing subkey made since), so users could not check the release: add its public part there in a commit of its own first"
  fi
fi

# --- The Debian changelog, from CHANGELOG.md --------------------------------

# The commit's tools/release.py converts it, or refuses a line it would lose
# or show wrongly; the box hands it to Debian's tools as debian/changelog.
python3 -I tools/release.py changelog "$maintainer" CHANGELOG.md >"$work/input/changelog"

# --- The build, in a box ----------------------------------------------------

# The box: mount and PID namespaces of the release's own, and, for a caller
# who is not root, a user namespace in which the caller is root (of that
# namespace alone: its own files, and no other user's), as mount(8) needs.  It is a session of its own, out of reach of the terminal's signals:
# an interrupt reaches this side, which ends the box, and with its first
# process ends every process in it.
if [ "$(id -u)" = 0 ]; then
  namespaces=(unshare --mount --propagation private --pid --fork --kill-child --mount-proc)
else
  namespaces=(unshare --user --map-root-user --mount --propagation private --pid --fork --kill-child --mount-proc)
fi
if [ -n "$certificate" ]; then
  mkdir -m 0700 "$work/input/authenticode"
  cp -- "$certificate" "$work/input/authenticode/cert.pem"
  cp -- "$certificate_key" "$work/input/authenticode/key.pem"
fi
cp "$work/source.tar" "$work/input/source.tar"
tar -cf "$work/input.tar" -C "$work/input" .
setsid "${namespaces[@]}" /usr/bin/env -i PATH=/usr/bin:/bin SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
  python3 -I "$work/source/tools/release.py" box "$maintainer" ${certificate:+--authenticode} \
  <"$work/input.tar" >"$work/release.tar" &
box=$!
status=0
wait "$box" || status=$?
box=''
[ "$status" = 0 ] || die "the build in the box failed (exit status $status)"
release_files=$work/release
mkdir "$release_files"
tar -xf "$work/release.tar" -C "$release_files" --no-same-owner

# --- A signature, and into DIR ----------------------------------------------

# Users check the signature with gpgv against the commit's key file alone:
# so does the release, before it is made, so that a key the file lacks
# (a new signing subkey, say) cannot sign one.
if [ -n "$key" ]; then
  (cd "$release_files" && gpg --yes --local-user "$key" --digest-algo SHA512 --armor --detach-sign \
    --output SHA256SUMS.asc SHA256SUMS && chmod 0644 SHA256SUMS.asc)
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
