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
node "$ci_tools/eclint/node_modules/eclint/bin/eclint.js" check --indent_size 1 "${text[@]}"
mapfile -t build < <(git ls-files '*.cmake' '*CMakeLists.txt' '*.sh' '*.cpp' '*.in' .ci)
if grep -n '[[:blank:]]$' "${build[@]}" | grep -v '^doc/bitdemo\.1\.in:'; then
  die "trailing blanks"
fi
# The list of Linux architectures is the toolchain's table, which the
# README names each of, and which no preset spells out.
table=cmake/toolchains/linux-musl-architectures.txt
while read -r arch; do
  ! grep -q "linux-musl-$arch" CMakePresets.json ||
    die "CMakePresets.json names $arch, which is $table's to name"
  grep -q "\`$arch\`" README.md || die "$arch, in $table, is not in README.md"
done < <(cmake -P cmake/Architectures.cmake name)
echo "lint: clean"
