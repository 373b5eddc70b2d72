#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the release and the sanitizer
# configurations, runs the unit and process tests in both, then every integration suite
# in tests/integration/ against the release binary.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
suite_start=$SECONDS
step_start=$SECONDS
timings=()
# Records how long the step since the last call took, for the summary at the end.
step_done() {
  timings+=("$(printf '%5ds  %s' $((SECONDS - step_start)) "$1")")
  step_start=$SECONDS
}

bash tests/install_deps.sh
step_done "install_deps"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"
step_done "release build + ctest"

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSITESEARCH_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"
step_done "asan build + ctest"

export SITESEARCH_BIN="$PWD/build/release/sitesearch"
export SITESEARCH_SOURCE_DIR="$PWD"
passed=0
failed=0
for suite in tests/integration/*.sh; do
  [ -e "$suite" ] || continue
  echo "=== integration: $suite"
  if bash "$suite"; then
    echo "=== passed: $suite"
    passed=$((passed + 1))
  else
    echo "=== FAILED: $suite"
    failed=$((failed + 1))
  fi
  step_done "$suite"
done
echo "time per step:"
printf '  %s\n' "${timings[@]}"
echo "total: $((SECONDS - suite_start))s"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
