#!/usr/bin/env bash
# The README's promise, on fresh minimal Debian 12 and 13 systems, in the
# two states a newcomer meets: a desktop, whose user may use sudo and whose
# package lists are there, and a container, whose user is root, with no
# sudo and no package lists.  Then CONTRIBUTING.md's, to a contributor and
# to a maintainer, each a desktop's user with a clone.  In each, the README's own install line for
# that user installs what the build needs, and its two commands, word for
# word, build and test the source as `git archive` gives it: the program
# prints its 79 bytes, and every case passes or is skipped with a reason
# CTest's summary shows.  In each, the README's check of a download
# passes with what the README says that user installs, and fails, with
# no OK, when the signature does.
#
# Each system is bootstrapped by mmdebstrap from the Debian mirror that
# this machine's apt uses, with the suite's updates and security updates
# (from the security mirror apt uses, if it has one) as Debian's
# installer sets them, and kept, as a tarball with its digest, under
# build-ci-tools/; a tarball whose digest is not the one recorded is made
# anew.  Every system runs as root of a user namespace of its own, whose
# ids are no user's here (tools/release/userns.py), with mount and PID
# namespaces of its own and a /dev of its own: nothing of it runs as root
# of this machine, and every mount dies with it.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

suites=(bookworm trixie)
states=(desktop container contributor maintainer)
# The first of the ids of each system, on this machine: a range that no
# user and no range of /etc/subuid or /etc/subgid holds, large enough for
# the maintainer's own subordinate range, 100000 to 165535, which the
# release's box takes (adduser gives every new user such a range).
ids=196608
read -r first_id first_gid < <(tools/release.py ids "$ids")

# shellcheck disable=SC2016  # apt's own format
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' \
  'Created-By: Packages' | sort -u | head -n 1)
[ -n "$mirror" ] || die "apt is configured with no Debian mirror to bootstrap from"
# shellcheck disable=SC2016  # apt's own format
security=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian-Security' \
  'Created-By: Packages' | sort -u | head -n 1)

# readme_line PATTERN: the one line of README.md that PATTERN (an extended
# regular expression) matches whole.
readme_line() {
  local found
  found=$(grep -xE -- "$1" README.md) || die "README.md shows no line like: $1"
  [ "$(wc -l <<<"$found")" = 1 ] || die "README.md shows more than one line like: $1"
  echo "$found"
}
sudo_install=$(readme_line 'sudo apt-get update && sudo apt-get install cmake [a-z0-9+. -]+')
root_install=$(readme_line 'apt-get update && apt-get install cmake [a-z0-9+. -]+')
gpg_install=$(readme_line 'sudo apt-get update && sudo apt-get install gpg gpgv')
root_gpg_install=$(readme_line 'apt-get update && apt-get install gpg gpgv')
verify=$(readme_line 'gpg .* && gpgv .* && sha256sum -c --ignore-missing SHA256SUMS')
maintainer_install='sudo .ci/install-deps maintainer'
grep -qF -- "\`$maintainer_install\`" CONTRIBUTING.md || die "CONTRIBUTING.md no longer shows: $maintainer_install"
for line in "$readme_run" "$readme_test"; do
  grep -qxF -- "$line" README.md || die "this command is no longer in README.md: $line"
done
echo "the mirror: $mirror${security:+, and for security updates: $security}"

# Every system runs under one process, whose namespaces end with it: an
# interrupt ends them all, then the cleanup finds no mount left.
children=()
cleanup() {
  local status=$?
  [ ${#children[@]} -eq 0 ] || kill -TERM "${children[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  if grep -qF " $scratch/" /proc/self/mountinfo; then
    echo "ci: $job: something is still mounted under $scratch: left in place" >&2
    exit 1
  fi
  rm -rf --one-file-system "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# bootstrap SUITE: a fresh minimal SUITE, as a tarball whose digest is
# recorded beside it, made anew whenever the mirrors change or the digest
# does not match.  mmdebstrap's own mounts are made in a namespace of their
# own too, and its temporary folder is under the scratch folder.
bootstrap() {
  local suite=$1 cache=$ci_tools/fresh-system tarball key
  tarball=$cache/$suite.tar
  key="$suite $mirror $security"
  sources=("deb $mirror $suite main" "deb $mirror $suite-updates main")
  [ -z "$security" ] || sources+=("deb $security $suite-security main")
  if [ -f "$tarball" ] && [ "$(cat "$cache/$suite.key" 2>/dev/null)" = "$key $(sha256sum <"$tarball" | cut -d' ' -f1)" ]; then
    return 0
  fi
  mkdir -p "$cache"
  rm -f "$tarball" "$cache/$suite.key"
  echo "bootstrapping $suite"
  if ! TMPDIR=$scratch unshare --mount --propagation private --pid --fork --kill-child -- \
    mmdebstrap --quiet --mode=root --format=tar --variant=apt --aptopt='APT::Install-Recommends "false"' \
    "$suite" "$tarball.part" "${sources[@]}" </dev/null >"$scratch/mmdebstrap-$suite.log" 2>&1; then
    cat "$scratch/mmdebstrap-$suite.log" >&2
    rm -f "$tarball.part"
    die "cannot bootstrap $suite from $mirror: is the mirror reachable?"
  fi
  chmod 0644 "$tarball.part"
  mv "$tarball.part" "$tarball"
  echo "$key $(sha256sum <"$tarball" | cut -d' ' -f1)" >"$cache/$suite.key"
}

# What a system takes from here: the source, as `git archive` gives it,
# and, for the check of a download, a folder of downloads whose checksums
# a throwaway key signed, and that key's public part.
shared=$scratch/shared
mkdir -p "$shared/downloads"
git archive --format=tar HEAD >"$shared/source.tar"
git clone -q --no-local . "$shared/clone"
# The commands of CONTRIBUTING.md's quick start and of its presets' first
# block, in order, as the contributing job takes them.
listing=$(python3 -I .ci/docblocks.py CONTRIBUTING.md 'Quick start' sh &&
  python3 -I .ci/docblocks.py CONTRIBUTING.md 'Presets and targets' sh 1)
mapfile -t contributing <<<"$listing"
export GNUPGHOME=$scratch/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
gpg --batch --armor --export >"$shared/release-keys.asc"
echo 'a package' >"$shared/downloads/bitdemo-1.0.0.tar.gz"
(cd "$shared/downloads" && sha256sum -- * >SHA256SUMS)
gpg --batch --armor --detach-sign --output "$shared/downloads/SHA256SUMS.asc" "$shared/downloads/SHA256SUMS"
gpgconf --kill all
# The same, with the signature of a key the keyring does not hold.
cp -R "$shared/downloads" "$shared/impostor"
echo 'a trojan' >"$shared/impostor/bitdemo-1.0.0.tar.gz"
(cd "$shared/impostor" && sha256sum -- bitdemo-1.0.0.tar.gz >SHA256SUMS)
mkdir -m 0700 "$scratch/impostor-gnupg"
GNUPGHOME=$scratch/impostor-gnupg gpg --batch --quiet --passphrase '' \
  --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
GNUPGHOME=$scratch/impostor-gnupg gpg --batch --armor --yes --detach-sign \
  --output "$shared/impostor/SHA256SUMS.asc" "$shared/impostor/SHA256SUMS"
# A keyring planted beside them, which the check must not read.
GNUPGHOME=$scratch/impostor-gnupg gpg --batch --export >"$shared/impostor/release-keys.gpg"
GNUPGHOME=$scratch/impostor-gnupg gpgconf --kill all
# The systems' root is a user of no rights here: it may pass through the
# scratch folder and read what is shared, and nothing else of it.
chmod 0711 "$scratch"
chmod -R a+rX "$shared"

# The system's side: as its root, unpack it, give it a /dev, /proc and the
# network's names, add the user, and run each step as that user, each
# step's output in a log of its own under $box.  A step's failure stops it.
# shellcheck disable=SC2016  # expanded by the system's shell
system_script='
set -euo pipefail
box=$1 shared=$2 state=$3
shift 3
root=$box/root
mkdir "$root"
# A mount of its own, so that it can become the root below.
mount --bind "$root" "$root"
tar -xpf - -C "$root" --numeric-owner --exclude="./dev/*"
mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
for device in null zero full random urandom tty; do
  touch "$root/dev/$device"
  mount --bind "/dev/$device" "$root/dev/$device"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "127.0.1.1 $(uname -n)" >>"$root/etc/hosts"
# The certificate authorities this network adds to the usual ones, as a
# machine on it is given them: ca-certificates takes them in when it is
# installed.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
in_system() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# mount and umount, which every Debian system but a bootstrap of the
# essential packages alone has, a container image included: below, the
# system umounts the folders of this machine with them.
in_system apt-get update -q >"$box/setup.log" 2>&1
in_system apt-get install -q -y mount >>"$box/setup.log" 2>&1
if [ "$state" != container ]; then
  # A desktop: a user who may use sudo, and package lists; a contributor
  # and a maintainer have git too, and a clone, and a maintainer the
  # subordinate ids adduser would give.
  # Not by useradd, which Debian 13 leaves out of a minimal system.
  echo "builder:x:1000:1000::/home/builder:/bin/bash" >>"$root/etc/passwd"
  echo "builder:*:20000:0:99999:7:::" >>"$root/etc/shadow"
  echo "builder:x:1000:" >>"$root/etc/group"
  mkdir "$root/home/builder"
  in_system apt-get install -q -y sudo >>"$box/setup.log" 2>&1
  case $state in contributor | maintainer) in_system apt-get install -q -y git >>"$box/setup.log" 2>&1 ;; esac
  if [ "$state" = maintainer ]; then
    echo "builder:100000:65536" >>"$root/etc/subuid"
    echo "builder:100000:65536" >>"$root/etc/subgid"
  fi
  echo "builder ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/builder"
  home=/home/builder user=builder
else
  # A container: root, no sudo, no package lists.
  rm -rf "$root"/var/lib/apt/lists/*
  home=/root user=root
fi
if [ "$state" = contributor ] || [ "$state" = maintainer ]; then
  cp -R "$shared/clone" "$root$home/bitdemo"
else
  mkdir "$root$home/bitdemo"
  tar -xf "$shared/source.tar" -C "$root$home/bitdemo"
fi
cp -R "$shared/downloads" "$shared/impostor" "$shared/release-keys.asc" "$root$home/"
mkdir -p "$root$home/bitdemo/tools"
in_system chown -R "$user:$user" "$home"
# Each step is NAME and COMMAND, run in ~/bitdemo, its standard input a
# "y" for the question apt-get asks (the standard input of all this is the
# tarball of the system).
# The steps run in the system as the root of their mount namespace, not in
# a chroot, in which the kernel lets no one make a user namespace (as the
# box of a release does); the folder of the logs comes along, and the
# folders of this machine are gone.
mkdir -p "$root/run/ci-box" "$root/run/ci-host"
mount --bind "$box" "$root/run/ci-box"
cd "$root"
pivot_root . run/ci-host
umount -l /run/ci-host
rmdir /run/ci-host
box=/run/ci-box
while [ $# -gt 0 ]; do
  name=$1 command=$2
  shift 2
  echo "+ $command" >"$box/$name.log"
  if ! echo y | chroot --userspec="$user:$user" / env -i HOME="$home" USER="$user" LOGNAME="$user" \
    SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin bash -c "cd ~/bitdemo && $command" \
    >>"$box/$name.log" 2>&1; then
    echo "$name" >"$box/failed"
    exit 1
  fi
done
'

# as_box COMMAND...: COMMAND as the systems' root, whose files under
# $scratch are its own: what a system wrote is read with its rights, never
# root's here, so that a link it put in a file's place leads nowhere it
# could not read itself.
as_box() {
  python3 -I tools/release/userns.py --size "$ids" "$first_id" "$first_gid" "$@"
}

# system SUITE STATE: bootstraps nothing, runs everything in the system of
# SUITE in STATE, and checks what it left.
system() {
  local suite=$1 state=$2 box=$scratch/$1-$2 install gpg steps name versions
  mkdir -m 0700 "$box"
  chown "$first_id:$first_gid" "$box"
  install=$root_install gpg=$root_gpg_install
  [ "$state" = container ] || install=$sudo_install gpg=$gpg_install
  if [ "$state" = contributor ]; then
    # CONTRIBUTING.md's quick start, "before sending a change" and the
    # released program's build, word for word, in a clone; then nothing
    # in the clone is another user's.
    steps=()
    for index in "${!contributing[@]}"; do
      steps+=("contributing-$index" "${contributing[$index]}")
    done
    # shellcheck disable=SC2016  # expanded in the system
    steps+=(owner 'test -z "$(find . ! -user "$USER" -print -quit)"')
  elif [ "$state" = maintainer ]; then
    # CONTRIBUTING.md's install line for a release, then its release
    # lines and rebuild, in a system of this suite.
    # shellcheck disable=SC2016  # expanded in the system
    steps=(install "$maintainer_install" release 'bash .ci/maintainer-steps.sh'
      owner 'test -z "$(find . ! -user "$USER" -print -quit)"')
  else
    steps=(install "$install" run "$readme_run" output 'build/bitdemo >../output' test "$readme_test"
      list 'ctest --test-dir build --show-only=json-v1 >../tests.json')
  fi
  # The README's check, with its install line for this user: with the
  # clone's key file as the release keys, it passes in the downloads'
  # folder, twice; in the impostor's, it fails before sha256sum runs.
  [ "$state" = contributor ] || [ "$state" = maintainer ] || steps+=(gpg "$gpg"
    keys 'cp ~/release-keys.asc tools/release-keys.asc'
    verify "cd ~/downloads && $verify && $verify"
    impostor "cd ~/impostor && ! ($verify) >../impostor.out 2>&1 && ! grep -w OK ../impostor.out")
  as_box unshare --mount --propagation private --pid --fork --kill-child -- \
    bash -c "$system_script" - "$box" "$shared" "$state" "${steps[@]}" \
    <"$ci_tools/fresh-system/$suite.tar" >"$box/system.log" 2>&1 || {
    name=$(as_box cat "$box/failed" 2>/dev/null || echo system)
    as_box cat "$box/system.log" "$box/setup.log" "$box/$name.log" 2>/dev/null || true
    die "$suite, $state: the step '$name' failed"
  }
  if [ "$state" = contributor ]; then
    echo "$suite, $state: CONTRIBUTING.md's ${#contributing[@]} commands pass as written, and the clone is the user's"
    return 0
  fi
  if [ "$state" = maintainer ]; then
    as_box grep '^maintainer: ' "$box/release.log" | sed "s/^maintainer: /$suite, $state: /"
    echo "$suite, $state: CONTRIBUTING.md's install line, release lines and rebuild pass as written"
    return 0
  fi
  home=$box/root/home/builder
  [ "$state" = desktop ] || home=$box/root/root
  # shellcheck disable=SC2016  # dpkg-query's format
  versions=$(as_box dpkg-query --admindir="$box/root/var/lib/dpkg" -W -f='${Package} ${Version}, ' g++ cmake)
  echo "$suite, $state: ${versions%, }"
  as_box cat "$home/output" | cmp "$expected" - || die "$suite, $state: build/bitdemo does not print the 79 bytes"
  # Every case passed, or is a skip that says why, as a label the summary
  # lists.
  as_box cat "$box/test.log" >"$box.test.log"
  as_box cat "$home/tests.json" >"$box.tests.json"
  python3 -I .ci/skips.py "$box.test.log" "$box.tests.json" | sed "s/^/$suite, $state: /" ||
    die "$suite, $state: the README's test command did not pass, each case run or skipped for a reason shown"
  echo "$suite, $state: the README's check of a download passes, twice, and fails an impostor's signature"
}

expected=$scratch/expected
printf '%b' "$(<tests/expected-output)" >"$expected"
for suite in "${suites[@]}"; do
  bootstrap "$suite"
done
# The systems at once, each one's report whole once it ends.
for suite in "${suites[@]}"; do
  for state in "${states[@]}"; do
    system "$suite" "$state" >"$scratch/$suite-$state.report" 2>&1 &
    children+=($!)
  done
done
failed=0
index=0
for suite in "${suites[@]}"; do
  for state in "${states[@]}"; do
    status=0
    wait "${children[$index]}" || status=$?
    cat "$scratch/$suite-$state.report"
    [ "$status" = 0 ] || failed=1
    index=$((index + 1))
  done
done
children=()
[ "$failed" = 0 ] || die "a fresh system failed"
