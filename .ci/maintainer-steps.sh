#!/usr/bin/env bash
# CONTRIBUTING.md's maintainer, who is not root, as whoever runs this in a
# clone of their own: a release key protected by a passphrase, added to
# tools/release-keys.asc in a commit and given to gpg-agent with no
# terminal, each as CONTRIBUTING.md shows; then its three release lines,
# and the rebuild of that release from its record alone as "To rebuild a
# published release" says, ending in its comparison.  Every line taken
# from CONTRIBUTING.md runs as it stands there, with this name, address,
# key and keygrip in its placeholders' places.
# usage: .ci/maintainer-steps.sh [--suite SUITE]
#   SUITE: the system's suite, given to `tools/release.py system` (this
#   machine's release unless given)
set -euo pipefail
cd "$(dirname "$0")/.."
die() {
  echo "maintainer: FAILED: $*" >&2
  exit 1
}
suite=()
if [ "${1:-}" = --suite ] && [ $# = 2 ]; then
  suite=(--suite "$2")
elif [ $# != 0 ]; then
  echo 'usage: .ci/maintainer-steps.sh [--suite SUITE]' >&2
  exit 2
fi
[ "$(id -u)" != 0 ] || die "this is the maintainer who is not root"

# block KIND N: the Nth ```KIND block of CONTRIBUTING.md's release section.
block() {
  python3 -I .ci/docblocks.py CONTRIBUTING.md 'Making a release' "$1" "$2"
}
release_lines=$(block sh 1)
[ "$(wc -l <<<"$release_lines")" = 3 ] || die "CONTRIBUTING.md's release block is not its three lines"
preset_lines=$(block text 1)
grep -q 'gpg-preset-passphrase --preset KEYGRIP$' <<<"$preset_lines" ||
  die "CONTRIBUTING.md shows no way to give the agent a passphrase with no terminal"
add_key=$(block sh 2)
[ "$add_key" = 'gpg --armor --export KEYID >>tools/release-keys.asc' ] ||
  die "CONTRIBUTING.md shows no way to add a release key: $add_key"
compare=$(block sh 3)
grep -q '^diff .*published/SHA256SUMS.*rebuild/SHA256SUMS)$' <<<"$compare" ||
  die "CONTRIBUTING.md shows no comparison of a rebuild with the published release"

# The key, and the passphrase given to the agent with no terminal.
gpg --batch --quiet --pinentry-mode loopback --passphrase 'ci passphrase' \
  --quick-gen-key 'bitdemo CI <ci@example.org>' ed25519 sign never
key=$(gpg --batch --with-colons --list-keys ci@example.org | awk -F: '$1 == "fpr" { print $10; exit }')
grip=$(gpg --batch --with-colons --with-keygrip --list-secret-keys "$key" | awk -F: '$1 == "grp" { print $10; exit }')
trap 'gpgconf --kill all 2>/dev/null || true' EXIT
bash -c "set -e; ${add_key//KEYID/$key}"
git -c user.name='bitdemo CI' -c user.email=ci@example.org commit -qm "Add a release key" tools/release-keys.asc
bash -c "set -e; ${preset_lines//KEYGRIP/$grip}" <<<'ci passphrase'

lines=$release_lines
[ ${#suite[@]} = 0 ] || lines=${lines//tools\/release.py system /tools\/release.py system ${suite[*]} }
lines=${lines//\"Your Name\"/\"bitdemo CI\"}
lines=${lines//you@example.org/ci@example.org}
lines=${lines//KEYID/$key}
echo "$lines"
bash -c "set -e; $lines" </dev/null
echo "maintainer: CONTRIBUTING.md's release lines make the system, the release in it and its check"

# The rebuild, from what the record names: its commit checked out, its
# SOURCE_DATE_EPOCH, the .debs' Maintainer and a system of the suite,
# beside the release, now "published".
mv release published
record=$(cat published/bitdemo-*.buildinfo)
commit=$(sed -n 's/^X-Source-Commit: //p' <<<"$record")
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' <<<"$record")
maintainer=$(dpkg-deb --field published/bitdemo_*_"$(dpkg --print-architecture)".deb Maintainer)
[ -n "$commit" ] || die "the record names no commit"
[ -n "$epoch" ] || die "the record names no SOURCE_DATE_EPOCH"
git checkout -q "$commit"
system=$(tools/release.py system "${suite[@]}" ~/.cache/bitdemo)
SOURCE_DATE_EPOCH=$epoch DEBEMAIL=$maintainer tools/release.sh --system "$system" rebuild </dev/null
tools/release.py check --unsigned --system "$system" rebuild </dev/null
echo "+ $compare"
bash -c "$compare"
# With no Authenticode key, the zip, the bill and the record are the same too.
rm published/SHA256SUMS.asc
diff <(cd published && ls) <(cd rebuild && ls) || die "the rebuild holds other files than the release"
for file in published/*; do
  cmp "$file" "rebuild/${file#published/}" || die "the rebuild's ${file#published/} is not the release's"
done
echo "maintainer: made again from its record, the release is the same, byte for byte"
