#!/usr/bin/env bash
# The benchmark: sitesearch against ripgrep, GNU grep and a read floor, side by side.
#
#   bash bench/run.sh            full run, writes BENCHMARKS.md (about 10 minutes)
#   bash bench/run.sh --quick    fewer queries and runs, writes BENCHMARKS.md
#   bash bench/run.sh --quick --baseline OLD   the same, with the program OLD (another
#                                build) timed beside this one in every round
#   bash bench/run.sh --text [--quick]   SITESEARCH_MATCH=text beside the default mode
#                                (T=1 and default threads); its own section of BENCHMARKS.md
#   bash bench/run.sh --smoke    everything once on a tiny generated tree (seconds), the
#                                concurrent searches with 4 clients; writes its tables under
#                                the scratch folder, not BENCHMARKS.md, and fails when a tool
#                                lists other files than sitesearch or a page differs between
#                                thread counts
#   bash bench/run.sh --load     16 searches at once on rust-doc and the 20,000-file tree:
#                                throughput and p50/p99 latency against rg (a few minutes);
#                                writes the section "Concurrent searches" of BENCHMARKS.md
#   bash bench/run.sh --charset [--quick]  the UTF-8 mode (SITESEARCH_CHARSET=utf-8)
#                                beside the default mode: rust-doc and the generated tree
#                                with ASCII words, a generated tree with UTF-8 pages and
#                                non-ASCII words, a mostly Cyrillic and Chinese one; writes
#                                the section "UTF-8 mode" of BENCHMARKS.md
#   bash bench/run.sh --cold     rust-doc with the page cache emptied before every run (as
#                                root; otherwise the section says it was skipped); writes the
#                                section "Cold cache" of BENCHMARKS.md. Empties the cache of
#                                the whole machine 15 times: every process on it reads from
#                                disk again for a moment.
#
# Environment:
#   SITESEARCH_BIN   use this binary instead of building build/bench/sitesearch
#   BENCH_DIR        cache folder for the generated trees (default /var/tmp/sitesearch-bench)
#   BENCH_RUNS       timed runs per tool and query (default 7, quick 3, smoke 1, cold 3)
#   BENCH_OUTPUT     where to write the Markdown table
#   BENCH_CLIENTS    searches at once in --load (default 16)
#
# Full and quick runs search: the generated 20,000-file tree, the generated 2,000-file
# tree (same generator; for the memory comparison), the HTML of Debian's rust-doc and
# postgresql-doc-15 (installed when missing), and a 2 GiB sparse document alone in a
# folder. The generated trees are made once by bench/gen_corpus and kept in BENCH_DIR;
# they are made again when the generator or its arguments change.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

mode=full
charset=0
text=0
baseline=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --smoke) mode=smoke ;;
    --text) text=1 ;;
    --baseline) shift; baseline=(--baseline "$(realpath "${1:?--baseline needs a program}")") ;;
    --load) mode=load ;;
    --cold) mode=cold ;;
    --charset) charset=1 ;;
    -h|--help) sed -n '2,40p' "$0"; exit 0 ;;
    *) echo "usage: bash bench/run.sh [--quick|--smoke|--load|--cold|--text|--charset] [--baseline PROGRAM]" >&2; exit 2 ;;
  esac
  shift
done

jobs=$(nproc)
bench_dir=${BENCH_DIR:-/var/tmp/sitesearch-bench}

# Tools that the comparison runs (peak RSS and process times come from wait4() in
# bench/measure, so GNU time is not needed); the real trees come from Debian packages.
packages=(ripgrep python3)
case "$mode" in
  smoke) ;;
  load|cold) packages+=(rust-doc) ;;
  *) packages+=(rust-doc postgresql-doc-15) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  bash tests/install_deps.sh "${missing[@]}"
fi

# The program, unless one is given, and the benchmark's own tools.
if [ -n "${SITESEARCH_BIN:-}" ]; then
  bin=$(realpath "$SITESEARCH_BIN")
else
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSITESEARCH_TESTS=OFF >/dev/null
  cmake --build build/bench -j"$jobs" --target sitesearch >/dev/null
  bin=$top/build/bench/sitesearch
fi
cmake -S bench -B build/bench-tools -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench-tools -j"$jobs" >/dev/null
tools=$top/build/bench-tools

# generate NAME FILES SIZE_PERCENT [OPTION...]: a generated tree in $trees/NAME, made again
# only when the generator's source or the arguments changed.
generate() {
  local dir=$trees/$1 stamp
  stamp="$(sha256sum bench/gen_corpus.cc | cut -d' ' -f1) files=$2 size=$3 seed=20240601${4:+ ${*:4}}"
  if [ -f "$dir.stamp" ] && [ "$(cat "$dir.stamp")" = "$stamp" ] && [ -d "$dir" ]; then
    return
  fi
  echo "generating $dir ..."
  rm -rf "$dir" "$dir.tmp" "$dir.stamp"
  "$tools/gen_corpus" --out "$dir.tmp" --files "$2" --size-percent "$3" --seed 20240601 "${@:4}"
  mv "$dir.tmp" "$dir"
  echo "$stamp" > "$dir.stamp"
}

# sparse PATH SIZE: a page whose first bytes hold a title, a description and the word
# zorqueth, and the rest a hole of zero bytes up to SIZE.
sparse() {
  mkdir -p "$(dirname "$1")"
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != "$(numfmt --from=iec "$2")" ]; then
    rm -f "$1"
    printf '%s\n' '<html><head><title>A very large page</title>' \
      '<meta name="description" content="Nearly all of this page is a hole.">' \
      '</head><body><p>zorqueth harbour</p>' > "$1"
    truncate -s "$2" "$1"
  fi
}

revision="$(git rev-parse --short HEAD 2>/dev/null || echo 'no commit')"
git diff --quiet HEAD -- driver cgi search platform 2>/dev/null || revision="$revision (+ uncommitted changes)"

if [ "$mode" = smoke ]; then
  work=$(mktemp -d /tmp/sitesearch-bench-smoke.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  trees=$work
  generate tiny 60 20
  sparse "$work/sparse/huge.html" 8M
  python3 bench/bench.py --sitesearch "$bin" --read-floor "$tools/read_floor" \
    --measure "$tools/measure" --scratch "$work/scratch" --runs "${BENCH_RUNS:-1}" \
    --queries full --tree "tiny=generated=$work/tiny" --sparse "$work/sparse/huge.html" \
    --nowords-runs 3 --markdown "${BENCH_OUTPUT:-$work/BENCHMARKS.md}" \
    --command "bash bench/run.sh --smoke" --revision "$revision"
  python3 bench/load_cold.py load --sitesearch "$bin" --read-floor "$tools/read_floor" \
    --measure "$tools/measure" --scratch "$work/scratch" --tree "tiny=generated=$work/tiny" \
    --clients 4 --rounds 2 --batches 1 --markdown "${BENCH_OUTPUT:-$work/BENCHMARKS.md}" \
    --command "bash bench/run.sh --smoke" --revision "$revision"
  exit $?
fi

rust_doc=/usr/share/doc/rust-doc/html
if [ "$charset" = 1 ]; then
  trees=$bench_dir
  mkdir -p "$trees"
  generate gen-20000 20000 100
  generate gen-utf8-20000 20000 100 --utf8-percent 30
  generate gen-cyrillic-chinese-20000 20000 100 --cyrillic-chinese
  sparse "$bench_dir/sparse/huge.html" 2G
  exec python3 bench/bench.py --charset --sitesearch "$bin" --read-floor "$tools/read_floor" \
    --measure "$tools/measure" --scratch "$bench_dir/scratch" \
    --runs "${BENCH_RUNS:-$([ "$mode" = quick ] && echo 3 || echo 7)}" \
    --tree "rust-doc=rust-doc=$rust_doc=ascii" \
    --tree "generated-20000=generated=$bench_dir/gen-20000=ascii" \
    --tree "generated-utf8-20000=generated=$bench_dir/gen-utf8-20000=ascii" \
    --tree "generated-utf8-20000=generated=$bench_dir/gen-utf8-20000=non-ascii" \
    --tree "mostly-cyrillic-chinese-20000=generated=$bench_dir/gen-cyrillic-chinese-20000=non-ascii" \
    --tree "mostly-cyrillic-chinese-20000=generated=$bench_dir/gen-cyrillic-chinese-20000=ascii" \
    --sparse "$bench_dir/sparse/huge.html" \
    --markdown "${BENCH_OUTPUT:-$top/BENCHMARKS.md}" \
    --command "bash bench/run.sh --charset$([ "$mode" = quick ] && echo " --quick")" --revision "$revision"
fi
if [ "$mode" = load ] || [ "$mode" = cold ]; then
  trees=$bench_dir
  mkdir -p "$trees"
  tree_args=(--tree "rust-doc=rust-doc=$rust_doc")
  if [ "$mode" = load ]; then
    generate gen-20000 20000 100
    tree_args+=(--tree "generated-20000=generated=$bench_dir/gen-20000")
    extra=(--clients "${BENCH_CLIENTS:-16}")
  else
    extra=(--runs "${BENCH_RUNS:-3}")
  fi
  exec python3 bench/load_cold.py "$mode" --sitesearch "$bin" --read-floor "$tools/read_floor" \
    --measure "$tools/measure" --scratch "$bench_dir/scratch" "${tree_args[@]}" "${extra[@]}" \
    --markdown "${BENCH_OUTPUT:-$top/BENCHMARKS.md}" --command "bash bench/run.sh --$mode" \
    --revision "$revision"
fi

trees=$bench_dir
mkdir -p "$trees"
generate gen-20000 20000 100
generate gen-2000 2000 100
sparse "$bench_dir/sparse/huge.html" 2G

if [ "$mode" = quick ]; then runs=${BENCH_RUNS:-3}; queries=quick; else runs=${BENCH_RUNS:-7}; queries=full; fi
if [ "$text" = 1 ]; then
  # The visible-text mode beside the default mode; its section of BENCHMARKS.md only.
  python3 bench/text_mode.py --sitesearch "$bin" --measure "$tools/measure" \
    --scratch "$bench_dir/scratch-text" --runs "${BENCH_RUNS:-3}" --queries "$queries" \
    --tree "generated-20000=generated=$bench_dir/gen-20000" \
    --tree "rust-doc=rust-doc=/usr/share/doc/rust-doc/html" \
    --tree "postgresql-doc-15=postgresql=/usr/share/doc/postgresql-doc-15/html" \
    --markdown "${BENCH_OUTPUT:-$top/BENCHMARKS.md}" \
    --command "bash bench/run.sh --text$([ "$mode" = full ] || echo " --$mode")"
  exit $?
fi
command="bash bench/run.sh$([ "$mode" = full ] || echo " --$mode")${baseline[1]:+ --baseline ${baseline[1]}}"
python3 bench/bench.py --sitesearch "$bin" --read-floor "$tools/read_floor" \
  --measure "$tools/measure" --scratch "$bench_dir/scratch" --runs "$runs" --queries "$queries" \
  --tree "generated-20000=generated=$bench_dir/gen-20000" \
  --tree "generated-2000=generated=$bench_dir/gen-2000" \
  --tree "rust-doc=rust-doc=$rust_doc" \
  --tree "postgresql-doc-15=postgresql=/usr/share/doc/postgresql-doc-15/html" \
  --small generated-2000 --large generated-20000 --sparse "$bench_dir/sparse/huge.html" \
  --markdown "${BENCH_OUTPUT:-$top/BENCHMARKS.md}" --command "$command" --revision "$revision" \
  "${baseline[@]}"
