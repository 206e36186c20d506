#!/usr/bin/env bash
# The checks of the build itself, each in a copy of the source of its own:
# how bitdemo configures, builds and installs inside a parent project,
# without a POSIX shell, with a multi-config generator, in a path with a
# blank, with a user's own flags on the musl toolchain, and what the
# release refuses.  Each prints what it found, exits 0 when it holds and 1
# when not.  OUTER_BUILD is the build tree whose cases these are: a copy
# may skip a case only for a reason it gives too, so that a tool missing
# here is not counted against the copy.
# usage: check-build-system.sh CHECK SOURCE_DIR WORK_DIR CMAKE CTEST OUTER_BUILD
#   CHECK: parent, parent-install, tests-off, no-shell, multi-config,
#          blank-path, musl-flags, release-refusals
set -euo pipefail
[ $# -eq 6 ] ||
  { echo 'usage: check-build-system.sh CHECK SOURCE_DIR WORK_DIR CMAKE CTEST OUTER_BUILD' >&2; exit 2; }
check=$1 source=$2 work=$3 cmake=$4 ctest=$5 outer=$6
export LC_ALL=C

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

# copy DIR: the source as a contributor has it (a git work tree's tracked
# and untracked files, or an unpacked tarball) into DIR, without build trees.
copy() {
  mkdir -p "$1"
  if git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      (cd "$source" && tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    tar --exclude=./build --exclude='./build-*' -C "$source" -cf - . | tar -xf - -C "$1"
  fi
}

# tests_in BUILD_DIR: how many tests ctest registers there.
tests_in() {
  "$ctest" --test-dir "$1" -N | sed -n 's/^Total Tests: //p'
}

# ran BUILD_DIR LABEL: the cases labelled LABEL were registered, and none
# was skipped for a reason the outer build does not give.
ran() {
  local json outer_json reasons reason
  json=$("$ctest" --test-dir "$1" --show-only=json-v1 -L "^$2\$")
  grep -q '"name"' <<<"$json" || fail "no $2 case is registered in $1"
  outer_json=$("$ctest" --test-dir "$outer" --show-only=json-v1)
  mapfile -t reasons < <(grep -o '"skipped: [^"]*"' <<<"$json" | sort -u)
  for reason in "${reasons[@]}"; do
    grep -qF -- "$reason" <<<"$outer_json" ||
      fail "the $2 cases in $1 were skipped, $reason, where this build runs them"
  done
}

rm -rf "$work"
mkdir -p "$work"
case $check in
  parent)
    # A parent that adds bitdemo: no build type forced on it, no tests or
    # installed files added, standard C++17, and bitdemo's own modules even
    # where the parent has one of the same name.
    mkdir -p "$work/parent/cmake"
    echo 'message(FATAL_ERROR "the parent'"'"'s StaticLink.cmake was included")' >"$work/parent/cmake/StaticLink.cmake"
    cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent CXX)
list(APPEND CMAKE_MODULE_PATH \${CMAKE_CURRENT_SOURCE_DIR}/cmake)
enable_testing()
add_subdirectory("$source" bitdemo)
add_test(NAME parent-test COMMAND \${CMAKE_COMMAND} -E true)
CMAKE
    "$cmake" -S "$work/parent" -B "$work/build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    "$cmake" --build "$work/build"
    grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/build/CMakeCache.txt" || fail "bitdemo set the parent's build type"
    [ "$(tests_in "$work/build")" = 1 ] || fail "bitdemo added tests to the parent's"
    "$cmake" -DCOMPILE_COMMANDS="$work/build/compile_commands.json" -P "$source/tests/check-language-standard.cmake"
    "$cmake" --install "$work/build" --prefix "$work/prefix" >/dev/null
    [ -z "$(find "$work/prefix" -type f 2>/dev/null)" ] || fail "bitdemo added files to the parent's install"
    echo "the parent keeps its build type, its tests, its install and its modules"
    ;;
  parent-install)
    # A parent that installs its own README and asks for bitdemo's install
    # rules: each README under its own project's name.
    mkdir -p "$work/parent"
    echo "the parent's README" >"$work/parent/README.md"
    cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent CXX)
include(GNUInstallDirs)
install(FILES README.md DESTINATION \${CMAKE_INSTALL_DOCDIR})
set(BITDEMO_INSTALL ON)
add_subdirectory("$source" bitdemo)
CMAKE
    "$cmake" -S "$work/parent" -B "$work/build" >/dev/null
    "$cmake" --build "$work/build"
    "$cmake" --install "$work/build" --prefix "$work/prefix" >/dev/null
    [ "$(cat "$work/prefix/share/doc/parent/README.md")" = "the parent's README" ] ||
      fail "bitdemo's install overwrote the parent's README"
    grep -q '^# bitdemo [0-9]' "$work/prefix/share/doc/bitdemo/README.md" || fail "bitdemo's README is not in share/doc/bitdemo"
    [ -x "$work/prefix/bin/bitdemo" ] || fail "bitdemo's program is missing from the parent's install"
    [ -f "$work/prefix/share/man/man1/bitdemo.1" ] || fail "bitdemo's man page is missing from the parent's install"
    echo "bitdemo installs its files under its own name beside the parent's"
    ;;
  tests-off)
    "$cmake" -S "$source" -B "$work/build" -DBITDEMO_TESTS=OFF >/dev/null
    [ "$(tests_in "$work/build")" = 0 ] || fail "BITDEMO_TESTS=OFF still registers tests"
    echo "BITDEMO_TESTS=OFF registers no test"
    ;;
  no-shell)
    # Hiding the system folders from every find_program hides bash; the
    # compiler and make are named outright.  The CMake-script cases must
    # still run.
    "$cmake" -S "$source" -B "$work/build" -G "Unix Makefiles" -DBITDEMO_WARNINGS_AS_ERRORS=ON \
      -DBITDEMO_BUILD_SYSTEM_TESTS=OFF \
      -DCMAKE_IGNORE_PATH="/usr/local/bin;/usr/bin;/bin;/usr/local/sbin;/usr/sbin;/sbin" \
      -DCMAKE_CXX_COMPILER="$(command -v g++)" -DCMAKE_MAKE_PROGRAM="$(command -v make)" >/dev/null
    grep -qx 'BITDEMO_BASH:FILEPATH=BITDEMO_BASH-NOTFOUND' "$work/build/CMakeCache.txt" ||
      fail "configure found bash although it was hidden"
    "$cmake" --build "$work/build" >/dev/null
    "$ctest" --test-dir "$work/build" -j 4 --output-on-failure
    ran "$work/build" script
    echo "without bash, bitdemo configures, builds and runs its script cases"
    ;;
  multi-config)
    # The README's multi-config steps; a build without --config builds
    # Release.
    copy "$work/src"
    cd "$work/src"
    "$cmake" -S . -B build -G "Ninja Multi-Config" -DBITDEMO_BUILD_SYSTEM_TESTS=OFF >/dev/null
    "$cmake" --build build --config Release >/dev/null
    "$ctest" --test-dir build -C Release -j 4 --output-on-failure
    build/Release/bitdemo >/dev/null
    rm -rf build/Release
    "$cmake" --build build >/dev/null
    [ -x build/Release/bitdemo ] || fail "a plain build did not build Release"
    echo "Ninja Multi-Config builds and tests Release, by name and by default"
    ;;
  blank-path)
    # The README's commands in a folder whose path holds blanks.
    copy "$work/with blank/bit demo"
    cd "$work/with blank/bit demo"
    "$cmake" -S . -B build -DBITDEMO_BUILD_SYSTEM_TESTS=OFF >/dev/null
    "$cmake" --build build >/dev/null
    build/bitdemo >/dev/null
    "$ctest" --test-dir build -j 4 --output-on-failure
    ran build injected
    echo "a path with blanks builds and passes"
    ;;
  musl-flags)
    # In a path with a blank, the musl toolchain: the user's own flags are
    # added to its specs, and the program is still musl's and passes; flags
    # that put glibc's headers first stop configure.
    copy "$work/with blank/src"
    cd "$work/with blank/src"
    toolchain=cmake/toolchains/linux-musl.cmake
    "$cmake" -S . -B build -G Ninja --toolchain "$toolchain" -DBITDEMO_WARNINGS_AS_ERRORS=ON \
      -DBITDEMO_BUILD_SYSTEM_TESTS=OFF -DCMAKE_CXX_FLAGS=-march=x86-64-v2 >/dev/null
    "$cmake" --build build >/dev/null
    grep -q -- '-march=x86-64-v2' build/compile_commands.json || fail "the user's flag was not added"
    "$ctest" --test-dir build -j 4 --output-on-failure
    ran build injected
    if "$cmake" -S . -B glibc -G Ninja --toolchain "$toolchain" \
      -DCMAKE_CXX_FLAGS="-isystem /usr/include/x86_64-linux-gnu -isystem /usr/include" >glibc.log 2>&1; then
      fail "configure accepted a musl build that compiles against glibc"
    fi
    grep -q 'does not build against musl' glibc.log || { cat glibc.log; fail "configure failed for another reason"; }
    # A toolchain whose link no longer asks for the static-pie start file,
    # as one whose rewrite of the specs changes nothing: configure stops.
    sed 's/link=-static-pie$/link=-static/' "$toolchain" >cmake/toolchains/unrelocated.cmake
    ! cmp -s "$toolchain" cmake/toolchains/unrelocated.cmake || fail "the toolchain's link was not changed"
    if "$cmake" -S . -B unrelocated -G Ninja --toolchain cmake/toolchains/unrelocated.cmake >unrelocated.log 2>&1; then
      fail "configure accepted a musl toolchain whose programs are not started by rcrt1.o"
    fi
    tr -s '\n ' '  ' <unrelocated.log | grep -q "not musl's rcrt1.o alone" ||
      { cat unrelocated.log; fail "configure failed for another reason"; }
    echo "the user's flags are added to musl's; glibc's headers, and a link not started by rcrt1.o, are refused"
    ;;
  release-refusals)
    # A commit of this source in a repository of its own, and what the
    # release refuses, each before it builds anything, and each making
    # nothing: the folder it would have made is not there afterwards.
    copy "$work/repo"
    git -C "$work/repo" init -q
    git -C "$work/repo" add -A
    commit() { git -C "$work/repo" -c user.name=bitdemo -c user.email=bitdemo@example.org commit -q "$@"; }
    commit -m release
    export DEBFULLNAME=bitdemo DEBEMAIL=bitdemo@example.org
    release=$work/repo/tools/release.sh
    # refused WHY DIR COMMAND...: COMMAND fails, saying WHY, and leaves DIR
    # as it was: absent, or holding what it held.
    refused() {
      local why=$1 dir=$2 before
      shift 2
      before=$(ls -A "$dir" 2>&1 || true)
      if (cd "$work" && "$@") >"$work/log" 2>&1; then
        fail "the release was made: $*"
      fi
      grep -q -- "$why" "$work/log" || { cat "$work/log"; fail "the release failed, but not for '$why': $*"; }
      [ "$(ls -A "$dir" 2>&1 || true)" = "$before" ] || fail "the refused release changed $dir"
      echo "refused: $(tail -n 1 "$work/log")"
    }
    out=$work/release
    refused DEBEMAIL "$out" env -u DEBEMAIL "$release" "$out"
    # Names that would add fields to the .debs, or split the contact.
    refused 'control character' "$out" env DEBFULLNAME=$'X\nPre-Depends: evil-package' "$release" "$out"
    # U+202E, RIGHT-TO-LEFT OVERRIDE, in UTF-8.
    refused 'control character' "$out" env DEBFULLNAME=$'Reversed \xe2\x80\xae name' "$release" "$out"
    # U+061C, ARABIC LETTER MARK, and U+2028 and U+2029, the line and
    # paragraph separators, in UTF-8.
    for mark in '\xd8\x9c' '\xe2\x80\xa8' '\xe2\x80\xa9'; do
      refused 'control character' "$out" env DEBFULLNAME="$(printf 'Marked %b name' "$mark")" "$release" "$out"
    done
    # shellcheck disable=SC2016  # a substitution variable of dpkg's
    refused "'\\$'" "$out" env DEBFULLNAME='E${Newline}Essential: yes' "$release" "$out"
    refused 'comma' "$out" env DEBFULLNAME='Doe, John' "$release" "$out"
    refused 'one e-mail address' "$out" env DEBEMAIL='a@example.org, b@example.org' "$release" "$out"
    # shellcheck disable=SC2016  # a substitution variable of dpkg's
    refused "'\\$'" "$out" env DEBEMAIL='x${Arch}@example.org' "$release" "$out"
    # A key that is not there, and a --sign that takes the folder's place.
    # gpg's agent needs a short path for its socket: the home is a
    # temporary folder's.
    gnupg=$(mktemp -d)
    trap 'gpgconf --homedir "$gnupg" --kill all 2>/dev/null; rm -rf "$gnupg"' EXIT
    # The agent protects keys with its least work: calibrating the work
    # for this machine takes it seconds.
    echo 's2k-count 65536' >"$gnupg/gpg-agent.conf"
    refused 'no secret key' "$out" env GNUPGHOME="$gnupg" "$release" --sign 0123456789ABCDEF "$out"
    # A key that can sign, but that the commit does not name as a release key.
    GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'Not a release key <x@example.org>' \
      ed25519 sign never
    stranger=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
    refused 'not in tools/release-keys.asc' "$out" env GNUPGHOME="$gnupg" "$release" --sign "$stranger" "$out"
    # A release key in the file, whose signing subkey was made after it
    # was added: users' gpgv would not know the signature's key.
    GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'Subkeyed <subkeyed@example.org>' \
      ed25519 cert never
    subkeyed=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys subkeyed@example.org |
      awk -F: '$1 == "fpr" { print $10; exit }')
    GNUPGHOME=$gnupg gpg --batch --armor --export "$subkeyed" >>"$work/repo/tools/release-keys.asc"
    commit -qam "A release key"
    GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-add-key "$subkeyed" ed25519 sign never
    refused 'signing subkey made since' "$out" env GNUPGHOME="$gnupg" "$release" --sign "$subkeyed" "$out"
    git -C "$work/repo" checkout -q HEAD~ -- tools/release-keys.asc
    commit -qam "No such release key"
    # A key protected by a passphrase, which the agent has not, with no
    # terminal to ask at: refused, saying what to do, with every device
    # as it was (gpg removes an output it fails to write).
    GNUPGHOME=$gnupg gpg --batch --quiet --pinentry-mode loopback --passphrase 'a passphrase' \
      --quick-gen-key 'Guarded <guarded@example.org>' ed25519 sign never
    guarded=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys guarded@example.org |
      awk -F: '$1 == "fpr" { print $10; exit }')
    refused 'Run the release at a terminal' "$out" env GNUPGHOME="$gnupg" setsid "$release" --sign "$guarded" "$out"
    [ -c /dev/null ] || fail "the refused release left /dev/null no device"
    # At a terminal, the agent asks for it, once, before anything is
    # built: here a pinentry that answers as the maintainer would, and
    # counts the questions; the release then goes on to its next refusal,
    # of a key the commit does not name.
    cat >"$gnupg/pinentry" <<PINENTRY
#!/bin/sh
echo 'OK ready'
while read -r command _; do
  case \$command in
    GETPIN) echo asked >>'$gnupg/asked'; printf 'D a passphrase\\nOK\\n' ;;
    BYE) echo OK; exit 0 ;;
    *) echo OK ;;
  esac
done
PINENTRY
    chmod 0755 "$gnupg/pinentry"
    echo "pinentry-program $gnupg/pinentry" >>"$gnupg/gpg-agent.conf"
    gpgconf --homedir "$gnupg" --reload gpg-agent
    refused 'not in tools/release-keys.asc' "$out" env GNUPGHOME="$gnupg" GPG_TTY=/dev/pts/bitdemo TERM=dumb \
      setsid "$release" --sign "$guarded" "$out"
    grep -q 'asks for the passphrase' "$work/log" || fail "the release did not say that the agent asks"
    [ "$(cat "$gnupg/asked" 2>/dev/null)" = asked ] || fail "the agent asked $(wc -l <"$gnupg/asked") times, not once"
    # A retired key in the file of release keys: gpgv would still take its
    # signatures.
    GNUPGHOME=$gnupg gpg --batch --quiet --passphrase '' --quick-gen-key 'Retired <retired@example.org>' \
      ed25519 sign never
    retired=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys retired@example.org |
      awk -F: '$1 == "fpr" { print $10; exit }')
    sed 's/^:-----BEGIN/-----BEGIN/' "$gnupg/openpgp-revocs.d/$retired.rev" |
      GNUPGHOME=$gnupg gpg --batch --quiet --import
    GNUPGHOME=$gnupg gpg --batch --armor --export "$retired" >>"$work/repo/tools/release-keys.asc"
    commit -qam "A revoked key"
    refused 'revoked or expired' "$out" "$release" "$out"
    git -C "$work/repo" checkout -q HEAD~ -- tools/release-keys.asc
    commit -qam "No revoked key"
    refused 'usage' "$work/--sign" "$release" --sign
    refused '1980 to 2107' "$out" env SOURCE_DATE_EPOCH=4354819200 "$release" "$out"
    # Any name a file may have, and a repository whose configuration
    # names commands for git to run as it reads the work tree and as it
    # exports every file: the release exports the commit and goes on to
    # its next refusal, of a key not here, and neither command runs.
    echo 'Notes.' >"$work/repo/\"draft\" notes.md"
    git -C "$work/repo" add -A
    commit -m "A name with quotes"
    git -C "$work/repo" config core.fsmonitor "touch '$work/fsmonitor-ran'"
    git -C "$work/repo" config filter.taint.smudge "touch '$work/filter-ran'; cat"
    echo '* filter=taint' >"$work/repo/.git/info/attributes"
    refused 'no secret key' "$out" env GNUPGHOME="$gnupg" "$release" --sign 0123456789ABCDEF "$out"
    [ ! -e "$work/fsmonitor-ran" ] || fail "the release ran the repository's fsmonitor"
    [ ! -e "$work/filter-ran" ] || fail "the release ran the repository's filter"
    rm "$work/repo/.git/info/attributes"
    git -C "$work/repo" config --unset core.fsmonitor
    git -C "$work/repo" config --unset filter.taint.smudge
    # Folders that others can write: what is put there could be swapped.
    mkdir -m 0777 "$work/open"
    chmod 0777 "$work/open"
    # DIR given relative to the caller's folder is taken from there.
    refused "$work/open, which others can write and is not a sticky folder" "$work/open/release" "$release" open/release
    # A sticky folder that a group may write: the kernel's guard against
    # planted links holds only in one that anyone may write.
    mkdir -m 1775 "$work/group-sticky"
    chmod 1775 "$work/group-sticky"
    refused "$work/group-sticky, which others can write" "$work/group-sticky/release" "$release" \
      "$work/group-sticky/release"
    refused 'TMPDIR' "$out" env TMPDIR="$work/open" "$release" "$out"
    # Folders of the caller's in one of another user's, whose owner could
    # swap them for others mid-build.
    if [ "$(id -u)" = 0 ]; then
      mkdir -m 0755 "$work/others" "$work/others/mine"
      chown nobody "$work/others"
      refused 'TMPDIR.*which belongs to another user' "$out" env TMPDIR="$work/others/mine" "$release" "$out"
      refused 'which belongs to another user' "$work/others/mine/release" "$release" "$work/others/mine/release"
    fi
    mkdir "$out"
    chmod 0777 "$out"
    refused 'can be written by others' "$out" "$release" "$out"
    chmod 0755 "$out"
    ln -s /nonexistent "$out/SHA256SUMS"
    refused 'is not empty' "$out" "$release" "$out"
    rm -r "$out"
    # What the commit must be: every tracked file as committed, plain files
    # alone, and a CHANGELOG.md that Debian's changelog can carry.
    sed -i 's/0x31A1/0x31A2/' "$work/repo/src/bitdemo.cpp"
    refused 'tracked files differ' "$out" "$release" "$out"
    # Even where git is told to take it as unchanged.
    git -C "$work/repo" update-index --assume-unchanged src/bitdemo.cpp
    [ -z "$(git -C "$work/repo" status --porcelain --untracked-files=no)" ] || fail "git still sees the change"
    refused 'tracked files differ' "$out" "$release" "$out"
    git -C "$work/repo" update-index --no-assume-unchanged src/bitdemo.cpp
    git -C "$work/repo" checkout -q -- src/bitdemo.cpp
    ln -s /etc/hostname "$work/repo/LICENSE.link"
    git -C "$work/repo" add LICENSE.link
    commit -m "A link"
    refused 'not a plain file' "$out" "$release" "$out"
    git -C "$work/repo" rm -q LICENSE.link
    commit -m "No link"
    sed -i '/^## [0-9]/a This paragraph has no place in a Debian changelog.' "$work/repo/CHANGELOG.md"
    commit -am "A stray paragraph"
    refused 'CHANGELOG.md:[0-9]*: not a' "$out" "$release" "$out"
    git -C "$work/repo" checkout -q HEAD~ -- CHANGELOG.md
    sed -i $'/^## [0-9]/a - An escape: \e[31mred\e[0m' "$work/repo/CHANGELOG.md"
    commit -am "An escape"
    refused 'control character' "$out" "$release" "$out"
    ;;
  *)
    echo "check-build-system.sh: no such check: $check" >&2
    exit 2
    ;;
esac
rm -rf "$work"
