#!/usr/bin/env bash
# The maintainer who is not root, in a clean Debian 13 system: as nobody,
# with subordinate ids of its own (as adduser gives every user) and a key
# protected by a passphrase that gpg-agent was given with no terminal,
# CONTRIBUTING.md's three release lines, with `--suite trixie`, make the
# system (mmdebstrap's unshare mode), the release in it and its check.
# Then the commit, SOURCE_DATE_EPOCH and maintainer that its record names
# make the same bytes again, in the same system.  Its bytes may differ
# from Debian 12's release.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

release_lines=$(sed -n '/^## Making a release$/,/^## /p' CONTRIBUTING.md | awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on')
[ "$(wc -l <<<"$release_lines")" = 3 ] || die "CONTRIBUTING.md's release block is not its three lines"
preset_lines=$(sed -n '/^## Making a release$/,/^## /p' CONTRIBUTING.md | awk '/^```text$/ { on = 1; next } on && /^```$/ { exit } on')
grep -q 'gpg-preset-passphrase --preset KEYGRIP$' <<<"$preset_lines" ||
  die "CONTRIBUTING.md shows no way to give the agent a passphrase with no terminal"

# nobody's home, and its clone with its key added as a maintainer adds
# one; its subordinate ids are .ci/run's to give.
chmod 0711 "$scratch"
home=$scratch/home
mkdir -m 0700 "$home" "$home/.gnupg"
git clone -q . "$home/bitdemo"
chown -R nobody:nogroup "$home"
as_nobody() {
  runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME="$home" "$@"
}
as_nobody gpg --batch --quiet --pinentry-mode loopback --passphrase 'ci passphrase' \
  --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
key=$(as_nobody gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
grip=$(as_nobody gpg --batch --with-colons --with-keygrip --list-secret-keys "$key" | awk -F: '$1 == "grp" { print $10; exit }')
# shellcheck disable=SC2016  # expanded by nobody's shell
as_nobody bash -c 'cd ~/bitdemo && gpg --armor --export "$1" >>tools/release-keys.asc &&
  git -c user.name=ci -c user.email=ci@example.org commit -qam "A release key"' - "$key"
cleanup() {
  as_nobody gpgconf --kill all 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The passphrase, as CONTRIBUTING.md gives it with no terminal.
preset=${preset_lines//KEYGRIP/$grip}
as_nobody bash -c "$preset" <<<'ci passphrase'
# CONTRIBUTING.md's lines, with this suite, name, address and key.
lines=${release_lines//tools\/release.py system /tools\/release.py system --suite trixie }
lines=${lines//\"Your Name\"/\"bitdemo CI\"}
lines=${lines//you@example.org/ci@example.org}
lines=${lines//KEYID/$key}
echo "$lines"
as_nobody bash -c "set -e; cd ~/bitdemo; $lines" </dev/null
echo "as nobody, CONTRIBUTING.md's release lines make the system, the release in it and its check"

# What the record says it was made from, and nothing else, makes it again.
# What nobody made is read as nobody, never as root here.
record=$(as_nobody bash -c 'cat ~/bitdemo/release/bitdemo-*.buildinfo')
commit=$(sed -n 's/^X-Source-Commit: //p' <<<"$record")
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' <<<"$record")
# shellcheck disable=SC2016  # expanded by nobody's shell
maintainer=$(as_nobody bash -c 'dpkg-deb --field ~/bitdemo/release/bitdemo_*_"$1".deb Maintainer' - \
  "$(dpkg --print-architecture)")
[ "$commit" = "$(as_nobody git -C "$home/bitdemo" rev-parse HEAD)" ] || die "the record names the commit '$commit'"
[ -n "$epoch" ] || die "the record names no SOURCE_DATE_EPOCH"
# shellcheck disable=SC2016  # expanded by nobody's shell
as_nobody bash -c 'cd ~/bitdemo && system=$(tools/release.py system --suite trixie ~/.cache/bitdemo) &&
  SOURCE_DATE_EPOCH=$1 DEBEMAIL=$2 tools/release.sh --system "$system" again' - "$epoch" "$maintainer" </dev/null
# shellcheck disable=SC2016  # expanded by nobody's shell
as_nobody bash -c 'cd ~/bitdemo && rm release/SHA256SUMS.asc &&
  diff <(cd release && ls) <(cd again && ls) && for file in release/*; do cmp "$file" "again/${file#release/}"; done' ||
  die "the release made again is not the same, byte for byte"
echo "made again from its record, the release is the same, byte for byte"
