#!/usr/bin/env bash
# usage: workflow.sh PRESET
# One target: its workflow preset configures it afresh, builds it and runs
# its tests, in the French locale, which the suite must not notice; then
# no case may have been skipped for want of a tool.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 1 ] || die "usage: workflow.sh PRESET"
preset=$1

LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 cmake --workflow --preset "$preset" --fresh
build=build-$preset
if [ -f "$build/CTestTestfile.cmake" ]; then
  all_tools_present "$build"
fi
