#!/usr/bin/env bash
# A long fuzzing run of one target:
#   bash fuzz/run_long.sh TARGET SECONDS [JOBS]
# TARGET is request, matcher, driver, utf8 or page. The corpus grows in build/fuzz/corpus/TARGET/
# (kept between runs, seeded from fuzz/corpus/TARGET/); crash inputs land in
# build/fuzz/artifacts/. With JOBS > 1, that many fuzzing processes share the corpus.
# Turn every crash into a regression test in tests/regression_test.cc.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=${1:?usage: fuzz/run_long.sh TARGET SECONDS [JOBS]}
seconds=${2:?usage: fuzz/run_long.sh TARGET SECONDS [JOBS]}
jobs=${3:-1}
build=${SITESEARCH_FUZZ_BUILD:-$root/build/fuzz}
[ -d "fuzz/corpus/$target" ] || { echo "no such target: $target" >&2; exit 2; }

SITESEARCH_FUZZ_BUILD=$build bash fuzz/build.sh
corpus=$build/corpus/$target
artifacts=$build/artifacts
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-fuzz-long.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$corpus" "$artifacts"
cd "$scratch"
extra=()
[ "$jobs" -gt 1 ] && extra=(-jobs="$jobs" -workers="$jobs")
TMPDIR=$scratch "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
  "$corpus" "$root/fuzz/corpus/$target"
