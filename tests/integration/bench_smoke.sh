#!/usr/bin/env bash
# The benchmark still runs: every tool once on a tiny generated tree, checking that each
# lists the same files as sitesearch and that pages agree at every thread count.
set -uo pipefail
src=${SITESEARCH_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if SITESEARCH_BIN="${SITESEARCH_BIN:-}" bash "$src/bench/run.sh" --smoke; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
