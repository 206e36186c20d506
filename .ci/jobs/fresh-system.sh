#!/usr/bin/env bash
# The README's promise, on fresh minimal Debian 12 and 13 systems: with
# only the packages its build section names, installed without
# recommends, an ordinary user runs its two commands word for word in the
# source as `git archive` gives it.  The program must print its 79 bytes,
# and every case must pass or be skipped with a reason CTest's summary
# shows.
#
# Each system is bootstrapped by mmdebstrap from the Debian mirror that
# this machine's apt uses, and kept, as a tarball, under build-ci-tools/.
# It runs in a mount namespace of its own, with a /dev of its own (a tmpfs
# with a few devices and its own devpts), never the host's; every mount
# dies with that namespace, and nothing is removed until no mount is left
# under the system's folder.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

suites=(bookworm trixie)
builder=1000

# shellcheck disable=SC2016  # apt's own format
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' \
  'Created-By: Packages' | sort -u | head -n 1)
[ -n "$mirror" ] || die "apt is configured with no Debian mirror to bootstrap from"
# The packages the README's build section installs, on the line it shows.
packages=$(sed -n 's/^sudo apt-get install \([a-z0-9+. -]*\)$/\1/p' README.md)
[ -n "$packages" ] || die "README.md shows no 'sudo apt-get install' line"
echo "the README's packages: $packages; the mirror: $mirror"

# Every process of a system runs under one unshare, whose namespaces end
# with it: an interrupt ends it, then the cleanup finds no mount left.
child=''
cleanup() {
  local status=$?
  if [ -n "$child" ]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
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

# bootstrap SUITE: sets tarball to a fresh SUITE with the README's
# packages, bootstrapped anew whenever the mirror or the packages change.
# mmdebstrap's own mounts are made in a namespace of their own too, and its
# temporary folder is under the scratch folder.
bootstrap() {
  local suite=$1 cache=$ci_tools/fresh-system key
  tarball=$cache/$suite.tar
  key="$suite $mirror $packages"
  [ "$(cat "$cache/$suite.key" 2>/dev/null)" != "$key" ] || return 0
  mkdir -p "$cache"
  rm -f "$tarball" "$cache/$suite.key"
  echo "bootstrapping $suite"
  # shellcheck disable=SC2086  # the package list, one word a package
  TMPDIR=$scratch unshare --mount --propagation private --pid --fork --kill-child -- \
    mmdebstrap --quiet --mode=root --format=tar --variant=apt --aptopt='APT::Install-Recommends "false"' \
    --include="$(echo $packages | tr ' ' ,)" "$suite" "$tarball.part" "$mirror" \
    </dev/null >"$scratch/mmdebstrap-$suite.log" 2>&1 &
  child=$!
  if ! wait "$child"; then
    child=''
    cat "$scratch/mmdebstrap-$suite.log" >&2
    rm -f "$tarball.part"
    die "cannot bootstrap $suite from $mirror: is the mirror reachable?"
  fi
  child=''
  mv "$tarball.part" "$tarball"
  echo "$key" >"$cache/$suite.key"
}

# inside ROOT LOG COMMAND: COMMAND run by bash in ROOT, as the user
# $builder in its home's bitdemo/, with what a login would give it; all
# that it prints goes to LOG.
inside() {
  local root=$1 log=$2 command=$3
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --mount --propagation private --pid --fork --kill-child -- bash -euc '
    root=$1 builder=$2 command=$3
    mount -t tmpfs -o mode=0755,nosuid,size=1m tmpfs "$root/dev"
    for device in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
      IFS=: read -r name major minor <<<"$device"
      mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
    exec chroot --userspec="$builder:$builder" --groups="$builder" "$root" \
      env -i HOME=/home/builder USER=builder LOGNAME=builder SHELL=/bin/bash \
      PATH=/usr/local/bin:/usr/bin:/bin bash -c "cd ~/bitdemo && $command"
  ' - "$root" "$builder" "$command" </dev/null >"$log" 2>&1 &
  child=$!
  wait "$child" || { local status=$?; child=''; return "$status"; }
  child=''
}

for line in "$readme_run" "$readme_test"; do
  grep -qxF -- "$line" README.md || die "this command is no longer in README.md: $line"
done
expected=$scratch/expected
printf '%b' "$(<tests/expected-output)" >"$expected"
for suite in "${suites[@]}"; do
  bootstrap "$suite"
  root=$scratch/$suite
  mkdir "$root"
  tar -xpf "$tarball" -C "$root" --numeric-owner --exclude='./dev/*'
  echo "builder:x:$builder:$builder::/home/builder:/bin/bash" >>"$root/etc/passwd"
  echo "builder:x:$builder:" >>"$root/etc/group"
  mkdir -p "$root/home/builder/bitdemo"
  git archive HEAD | tar -xf - -C "$root/home/builder/bitdemo"
  chown -R "$builder:$builder" "$root/home/builder"
  # shellcheck disable=SC2016  # dpkg-query's format
  versions=$(chroot "$root" dpkg-query -W -f='${Package} ${Version}, ' g++ cmake)
  echo "$suite: ${versions%, }"

  inside "$root" "$scratch/$suite-run.log" "$readme_run" ||
    { cat "$scratch/$suite-run.log"; die "$suite: $readme_run"; }
  inside "$root" "$scratch/$suite-output" "build/bitdemo" || die "$suite: build/bitdemo fails"
  cmp "$expected" "$scratch/$suite-output" || die "$suite: build/bitdemo does not print the 79 bytes"
  start=$SECONDS
  inside "$root" "$scratch/$suite-test.log" "$readme_test" ||
    { cat "$scratch/$suite-test.log"; die "$suite: $readme_test"; }
  echo "$suite: the README's test command passed in $((SECONDS - start)) s"

  # Each case that did not run is a skip that says why, as a label the
  # summary lists.
  inside "$root" "$scratch/$suite-tests.json" "ctest --test-dir build --show-only=json-v1" ||
    die "$suite: ctest cannot list the cases"
  summary=$(sed -n '/^Label Time Summary:/,/^$/p' "$scratch/$suite-test.log")
  mapfile -t skipped < <(sed -n 's/^[[:blank:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$scratch/$suite-test.log")
  for name in "${skipped[@]}"; do
    reason=$(jq -r --arg name "$name" '.tests[] | select(.name == $name) | .properties[] |
      select(.name == "LABELS") | .value[] | select(startswith("skipped: "))' "$scratch/$suite-tests.json")
    [ -n "$reason" ] || die "$suite: $name was skipped with no reason"
    grep -qF -- "$reason" <<<"$summary" || die "$suite: the summary does not show why $name was skipped"
    echo "$suite: $name: $reason"
  done
  grep -q '^100% tests passed' "$scratch/$suite-test.log" || die "$suite: not every case passed"
done
