#!/usr/bin/env bash
# usage: workflow.sh PRESET
# One target: its workflow preset configures it afresh, builds it and runs
# its tests, in the French locale, which the suite must not notice, with
# an empty HOME that it must leave empty; then no case may have been
# skipped for want of a tool.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 1 ] || die "usage: workflow.sh PRESET"
preset=$1

mkdir "$scratch/home"
env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$scratch/home" \
  LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 cmake --workflow --preset "$preset" --fresh
left=$(cd "$scratch/home" && find . -mindepth 1 | sort | paste -sd ' ')
[ -z "$left" ] || die "the build or its tests wrote into HOME: $left"
build=build-$preset
if [ -f "$build/CTestTestfile.cmake" ]; then
  all_tools_present "$build"
fi
