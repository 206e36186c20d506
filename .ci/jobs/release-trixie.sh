#!/usr/bin/env bash
# The release in a clean Debian 13 system, as `release.py system --suite
# trixie` makes it on this Debian 12 machine: it passes the check against
# that system, and, made again from its own record (the commit, the
# SOURCE_DATE_EPOCH and the maintainer it names) in the same system, it
# gives the same bytes.  Its bytes may differ from Debian 12's release.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

system=$(tools/release.py system --suite trixie "$ci_tools/release-system")
DEBFULLNAME="bitdemo CI" DEBEMAIL=ci@example.org tools/release.sh --system "$system" "$scratch/first"
tools/release.py check --unsigned --system "$system" "$scratch/first"
# What the record says it was made from, and nothing else, makes it again.
record=$(echo "$scratch"/first/bitdemo-*.buildinfo)
commit=$(sed -n 's/^X-Source-Commit: //p' "$record")
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$record")
maintainer=$(dpkg-deb --field "$scratch"/first/bitdemo_*_"$(dpkg --print-architecture)".deb Maintainer)
[ "$commit" = "$(git rev-parse HEAD)" ] || die "the record names the commit '$commit'"
[ -n "$epoch" ] || die "the record names no SOURCE_DATE_EPOCH"
env -u DEBFULLNAME SOURCE_DATE_EPOCH="$epoch" DEBEMAIL="$maintainer" \
  tools/release.sh --system "$system" "$scratch/second"
diff <(cd "$scratch/first" && ls) <(cd "$scratch/second" && ls) || die "the two releases hold different files"
for file in "$scratch"/first/*; do
  cmp "$file" "$scratch/second/${file##*/}"
done
echo "the release in Debian 13's system passes its check, and its record makes it again, byte for byte"
