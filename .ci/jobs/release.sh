#!/usr/bin/env bash
# The release: made by tools/release.sh as root with a hostile environment
# exported, signed with a throwaway OpenPGP key and its exe with a
# throwaway Authenticode certificate; checked by tools/release.py check,
# gpgv, osslsigncode, the CycloneDX validator and lintian --pedantic; made
# again by nobody, on tmpfs under disorderfs, in a path with a blank, under
# umask 077, TZ=Asia/Tokyo, fr_FR.UTF-8, faketime and setarch linux32,
# from a clone with files git does not track and a replace ref, with a HOME whose git configuration converts
# and filters and whose dotfiles jq and groff would read, a PATH whose
# first folder anyone can write, and the variable that once let a caller
# skip the cleaning of the environment: with the same bytes.  On a full
# disk it makes nothing.  Its source tarball builds and passes outside any
# git repository.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"
# A name in more than one script is a name like any other, and one that
# makes the changelog's trailer longer than 80 columns is a usual one.
export DEBFULLNAME="Zoë Ångström Throwaway Maintainer" DEBEMAIL=throwaway@example.org
read -r version _ < <(cmake -DCHANGELOG=CHANGELOG.md -P cmake/Version.cmake)

# A throwaway signing key protected by a passphrase, as maintainers keep
# theirs, in a GNUPGHOME of this job's, whose gpg.conf asks for SHA-1,
# which the signature must not use.  The agent is given the passphrase
# first, as a maintainer gives it by signing anything; the release, with no
# terminal, must then sign with it.
export GNUPGHOME=$scratch/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --pinentry-mode loopback --passphrase 'ci passphrase' \
  --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
echo 'digest-algo SHA1' >"$GNUPGHOME/gpg.conf"
key=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
echo | gpg --batch --pinentry-mode loopback --passphrase 'ci passphrase' --local-user "$key" --sign >/dev/null
# The release is made from a clone of this commit with one commit more,
# which adds the key's public part to tools/release-keys.asc, as a
# maintainer adds theirs, and two files whose names hold blanks and a
# letter beyond ASCII, one of them a script.
git clone -q . "$scratch/repo"
cd "$scratch/repo"
gpg --batch --armor --export "$key" >>tools/release-keys.asc
echo 'Notes.' >"doc/Zoë notes.md"
echo 'Drafts.' >'doc/"draft" notes.md'
printf '#!/bin/sh\necho tool\n' >"tools/my tool.sh"
chmod +x "tools/my tool.sh"
git add "doc/Zoë notes.md" 'doc/"draft" notes.md' "tools/my tool.sh"
git -c user.name="bitdemo CI" -c user.email=ci@example.org commit -qam "Add CI's throwaway release key"
# A throwaway self-signed code-signing certificate.
mkdir "$scratch/authenticode"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj '/CN=bitdemo CI' \
  -addext extendedKeyUsage=codeSigning -keyout "$scratch/authenticode/key.pem" \
  -out "$scratch/authenticode/cert.pem" 2>/dev/null
authenticode=(--authenticode "$scratch/authenticode/cert.pem" "$scratch/authenticode/key.pem")

# The clean Debian system that the release and its rebuild build in, made
# by mmdebstrap from Build-Depends, and readable by nobody too.
system=$(tools/release.py system "$ci_tools/release-system")
chmod 0755 "$ci_tools/release-system"

# What must not reach the packages.
(
  export TAR_OPTIONS='--exclude=*bitdemo.1*' ZIPOPT='-x *.txt' ZIP=-0 GZIP=-1 XZ_OPT=-0 \
    MAKEFLAGS=-k CMAKE_BUILD_TYPE=Debug CXXFLAGS=-O0 LDFLAGS=-Wl,--bogus-flag \
    CMAKE_CXX_COMPILER_LAUNCHER=false LD_PRELOAD=libbitdemo-ci-missing.so
  umask 022
  setsid tools/release.sh --sign "$key" "${authenticode[@]}" --system "$system" "$scratch/release" </dev/null
)
tools/release.py check --system "$system" "$scratch/release"
# A file that is no part of a release fails the check.
cp -R "$scratch/release" "$scratch/stray"
touch "$scratch/stray/bitdemo-$version-extra.tar.gz"
if tools/release.py check --system "$system" "$scratch/stray" >"$scratch/stray.log"; then
  die "the check passes a release with a stray file"
fi
grep -m1 FAIL "$scratch/stray.log"
rm -r "$scratch/stray"
# Nor does a .deb given a maintainer script, even with SHA256SUMS made
# and signed anew by the release key.
cp -R "$scratch/release" "$scratch/scripted"
deb=$(echo "$scratch"/scripted/bitdemo_*_"$(dpkg --print-architecture)".deb)
dpkg-deb -R "$deb" "$scratch/unpacked-deb"
printf '#!/bin/sh\necho planted\n' >"$scratch/unpacked-deb/DEBIAN/postinst"
chmod 0755 "$scratch/unpacked-deb/DEBIAN/postinst"
dpkg-deb --root-owner-group -b "$scratch/unpacked-deb" "$deb" >/dev/null
(
  cd "$scratch/scripted"
  sha256sum -- "${deb##*/}" >"${deb##*/}.sha256"
  mapfile -t packages < <(awk '{ print $2 }' SHA256SUMS)
  sha256sum -- "${packages[@]}" >SHA256SUMS.new
  mv SHA256SUMS.new SHA256SUMS
  gpg --batch --yes --local-user "$key" --armor --detach-sign --output SHA256SUMS.asc SHA256SUMS
)
if tools/release.py check --system "$system" "$scratch/scripted" >"$scratch/scripted.log"; then
  die "the check passes a .deb with a maintainer script"
fi
grep -m1 'control members' "$scratch/scripted.log" || die "the check fails the scripted .deb for another reason"
# Nor an unsigned release, unless it is asked to expect one.
rm "$scratch/scripted/SHA256SUMS.asc"
! tools/release.py check --system "$system" "$scratch/scripted" >/dev/null || die "the check passes an unsigned release"
rm -r "$scratch/scripted" "$scratch/unpacked-deb"
# resign FOLDER: SHA256SUMS made and signed anew by the release key, over
# what FOLDER holds, as a thief of the key would.
resign() {
  (
    cd "$1"
    mapfile -t packages < <(awk '{ print $2 }' SHA256SUMS)
    for package in "${packages[@]}"; do sha256sum -- "$package" >"$package.sha256"; done
    sha256sum -- "${packages[@]}" >SHA256SUMS.new
    mv SHA256SUMS.new SHA256SUMS
    gpg --batch --yes --local-user "$key" --armor --detach-sign --output SHA256SUMS.asc SHA256SUMS
  )
}
# check_fails FOLDER WHY: the check fails FOLDER, saying WHY, within a
# minute.
check_fails() {
  local status=0
  timeout 60 tools/release.py check --system "$system" "$1" >"$scratch/hostile.log" 2>&1 || status=$?
  [ "$status" = 1 ] || { cat "$scratch/hostile.log"; die "the check of $1 exits $status, not 1"; }
  grep -q -- "$2" "$scratch/hostile.log" || { cat "$scratch/hostile.log"; die "the check fails $1, but not for '$2'"; }
  grep -m1 FAIL "$scratch/hostile.log"
}
# A FIFO in a package's place, which would give the check's hashing one
# thing and its unpacking another: it is not read at all.
cp -R "$scratch/release" "$scratch/fifo"
rm "$scratch/fifo/bitdemo-$version.tar.gz"
mkfifo "$scratch/fifo/bitdemo-$version.tar.gz"
check_fails "$scratch/fifo" "bitdemo-$version.tar.gz is not a regular file"
rm -r "$scratch/fifo"
# A .deb whose program is a link to another user's file, resealed and
# signed anew.
cp -R "$scratch/release" "$scratch/linked"
deb=$(echo "$scratch"/linked/bitdemo_*_"$(dpkg --print-architecture)".deb)
dpkg-deb -R "$deb" "$scratch/unpacked-deb"
ln -sf /etc/shadow "$scratch/unpacked-deb/usr/bin/bitdemo"
dpkg-deb --root-owner-group -b "$scratch/unpacked-deb" "$deb" >/dev/null
resign "$scratch/linked"
check_fails "$scratch/linked" "usr/bin/bitdemo is a symbolic link"
rm -r "$scratch/linked" "$scratch/unpacked-deb"
# SHA256SUMS with a line of its own beside the packages': signed, it names
# what the release does not hold; unsigned, no line of it is opened, not
# even one that names a FIFO, whose reader would wait forever.
cp -R "$scratch/release" "$scratch/foreign"
echo "$(printf '0%.0s' {1..64})  ../../../etc/shadow" >>"$scratch/foreign/SHA256SUMS"
gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$scratch/foreign/SHA256SUMS.asc" \
  "$scratch/foreign/SHA256SUMS"
check_fails "$scratch/foreign" "SHA256SUMS does not list exactly"
mkfifo "$scratch/never-written"
echo "$(printf '0%.0s' {1..64})  $scratch/never-written" >>"$scratch/foreign/SHA256SUMS"
check_fails "$scratch/foreign" "SHA256SUMS.asc does not verify"
rm -r "$scratch/foreign" "$scratch/never-written"
echo "a FIFO, a linked program and foreign lines in SHA256SUMS fail the check, which reads none of them"
# Interrupted, the check stops and leaves nothing.
for signal in INT QUIT; do
  tmp=$scratch/check-$signal
  mkdir -m 0700 "$tmp"
  TMPDIR=$tmp setsid env --default-signal=INT tools/release.py check --system "$system" "$scratch/release" \
    >"$tmp.log" 2>&1 &
  checking=$!
  for _ in $(seq 300); do
    [ -n "$(ls -A "$tmp")" ] && break
    sleep 0.1
  done
  sleep 3
  kill "-$signal" "$checking"
  status=0
  wait "$checking" || status=$?
  [ "$status" -ne 0 ] || die "the check went on to pass after SIG$signal"
  [ -z "$(ls -A "$tmp")" ] || die "after SIG$signal, the check left $(ls -A "$tmp")"
  echo "SIG$signal in the check: stopped, nothing left behind"
done
digest=$(gpg --batch --list-packets "$scratch/release/SHA256SUMS.asc" | sed -n 's/.*digest algo \([0-9]*\).*/\1/p')
[ "$digest" = 10 ] || die "SHA256SUMS.asc is signed with digest algorithm $digest, not SHA-512 (10)"
# The README's check, word for word, in a folder of the downloads, with
# this clone as the reader's ~/bitdemo: it passes, and again; with
# SHA256SUMS changed and signed again by an impostor's key of the same
# name, with that key's keyring planted beside the downloads, or with a
# package changed, it fails, and no OK is printed.
verify=$(grep -xE 'gpg .* && gpgv .* && sha256sum -c --ignore-missing SHA256SUMS' README.md) ||
  die "README.md shows no check of a download"
mkdir -p "$scratch/reader"
ln -s "$PWD" "$scratch/reader/bitdemo"
# readme_verifies FOLDER: the README's check passes in a copy of the
# release as FOLDER holds it.
readme_verifies() {
  rm -rf "$scratch/downloads"
  cp -R "$1" "$scratch/downloads"
  (cd "$scratch/downloads" && HOME=$scratch/reader && eval "$verify") >"$scratch/verify.log" 2>&1
}
# unsigned_fails FOLDER WHAT: the README's check fails there, at the
# signature, before any checksum is taken.
unsigned_fails() {
  ! readme_verifies "$1" || die "the README's check accepts $2"
  ! grep -w OK "$scratch/verify.log" || die "the README's check prints OK for $2"
}
readme_verifies "$scratch/release" || { cat "$scratch/verify.log"; die "the README's check fails on the release"; }
(cd "$scratch/downloads" && HOME=$scratch/reader && eval "$verify") </dev/null >/dev/null 2>&1 ||
  die "the README's check fails when it is run a second time"
cp -R "$scratch/release" "$scratch/tampered"
# Every digit of the first line moved on by one: a change whatever it held.
sed -i '1y/0123456789abcdef/123456789abcdef0/' "$scratch/tampered/SHA256SUMS"
mkdir -m 0700 "$scratch/impostor"
GNUPGHOME=$scratch/impostor gpg --batch --quiet --passphrase '' --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
GNUPGHOME=$scratch/impostor gpg --batch --yes --armor --detach-sign --output "$scratch/tampered/SHA256SUMS.asc" \
  "$scratch/tampered/SHA256SUMS"
unsigned_fails "$scratch/tampered" "SHA256SUMS signed by an impostor of the same name"
GNUPGHOME=$scratch/impostor gpg --batch --export >"$scratch/tampered/release-keys.gpg"
unsigned_fails "$scratch/tampered" "an impostor's signature with its keyring planted beside the downloads"
rm "$scratch/tampered/release-keys.gpg"
cp "$scratch/release/SHA256SUMS" "$scratch/release/SHA256SUMS.asc" "$scratch/tampered/"
printf 'x' >>"$scratch/tampered/bitdemo-$version.tar.gz"
! readme_verifies "$scratch/tampered" || die "the README's check accepts a changed package"
echo "the README's check passes, twice, and fails with an impostor's signature or keyring, or a changed package"
mkdir "$scratch/zip"
unzip -q "$scratch"/release/bitdemo-*-win32.zip -d "$scratch/zip"
exe=$(echo "$scratch"/zip/*/bitdemo.exe)
osslsigncode verify -CAfile "$scratch/authenticode/cert.pem" -in "$exe" >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log"; die "osslsigncode does not verify bitdemo.exe's signature"; }
printf 'x' | dd of="$exe" bs=1 seek=1024 conv=notrunc status=none
if osslsigncode verify -CAfile "$scratch/authenticode/cert.pem" -in "$exe" >/dev/null 2>&1; then
  die "osslsigncode accepts a changed bitdemo.exe"
fi
echo "bitdemo.exe's Authenticode signature verifies, and a changed byte fails it"
node "$ci_tools/cyclonedx/validate.mjs" "$scratch"/release/bitdemo-*.cdx.json
for deb in "$scratch"/release/*.deb; do
  if ! findings=$(lintian --pedantic --fail-on error,warning,pedantic --info "$deb" 2>&1); then
    echo "$findings"
    die "lintian --pedantic finds something in $deb"
  fi
  echo "lintian --pedantic: nothing in $(basename "$deb")"
done

# The release again, elsewhere, by another user.
# Nothing is removed while anything is still mounted under it.
mounts=()
elsewhere=''
unmount() {
  local mount home
  for home in "$GNUPGHOME" "$scratch/impostor"; do
    [ ! -d "$home" ] || gpgconf --homedir "$home" --kill all 2>/dev/null || true
  done
  for mount in "${mounts[@]}"; do
    fusermount -u "$mount" 2>/dev/null || umount "$mount" 2>/dev/null || true
  done
  [ -z "${systems:-}" ] || rm -rf "$systems"
  for mount in "$scratch" ${elsewhere:+"$elsewhere"}; do
    if grep -qF " $mount" /proc/self/mountinfo; then
      echo "ci: $job: something is still mounted under $mount: left in place" >&2
    else
      rm -rf --one-file-system "$mount"
    fi
  done
}
trap unmount EXIT
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  elsewhere=$(mktemp -d /dev/shm/bitdemo-ci.XXXXXX)
  mounts+=("$elsewhere/mnt")
else
  elsewhere=$scratch/tmpfs
  mkdir "$elsewhere"
  mount -t tmpfs tmpfs "$elsewhere"
  mounts+=("$elsewhere/mnt" "$elsewhere")
fi
chmod 0755 "$elsewhere"
mkdir "$elsewhere/lower" "$elsewhere/mnt"
chown nobody:nogroup "$elsewhere/lower" "$elsewhere/mnt"
if disorderfs --shuffle-dirents=yes --multi-user=yes "$elsewhere/lower" "$elsewhere/mnt" >/dev/null 2>&1; then
  echo "disorderfs shuffles every directory listing"
else
  echo "disorderfs cannot mount here (no FUSE): building on tmpfs alone"
fi
top=$elsewhere/mnt
mkdir -p "$top/with blank" "$top/tmp" "$top/home" "$top/anyone"
clone="$top/with blank/bitdemo"
git clone -q . "$clone"
# What the commit does not hold: a file git does not track.  (A tracked
# file changed, even behind assume-unchanged, is refused: the refusals
# table of the build-system job shows it.)
echo 'message(FATAL_ERROR "an untracked file was read")' >"$clone/cmake/untracked.cmake"
# A replace ref that puts a commit with another program in this one's
# place, which git would otherwise follow everywhere.
git -C "$clone" checkout -q -b replacement
sed -i 's/0x31A1/0x31A2/' "$clone/src/bitdemo.cpp"
git -C "$clone" -c user.name=ci -c user.email=ci@example.org commit -q -m "Another program" -- src/bitdemo.cpp
git -C "$clone" checkout -q -
git -C "$clone" replace HEAD replacement
git -C "$clone" show HEAD:src/bitdemo.cpp | grep -q 0x31A2 || die "the replace ref does not take the commit's place"
# A git configuration that converts line ends and filters every file.
cat >"$top/home/.gitconfig" <<GITCONFIG
[core]
  autocrlf = true
  attributesFile = $top/home/attributes
[filter "taint"]
  smudge = sed 's/^/# tainted /'
GITCONFIG
echo '* filter=taint' >"$top/home/attributes"
# Dotfiles that jq and groff would read from HOME: a jq definition that
# rewrites every substitution in the bill of materials, and groff's
# man.local, which would put text into the zip's MANUAL.txt.
# shellcheck disable=SC2016  # jq's own variables
echo 'def sub($a; $b): "tampered";' >"$top/home/.jq"
echo 'Tampered text.' >"$top/home/man.local"
# A folder first on PATH that anyone can write, with a cp and a cmake
# planted in it, and an empty element, which is the working folder.
chmod 0777 "$top/anyone"
printf '#!/bin/sh\necho planted >&2\nexit 1\n' >"$top/anyone/cp"
cp "$top/anyone/cp" "$top/anyone/cmake"
chmod 0755 "$top/anyone/cp" "$top/anyone/cmake"
cp -R "$scratch/authenticode" "$top/"
chown -R nobody:nogroup "$top/with blank" "$top/tmp" "$top/home" "$top/authenticode"
# nobody's box takes subordinate ids of nobody's own, which .ci/run
# gives.  The system, which may lie where nobody cannot go (a clone in a
# private folder), is given in a folder nobody may read, linked, or copied
# where a link cannot be made.
systems=$(mktemp -d /var/tmp/bitdemo-ci-system.XXXXXX)
chmod 0755 "$systems"
ln "$system" "$systems/" 2>/dev/null || cp "$system" "$systems/"
elsewhere_system=$systems/${system##*/}
# faketime preloads itself into what it runs, and setarch linux32 makes
# uname(1) say i686; neither may change a byte.
# shellcheck disable=SC2016  # expanded by the inner shell
runuser -u nobody -- env -i PATH="$top/anyone::/usr/local/bin:/usr/bin:/bin" HOME="$top/home" TMPDIR="$top/tmp" \
  BITDEMO_RELEASE_ENVIRONMENT=clean \
  TZ=Asia/Tokyo LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 DEBFULLNAME="$DEBFULLNAME" DEBEMAIL="$DEBEMAIL" \
  setarch linux32 faketime '+532 days' \
  bash -c '[ "$(uname -m)" = i686 ] && umask 077 && cd "$1" && shift && tools/release.sh "$@"' - \
  "$top/with blank/bitdemo" --authenticode "$top/authenticode/cert.pem" "$top/authenticode/key.pem" \
  --system "$elsewhere_system" "$top/with blank/release"
rm "$scratch/release/SHA256SUMS.asc"
diff <(cd "$scratch/release" && ls) <(cd "$top/with blank/release" && ls) || die "the two releases hold different files"
for file in "$scratch"/release/*; do
  cmp "$file" "$top/with blank/release/${file##*/}"
done
echo "the two releases are the same, byte for byte"
# CONTRIBUTING.md's comparison of a rebuild with a published release finds
# no difference between the two.
compare=$(grep -x 'diff <(.*published/SHA256SUMS) <(.*rebuild/SHA256SUMS)' CONTRIBUTING.md) ||
  die "CONTRIBUTING.md shows no comparison of a rebuild with a published release"
mkdir "$scratch/compare"
ln -s "$scratch/release" "$scratch/compare/published"
ln -s "$top/with blank/release" "$scratch/compare/rebuild"
(cd "$scratch/compare" && eval "$compare") || die "CONTRIBUTING.md's comparison finds a difference: $compare"
echo "CONTRIBUTING.md's comparison finds none either"
rm -rf "${top:?}/with blank" "${top:?}/tmp" "${top:?}/home" "${top:?}/anyone" "${top:?}/authenticode"

# On a full disk the release fails, and leaves neither its folder nor a
# part of one.
full=$scratch/full
mkdir "$full"
mount -t tmpfs -o size=256k,mode=0755 tmpfs "$full"
mounts+=("$full")
if tools/release.sh "$full/release" >"$scratch/full.log" 2>&1; then
  die "the release was made on a disk too small for it"
fi
tail -n 2 "$scratch/full.log"
left=$(find "$full" -mindepth 1 | paste -sd ' ')
[ -z "$left" ] || die "the failed release left $left"
echo "on a full disk the release fails and leaves nothing"
# So it does where TMPDIR is full, with a message, before the box.
full_tmp=$scratch/full-tmp
mkdir -m 0700 "$full_tmp"
mount -t tmpfs -o size=256k,mode=0700 tmpfs "$full_tmp"
mounts+=("$full_tmp")
if TMPDIR=$full_tmp tools/release.sh "$scratch/release-full-tmp" >"$scratch/full-tmp.log" 2>&1; then
  die "the release was made in a TMPDIR too small for it"
fi
grep -q '^release.sh: cannot export the commit into TMPDIR .*: No space left on device$' "$scratch/full-tmp.log" ||
  { cat "$scratch/full-tmp.log"; die "the release did not say that TMPDIR is full"; }
left=$(find "$full_tmp" -mindepth 1 | paste -sd ' ')
[ -z "$left" ] || die "the failed release left $left"
[ ! -e "$scratch/release-full-tmp" ] || die "the failed release made its folder"
echo "in a full TMPDIR the release says so and leaves nothing"

# Interrupted while wine runs the Windows tests, by a Ctrl-C (INT to the
# whole process group) or by TERM or QUIT to the release alone, it stops within
# seconds, ends every process it started and leaves nothing behind.
for signal in INT TERM QUIT; do
  tmp=$scratch/interrupted-$signal
  mkdir -m 0700 "$tmp"
  # A job started with & ignores SIGINT, which a shell cannot then trap;
  # a terminal's foreground job does not.
  TMPDIR=$tmp setsid env --default-signal=INT tools/release.sh "$scratch/release-$signal" >"$tmp.log" 2>&1 &
  release=$!
  for _ in $(seq 600); do
    grep -q '^=== .*: build and test' "$tmp.log" && pgrep -f wine >/dev/null && break
    kill -0 "$release" 2>/dev/null || { cat "$tmp.log"; die "the release ended before the Windows tests"; }
    sleep 1
  done
  sleep 1
  target=$release
  [ "$signal" != INT ] || target=-$release
  kill "-$signal" -- "$target"
  start=$SECONDS
  status=0
  wait "$release" || status=$?
  [ "$status" -ne 0 ] || { cat "$tmp.log"; die "the release went on to succeed after SIG$signal"; }
  [ $((SECONDS - start)) -le 15 ] || die "the release took $((SECONDS - start)) s to stop after SIG$signal"
  sleep 1
  # By its folder or its environment (the wine server keeps only the
  # latter: WINEPREFIX).
  left=$(for process in /proc/[0-9]*; do
    if [[ $(readlink "$process/cwd" 2>/dev/null) == "$tmp"* ]] || grep -qsF -- "$tmp" "$process/environ"; then
      echo "${process#/proc/}"
    fi
  done)
  [ -z "$left" ] || die "after SIG$signal, these processes run on in its folder: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
  [ -z "$(ls -A "$tmp")" ] || die "after SIG$signal, the release left $(ls -A "$tmp")"
  [ ! -e "$scratch/release-$signal" ] || die "after SIG$signal, the release made its folder"
  echo "SIG$signal in the Windows tests: stopped in $((SECONDS - start)) s, nothing left running or behind"
done

# The source tarball, outside any git repository.
mkdir "$scratch/unpacked"
tar -xzf "$scratch"/release/bitdemo-[0-9]*[0-9].tar.gz -C "$scratch/unpacked"
cd "$scratch"/unpacked/bitdemo-*
! git rev-parse --git-dir >/dev/null 2>&1 || die "$PWD is inside a git repository"
documented "$readme_run"
documented "$readme_test"
has_cases build

# No device was touched: gpg removes an output it fails to write.
[ -c /dev/null ] || die "/dev/null is no longer a device"
