#!/usr/bin/env bash
# One-command demo: installs what is missing (Debian), builds sitesearch, and serves the
# sample site with a working search on http://127.0.0.1:PORT/ until Ctrl-C.
#
#   bash examples/demo.sh [--port N]      (or PORT=N bash examples/demo.sh; default 8080)
#
# lighttpd runs in the foreground of this script with a configuration generated in a
# temporary folder (the system's lighttpd service is not touched); Ctrl-C stops it and
# removes the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

port=${PORT:-8080}
while [ $# -gt 0 ]; do
  case $1 in
    --port) [ $# -ge 2 ] || { echo "demo: --port needs a number" >&2; exit 2; }
            port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case $port in
  ''|*[!0-9]*) echo "demo: port must be a number, got '$port'" >&2; exit 2 ;;
esac
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "demo: port must be between 1 and 65535, got $port" >&2; exit 2
fi

echo "== checking packages (lighttpd and the build tools)"
if ! bash tests/install_deps.sh lighttpd; then
  echo "demo: install the packages above (as root), then run: bash examples/demo.sh" >&2
  exit 1
fi

echo "== building build/release/sitesearch"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target sitesearch >/dev/null

export SITESEARCH_SOURCE_DIR=$source_dir
source tests/integration/lib/lighttpd.sh

if port_is_open "$port"; then
  echo "demo: something already listens on 127.0.0.1:$port; choose another with --port N" >&2
  exit 1
fi

demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-demo.XXXXXX")
stop_demo() {
  trap - INT TERM EXIT
  echo
  echo "== stopping lighttpd"
  lighttpd_stop
  rm -rf "$demo_dir"
}
trap stop_demo EXIT
trap 'exit 0' INT TERM

deploy_layout "$demo_dir" build/release/sitesearch
lighttpd_start "$port" 0

cat <<MSG

  The sample site is served at   http://127.0.0.1:$port/
  Try a search from its home page, e.g. "lapwing", or "cairn diagram" with "all words",
  or words of the partner clubs' UTF-8 pages ("москва", "ΑΘΉΝΑ", "über"): the search runs
  with SITESEARCH_CHARSET=utf-8, as the lighttpd config sets it.
  Site files: $DEPLOY_DIR/site     lighttpd config: $DEPLOY_DIR/run/lighttpd.conf

  Press Ctrl-C to stop.
MSG
# wait returns when a signal arrives (the INT trap then runs) or lighttpd exits.
wait "$LIGHTTPD_PID" || true
echo "demo: lighttpd exited; see $DEPLOY_DIR/run/lighttpd-error.log" >&2
