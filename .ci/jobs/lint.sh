#!/usr/bin/env bash
# Format and lint: clang-format, shellcheck, .editorconfig (by eclint),
# pyflakes and mypy over the Python, CI's own unit tests, and no trailing
# blank in a CMake, shell or C++ file: the man page's source alone keeps
# its escaped ones.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

mapfile -t cpp < <(git ls-files '*.cpp')
clang-format --dry-run --Werror "${cpp[@]}"
mapfile -t shell < <(git ls-files '*.sh' .ci/run .ci/install-deps)
shellcheck -x "${shell[@]}"
mapfile -t python < <(git ls-files '*.py')
pyflakes3 "${python[@]}"
# The release's package, as its modules import one another, and each
# script by itself; every function's body is checked, annotated or not.
mypy --check-untyped-defs --no-error-summary tools/release/
(cd tools && mypy --check-untyped-defs --no-error-summary release.py)
MYPYPATH=tools mypy --check-untyped-defs --no-error-summary tests/test_release.py
# CI's own readers of the docs and of ctest's output, and their tests.
(cd .ci && mypy --check-untyped-defs --no-error-summary docblocks.py skips.py test_docblocks.py test_skips.py)
for test in .ci/test_*.py; do
  python3 -I "$test"
done
# Indentation is clang-format's to judge, which aligns continued lines to
# any column; eclint checks the rest.
mapfile -t text < <(git ls-files)
# eclint's reporter looks a host up as it loads, and where the lookup
# fails before eclint ends, nothing catches the failure: a warning, not a
# crash, as it does not bear on the check.
node --unhandled-rejections=warn "$ci_tools/eclint/node_modules/eclint/bin/eclint.js" check --indent_size 1 "${text[@]}"
mapfile -t build < <(git ls-files '*.cmake' '*CMakeLists.txt' '*.sh' '*.cpp' '*.in' .ci)
if grep -n '[[:blank:]]$' "${build[@]}" | grep -v '^doc/bitdemo\.1\.in:'; then
  die "trailing blanks"
fi
# The targets are cmake/targets.txt's: the README names each, no preset
# spells one out, each row's preset exists, and Build-Depends brings what
# builds each on this machine and runs its tests.
table=cmake/targets.txt
build_depends=$(tools/release.py build-depends)
while IFS='|' read -r name preset build runner; do
  ! grep -q -- "-$name\"" CMakePresets.json || die "CMakePresets.json names $name, which is $table's to name"
  grep -q "\"name\": \"$preset\"" CMakePresets.json || die "$table gives $name the preset $preset, which does not exist"
  grep -q -e "\`$name\`" -e "-${name}[./]" README.md || die "$name, in $table, is not in README.md"
  [ "$name" = "$(dpkg --print-architecture)" ] && continue
  for package in $build $runner; do
    grep -qxF -- "$package" <<<"$build_depends" || die "tools/debian/control's Build-Depends lacks $package, which builds $name"
  done
done < <(cmake -P cmake/Targets.cmake name preset build_packages runner_packages)
echo "lint: clean"
