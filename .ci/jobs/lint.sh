#!/usr/bin/env bash
# Format and lint: clang-format, shellcheck, .editorconfig (by eclint),
# and no trailing blank in a CMake, shell or C++ file: the man page's
# source alone keeps its escaped ones.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

mapfile -t cpp < <(git ls-files '*.cpp')
clang-format --dry-run --Werror "${cpp[@]}"
mapfile -t shell < <(git ls-files '*.sh' .ci/run .ci/install-deps)
shellcheck -x "${shell[@]}"
# Indentation is clang-format's to judge, which aligns continued lines to
# any column; eclint checks the rest.
mapfile -t text < <(git ls-files)
node "$ci_tools/eclint/bin/eclint.js" check --indent_size 1 "${text[@]}"
mapfile -t build < <(git ls-files '*.cmake' '*CMakeLists.txt' '*.sh' '*.cpp' '*.in' .ci)
if grep -n '[[:blank:]]$' "${build[@]}" | grep -v '^doc/bitdemo\.1\.in:'; then
  die "trailing blanks"
fi
echo "lint: clean"
