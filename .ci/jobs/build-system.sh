#!/usr/bin/env bash
# The checks of the build itself, as CTest cases labelled build-system: a
# parent project, no POSIX shell, Ninja Multi-Config, a path with blanks,
# the musl toolchain with a user's flags, the release's refusals.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

cmake -S . -B "$scratch/build" -G Ninja -DBITDEMO_WARNINGS_AS_ERRORS=ON
cmake --build "$scratch/build"
ctest --test-dir "$scratch/build" -L '^build-system$' --output-on-failure -j 4
all_tools_present "$scratch/build"
