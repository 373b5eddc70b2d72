#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# into build/fuzz/ (or $SITESEARCH_FUZZ_BUILD), apart from the main build:
#   bash fuzz/build.sh        gives build/fuzz/fuzz_request, fuzz_matcher, fuzz_driver,
#                           fuzz_utf8, fuzz_page, fuzz_visible_text, fuzz_text_matcher
# SITESEARCH_FUZZ_JOBS sets the number of parallel compile jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${SITESEARCH_FUZZ_BUILD:-$PWD/build/fuzz}
jobs=${SITESEARCH_FUZZ_JOBS:-$(nproc)}

bash tests/install_deps.sh clang libclang-rt-14-dev
CXX=${CXX_FUZZ:-clang++} cmake -S fuzz -B "$out" >/dev/null
cmake --build "$out" -j"$jobs" -- --no-print-directory >/dev/null
echo "fuzz targets in $out: fuzz_request fuzz_matcher fuzz_driver fuzz_utf8 fuzz_page fuzz_visible_text fuzz_text_matcher"
