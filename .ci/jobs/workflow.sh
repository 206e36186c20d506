#!/usr/bin/env bash
# usage: workflow.sh PRESET | workflow.sh linux-musl-ARCH
# One target: its workflow preset (or, for an architecture of the table,
# the linux-musl preset with BITDEMO_ARCH) configures it afresh, builds it
# and runs its tests, in the French locale, which the suite must not notice, with
# an empty HOME that it must leave empty; then no case may have been
# skipped for want of a tool.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 1 ] || die "usage: workflow.sh PRESET"
preset=$1

mkdir "$scratch/home"
build=build-$preset
# in_environment COMMAND...: COMMAND in the French locale, with an empty HOME.
in_environment() {
  env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$scratch/home" \
    LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 "$@"
}
case $preset in
  linux-musl-*)
    # Another architecture of the table: the linux-musl preset, with it.
    in_environment cmake --preset linux-musl --fresh -B "$build" -DBITDEMO_ARCH="${preset#linux-musl-}"
    in_environment cmake --build "$build"
    in_environment ctest --test-dir "$build" --output-on-failure -j 4 --no-tests=error
    ;;
  *) in_environment cmake --workflow --preset "$preset" --fresh ;;
esac
left=$(cd "$scratch/home" && find . -mindepth 1 | sort | paste -sd ' ')
[ -z "$left" ] || die "the build or its tests wrote into HOME: $left"
if [ -f "$build/CTestTestfile.cmake" ]; then
  all_tools_present "$build"
fi
