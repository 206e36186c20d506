#!/usr/bin/env bash
# CI's own check: every job that builds or tests must fail when a build
# fails, and when a test fails.  Each runs twice with a stand-in first on
# PATH: a cmake that fails at --build (and at --workflow, which builds), and
# a ctest that fails.  Each such run must end non-zero.  The runs are made
# in clones of this commit, side by side.  CI_SELF_TEST_JOBS
# names the jobs to try, every one but lint, fresh-system and this one by
# default; the benchmark, which runs no test, is tried with the failing
# build alone.
# shellcheck source=.ci/lib.sh
. "$(dirname "$0")/../lib.sh"

# A name that is no job's is refused, with the list of jobs, before
# anything is installed; the list is there with or without installing.
status=0
.ci/run lnit >"$scratch/unknown.log" 2>&1 || status=$?
if [ "$status" != 2 ] || ! grep -q '^  lint ' "$scratch/unknown.log" || grep -q install-deps "$scratch/unknown.log"; then
  cat "$scratch/unknown.log"
  die ".ci/run lnit: exit status $status, not 2 with the list of jobs"
fi
.ci/run --no-install --list | grep -q '^lint ' || die ".ci/run --no-install --list lists no job"
echo "an unknown job is refused with the list of jobs, before anything is installed"

# With every case gone (tests/CMakeLists.txt returns at once), the jobs
# that test must fail, not pass on no test at all.
git clone -q . "$scratch/no-cases"
sed -i '1i return()' "$scratch/no-cases/tests/CMakeLists.txt"
git -C "$scratch/no-cases" -c user.name=ci -c user.email=ci@example.org commit -qam "No cases"
for name in default readme; do
  if (cd "$scratch/no-cases" && .ci/run --no-install "$name") >"$scratch/no-cases-$name.log" 2>&1; then
    tail -n 20 "$scratch/no-cases-$name.log"
    die "with no case registered, job $name passes"
  fi
  echo "with no case registered, job $name fails: $(grep -m1 -e 'No tests were found' -e 'registers no case' "$scratch/no-cases-$name.log")"
done

# Each job with each fault runs in a clone of its own, which shares this
# tree's tools, so that runs at the same time share no build tree; as many
# run at once as there are processors.
for fault in build test; do
  stubs=$scratch/$fault
  mkdir -p "$stubs"
  # The stand-ins hand everything else to the cmake and ctest that come
  # after them on PATH, so that a job that puts another CMake first (the
  # newest) still meets them.
  cat >"$stubs/cmake" <<STUB
#!/bin/sh
for argument in "\$@"; do
  case \$argument in
    --build) [ "$fault" = build ] && { echo "cmake stand-in: the build fails" >&2; exit 1; } ;;
    --workflow) echo "cmake stand-in: the workflow fails" >&2; exit 1 ;;
  esac
done
PATH=\${PATH#"$stubs:"}
exec cmake "\$@"
STUB
  if [ "$fault" = test ]; then
    printf '#!/bin/sh\necho "ctest stand-in: a test fails" >&2\nexit 8\n' >"$stubs/ctest"
  else
    # shellcheck disable=SC2016  # expanded by the stand-in
    printf '#!/bin/sh\nPATH=${PATH#"%s:"}\nexec ctest "$@"\n' "$stubs" >"$stubs/ctest"
  fi
  chmod +x "$stubs/cmake" "$stubs/ctest"
done

# faulty FAULT NAME: job NAME, in a clone of its own, with FAULT, must fail.
faulty() {
  local fault=$1 name=$2 stubs=$scratch/$1 clone=$scratch/$1-$2
  git clone -q . "$clone"
  ln -s "$ci_tools" "$clone/build-ci-tools"
  if (cd "$clone" && CI_STUBS=$stubs PATH=$stubs:$PATH .ci/run --no-install --serial "$name") \
    >"$clone.log" 2>&1; then
    tail -n 20 "$clone.log"
    echo "ci: $job: FAILED: with a $fault that fails, job $name passes" >&2
    return 1
  fi
  echo "with a failing $fault, job $name fails: $(grep -m1 'stand-in' "$clone.log" || tail -n 1 "$clone.log")"
}
runs=()
for fault in build test; do
  for name in ${CI_SELF_TEST_JOBS:-$(.ci/run --list | awk '{ print $1 }')}; do
    # fresh-system builds and tests with the fresh system's own tools,
    # and the releases of release-hostile and maintainer with the
    # system's folders alone as PATH, which no stand-in on this machine's
    # PATH can reach (release-hostile shows that none runs).
    case $name in lint | self-test | fresh-system | release-hostile | maintainer) continue ;; esac
    # The benchmark builds, and measures, but runs no test.
    [ "$fault/$name" != test/benchmark ] || continue
    runs+=("$fault $name")
  done
done
# Each run's report, and a mark of its own where the job failed as it
# must, which no exit status has to carry through the waiting.
for run in "${runs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  # shellcheck disable=SC2086  # FAULT and NAME
  { faulty $run && touch "$scratch/${run/ /-}.failed-as-it-must"; } >"$scratch/${run/ /-}.report" 2>&1 &
done
wait
failed=0
for run in "${runs[@]}"; do
  cat "$scratch/${run/ /-}.report"
  [ -f "$scratch/${run/ /-}.failed-as-it-must" ] || failed=1
done
[ "$failed" = 0 ] || die "a job passed with a fault"
