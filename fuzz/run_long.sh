#!/usr/bin/env bash
# A long fuzzing run of one target:
#   bash fuzz/run_long.sh TARGET SECONDS [JOBS [LIBFUZZER-FLAG...]]
# TARGET is request, matcher, driver, utf8, page or visible_text. The corpus grows in
# build/fuzz/corpus/TARGET/ (kept between runs, seeded from fuzz/corpus/TARGET/); crash
# inputs land in build/fuzz/artifacts/. With JOBS > 1, that many fuzzing processes share
# the corpus.
# Further flags go to every fuzzing process, e.g. -runs=5000000 to stop each one after
# that many executions (SECONDS still bounds the run).
# Turn every crash into a regression test in the unit tests. The last line gives the
# number of executions (summed over the jobs) and of new crash inputs; the output of
# every job is kept in build/fuzz/logs/TARGET-TIME/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
target=${1:?usage: fuzz/run_long.sh TARGET SECONDS [JOBS]}
seconds=${2:?usage: fuzz/run_long.sh TARGET SECONDS [JOBS]}
jobs=${3:-1}
shift $(($# < 3 ? $# : 3))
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
status=0
touch "$scratch/started"
started=$SECONDS
TMPDIR=$scratch "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$@" \
  "$corpus" "$root/fuzz/corpus/$target" 2>&1 | tee "$scratch/main.log" || status=$?

# With JOBS > 1 each job writes its output to fuzz-N.log in the working folder, and the
# main output repeats it when the job ends: the main output holds the final statistics
# of every job, and their sum is the count. All of the logs are kept in build/fuzz/logs/.
logs=$build/logs/$target-$(date -u +%Y%m%dT%H%M%S)
mkdir -p "$logs"
# (A target that changes its working folder at start takes the job logs along into it.)
find "$scratch" -name '*.log' -exec cp --backup=numbered {} "$logs"/ \;
runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$scratch/main.log" |
  awk '{n += $1} END {print n + 0}')
found=$(find "$artifacts" -type f -newer "$scratch/started" | wc -l)
echo "fuzz_$target: $runs executions in $((SECONDS - started))s with $jobs job(s), $found new input(s) in $artifacts, exit status $status"
[ "$status" -eq 0 ]
