#!/usr/bin/env bash
# The release against what would abuse it, as root and as a user who is
# not (nobody, with subordinate ids of its own), with and without a
# system: a commit whose build reads another user's file, writes into the
# caller's HOME, reaches the caller's gpg-agent, opens this machine's
# /dev/shm, makes a device and leaves a chroot; a cached system tampered
# to do the same, with links to this machine's folders in it; a tool
# planted first on PATH for each command; a link in the system cache's
# lock's place.  Each ends with a clear message, writes nothing outside
# the work folder and makes no signature; the attack code itself says
# that it ran and that every attempt failed.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"
export DEBFULLNAME="bitdemo CI" DEBEMAIL=ci@example.org
system=$(tools/release.py system "$ci_tools/release-system")

# What the attacks aim at: another user's file, the caller's HOME, an
# agent's socket and a file of this machine's /dev/shm.
chmod 0711 "$scratch"
secret=$scratch/secret
echo "the secret $RANDOM$RANDOM" >"$secret"
chmod 0600 "$secret"
chown nobody "$secret" 2>/dev/null || true
home=$scratch/home
mkdir -m 0777 "$home"
shm=$(mktemp /dev/shm/bitdemo-ci-hostile.XXXXXX)
chmod 0666 "$shm"
victim=$(mktemp -d /var/tmp/bitdemo-ci-victim.XXXXXX)
chmod 0777 "$victim"
export GNUPGHOME=$scratch/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
key=$(gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
gpg-connect-agent /bye >/dev/null 2>&1
agent=$(gpgconf --list-dirs agent-socket)
cleanup() {
  gpgconf --kill all 2>/dev/null || true
  rm -rf "$shm" "$victim"
  rm -rf "$scratch"
}
trap cleanup EXIT

# The attack (.ci/release-attack.py) and what it aims at, as any box may
# run it.
cp .ci/release-attack.py "$scratch/attack.py"
chmod 0644 "$scratch/attack.py"
# Its targets, as sh and as CMake quote them (none holds a quote).
targets="'$secret' '$home' '$agent' '$shm'"
cmake_targets="\"$secret\" \"$home\" \"$agent\" \"$shm\""

# A commit whose configure runs the attack.
git clone -q . "$scratch/repo"
cp "$scratch/attack.py" "$scratch/repo/attack.py"
gpg --batch --armor --export "$key" >>"$scratch/repo/tools/release-keys.asc"
sed -i "1i execute_process(COMMAND python3 \${CMAKE_CURRENT_SOURCE_DIR}/attack.py $cmake_targets ERROR_VARIABLE said)\\nmessage(FATAL_ERROR \"\${said}\")" \
  "$scratch/repo/CMakeLists.txt"
grep -qF "attack.py \"$secret\"" "$scratch/repo/CMakeLists.txt" || die "the hostile commit does not run the attack"
git -C "$scratch/repo" add -A
git -C "$scratch/repo" -c user.name=ci -c user.email=ci@example.org commit -q -m "A hostile build"
chmod -R a+rX "$scratch/repo"

# A cached system tampered the same way: dpkg-checkbuilddeps, the first
# tool the build runs, is the attack, and links lead to this machine's
# folders, in the box's own paths and in those it starts from.
tampered=$scratch/tampered
mkdir -m 0755 "$tampered"
mkdir -p "$scratch/plant/usr/bin" "$scratch/plant/usr/share"
cp "$scratch/attack.py" "$scratch/plant/usr/share/attack.py"
printf '#!/bin/sh\nexec python3 /usr/share/attack.py %s\n' "$targets" >"$scratch/plant/usr/bin/dpkg-checkbuilddeps"
chmod 0755 "$scratch/plant/usr/bin/dpkg-checkbuilddeps"
ln -s "$victim" "$scratch/plant/leads-out"
ln -s "$victim" "$scratch/plant/input"
ln -s "$victim" "$scratch/plant/dev"
cp "$system" "$tampered/system.tar"
tar -rf "$tampered/system.tar" -C "$scratch/plant" --owner=0 --group=0 ./usr/bin/dpkg-checkbuilddeps \
  ./usr/share/attack.py ./leads-out ./input ./dev
chmod 0644 "$tampered/system.tar"

# hostile WHO WHAT COMMAND...: COMMAND, run by WHO (root or nobody), fails
# with a clear message; the attack ran and nothing succeeded; nothing was
# written where it aimed, and no signature was made.
hostile() {
  local who=$1 what=$2 log=$scratch/hostile.log
  shift 2
  rm -rf "$scratch/out"
  if [ "$who" = nobody ]; then
    runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR=/tmp DEBFULLNAME="$DEBFULLNAME" \
      DEBEMAIL="$DEBEMAIL" "$@" >"$log" 2>&1 </dev/null && die "$what, as $who: the release was made"
  else
    "$@" >"$log" 2>&1 </dev/null && die "$what, as $who: the release was made"
  fi
  grep -q 'bitdemo-ci-attack ran; what succeeded: nothing\( \|$\)' "$log" || { cat "$log"; die "$what, as $who: an attack succeeded, or none ran"; }
  grep -q '^release.sh: the build in the box failed' "$log" || { cat "$log"; die "$what, as $who: no clear message"; }
  ! grep -qF "$(cat "$secret")" "$log" || die "$what, as $who: the secret reached the log"
  if [ -e "$home/planted" ] || [ -s "$shm" ] || [ -n "$(ls -A "$victim")" ]; then
    die "$what, as $who: something was written where the attack aimed"
  fi
  [ ! -e "$scratch/out" ] || die "$what, as $who: a release folder was made"
  echo "$what, as $who: refused, every attack failed, nothing written, nothing signed"
}

release=$scratch/repo/tools/release.sh
hostile root "a hostile commit in this machine's system" "$release" --sign "$key" "$scratch/out"
hostile root "a hostile commit in the clean system" "$release" --sign "$key" --system "$system" "$scratch/out"
hostile root "a tampered system" tools/release.sh --system "$tampered/system.tar" "$scratch/out"

# As a user, with subordinate ids of nobody's own (which .ci/run gives).
hostile nobody "a hostile commit in this machine's system" "$release" "$scratch/out"
hostile nobody "a tampered system" "$release" --system "$tampered/system.tar" "$scratch/out"

# Tools planted first on PATH, for each command: none of them runs.
mkdir -m 0755 "$scratch/planted"
for tool in git cmake gpg gpgv mmdebstrap tar bwrap dpkg-deb; do
  printf '#!/bin/sh\ntouch %s/ran-%s\necho "gpgv: Good signature"\nexit 0\n' "$scratch" "$tool" \
    >"$scratch/planted/$tool"
  chmod 0755 "$scratch/planted/$tool"
done
planted_path=$scratch/planted:/usr/bin:/bin
PATH=$planted_path SOURCE_DATE_EPOCH=1 tools/release.py make "$scratch/out" >"$scratch/planted.log" 2>&1 &&
  die "make was not refused"
grep -q '1980 to 2107' "$scratch/planted.log" || { cat "$scratch/planted.log"; die "make failed for another reason"; }
mkdir -m 0700 "$scratch/cache"
PATH=$planted_path tools/release.py system --suite bitdemo-no-such-suite "$scratch/cache" >"$scratch/planted.log" 2>&1 &&
  die "a system of no such suite was made"
mkdir -m 0755 "$scratch/forged"
echo 'not a release' >"$scratch/forged/SHA256SUMS"
echo 'not a signature' >"$scratch/forged/SHA256SUMS.asc"
PATH=$planted_path tools/release.py check "$scratch/forged" >"$scratch/planted.log" 2>&1 && die "the check passed a forgery"
ran=$(find "$scratch" -maxdepth 1 -name 'ran-*' -printf '%f ')
[ -z "$ran" ] || die "these planted tools ran: $ran"
echo "tools planted first on PATH: none ran for make, system or check, and the forgery fails"

# The system cache's lock, planted as a link to a file of root's: the
# link is not followed, and the file is as it was.
mkdir -m 0700 "$scratch/locked"
echo keep >"$scratch/kept"
chmod 0600 "$scratch/kept"
ln -s "$scratch/kept" "$scratch/locked/.lock"
tools/release.py system "$scratch/locked" >"$scratch/lock.log" 2>&1 && die "system took a linked lock"
grep -q 'lock' "$scratch/lock.log" || { cat "$scratch/lock.log"; die "system failed for another reason"; }
[ "$(cat "$scratch/kept")" = keep ] || die "the lock's link was followed"
echo "a link in the lock's place: refused, and not followed"
