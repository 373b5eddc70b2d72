#!/usr/bin/env bash
# Fuzz smoke run: builds the libFuzzer targets (fuzz/build.sh) and runs each one for a
# bounded time from its seed corpus (fuzz/corpus/<target>/). Any crash, sanitizer report,
# leak, timeout or property violation fails the target; its input is kept in
# build/fuzz/artifacts/. FUZZ_SECONDS sets the time per target (default 20); the targets
# run side by side, one per processor.
# For long runs: bash fuzz/run_long.sh TARGET SECONDS.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${FUZZ_SECONDS:-20}
build=${SITESEARCH_FUZZ_BUILD:-$root/build/fuzz}
artifacts=$build/artifacts

passed=0
failed=0
if ! SITESEARCH_FUZZ_BUILD=$build bash fuzz/build.sh; then
  echo "FAIL: building the fuzz targets"
  echo "0 passed, 1 failed"
  exit 1
fi
mkdir -p "$artifacts"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# fuzz_one TARGET: one bounded run; prints "ok: ..." or "FAIL: ..." with the report.
fuzz_one() {
  local target=$1 log status runs crashes
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/tmp" "$scratch/$target/artifacts"
  log=$scratch/$target/log
  # New inputs go to the scratch corpus; the committed seeds stay as they are. The
  # targets keep their scratch files below TMPDIR, removed with the scratch folder.
  (cd "$scratch/$target" && TMPDIR=$scratch/$target/tmp \
     "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$scratch/$target/artifacts/" \
       "$scratch/$target/corpus" "$root/fuzz/corpus/$target") >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  crashes=$(ls "$scratch/$target/artifacts" | wc -l)
  if [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ]; then
    echo "ok: fuzz_$target, ${runs:-?} executions in ${seconds}s"
  else
    echo "FAIL: fuzz_$target (exit $status, $crashes crash inputs kept in $artifacts)"
    grep -E -m1 -A12 'ERROR|property violated|SUMMARY' "$log" | sed 's/^/    /'
    cp "$scratch/$target/artifacts/"* "$artifacts/" 2>/dev/null
  fi
}

# One target per processor at a time; each gets its full time.
targets=(request matcher driver utf8 page visible_text text_matcher)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  fuzz_one "$target" >"$scratch/$target.report" &
done
wait
for target in "${targets[@]}"; do
  cat "$scratch/$target.report"
  if grep -q '^ok: ' "$scratch/$target.report"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
