#!/usr/bin/env bash
# Makes every package of a release of the commit checked out here, in DIR:
# tools/release.py does it all, building in a box that nothing of the
# caller's or of another user's can reach.  This starts it with these
# variables and no other, and PATH the system's own folders, so that no
# option variable of a tool, nothing preloaded and no tool planted on the
# caller's PATH can change what is built or packed.  The caller's
# terminal, if any, is kept for gpg-agent alone, which may ask there for a
# key's passphrase.
#
# usage: DEBFULLNAME=NAME DEBEMAIL=ADDRESS tools/release.sh [--sign KEYID]
#          [--authenticode CERT KEY] DIR
set -euo pipefail
kept=()
for name in HOME TMPDIR DEBEMAIL DEBFULLNAME SOURCE_DATE_EPOCH GNUPGHOME GPG_TTY TERM; do
  [ -z "${!name+set}" ] || kept+=("$name=${!name}")
done
if [ -z "${GPG_TTY+set}" ] && [ -t 0 ]; then
  kept+=("GPG_TTY=$(tty)")
fi
exec /usr/bin/env -i PATH=/usr/bin:/bin "${kept[@]}" python3 -I "$(dirname "$0")/release.py" make "$@"
