#!/usr/bin/env bash
# sitesearch in a real browser: Debian's chromium, headless, driven by playwright-core
# (tests/browser/search.test.js) against lighttpd serving the sample site on a free
# 127.0.0.1 port. The browser types into the home page's search form, submits, and the
# rendered result page is checked; a screenshot of it is kept in the artifact folder
# (SITESEARCH_ARTIFACT_DIR, default build/artifacts). Browser and server are stopped on
# any exit. The final line is "N passed, M failed".
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}
ARTIFACT_DIR=${SITESEARCH_ARTIFACT_DIR:-$SITESEARCH_SOURCE_DIR/build/artifacts}
BROWSER_DIR=$SITESEARCH_SOURCE_DIR/tests/browser

setup_failed() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" chromium lighttpd curl ||
  setup_failed "could not install chromium and lighttpd"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" nodejs npm || setup_failed "could not install node"
fi
CHROMIUM=$(command -v chromium) || setup_failed "no chromium on PATH"
[ -x "$SITESEARCH_BIN" ] || setup_failed "no sitesearch binary at $SITESEARCH_BIN"

# playwright-core from the lock file; it never downloads a browser of its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
installed() {
  local want have
  want=$(node -p 'require(process.argv[1]).packages["node_modules/'"$1"'"].version' \
    "$BROWSER_DIR/package-lock.json") || return 1
  have=$(node -p 'require(process.argv[1]).version' \
    "$BROWSER_DIR/node_modules/$1/package.json" 2>/dev/null) || return 1
  [ "$have" = "$want" ]
}
if ! installed playwright-core || ! installed axe-core; then
  (cd "$BROWSER_DIR" && npm ci --no-audit --no-fund --loglevel=error) ||
    setup_failed "npm ci in tests/browser failed"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-browser.XXXXXX")
RESPONSE_DIR=$WORK/response
mkdir -p "$RESPONSE_DIR" "$ARTIFACT_DIR"
source "$HERE/lib/lighttpd.sh"
source "$HERE/lib/checks.sh"
NODE_PID=
PROFILE=$WORK/chromium-profile

# Processes whose command line names this run's browser profile (the browser and its
# helpers), one pid a line.
browser_pids() {
  local f pid
  for f in /proc/[0-9]*/cmdline; do
    pid=${f#/proc/}
    pid=${pid%/cmdline}
    [ "$pid" = "$$" ] && continue
    tr '\0' '\n' 2>/dev/null <"$f" | grep -qxF -- "--user-data-dir=$PROFILE" && echo "$pid"
  done
}

cleanup() {
  [ -n "$NODE_PID" ] && stop_process "$NODE_PID"
  local pid
  for pid in $(browser_pids); do kill -KILL "$pid" 2>/dev/null; done
  lighttpd_stop 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

deploy_layout "$WORK" "$SITESEARCH_BIN" || setup_failed "could not lay out the site"
started=
for attempt in 1 2 3; do
  PORT=$(free_port) || break
  if lighttpd_start "$PORT" 0; then started=1; break; fi
  lighttpd_stop
done
[ -n "$started" ] || setup_failed "lighttpd did not start"

# A fresh, empty profile for this run; no screenshot from an earlier one.
mkdir -m 700 "$PROFILE"
rm -f "$ARTIFACT_DIR"/browser-{results,modern,widget,failure}.png
SITE_URL=$LIGHTTPD_URL SITE_ROOT=$DEPLOY_DIR/site CHROMIUM=$CHROMIUM ARTIFACT_DIR=$ARTIFACT_DIR \
  USER_DATA_DIR=$PROFILE \
  timeout -s TERM 240 node "$BROWSER_DIR/search.test.js" >"$WORK/browser.log" 2>&1 </dev/null &
NODE_PID=$!
wait "$NODE_PID"
node_rc=$?
NODE_PID=
cat "$WORK/browser.log"

# The browser's own checks, counted with the ones below.
REQUEST_NAME="browser run"
summary=$(tail -n 1 "$WORK/browser.log")
if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  PASSED=$((PASSED + BASH_REMATCH[1]))
  FAILED=$((FAILED + BASH_REMATCH[2]))
  [ "$node_rc" -eq 0 ] || [ "${BASH_REMATCH[2]}" -ne 0 ] || fail "exit status $node_rc with no failed check"
else
  fail "the browser test ended without its summary (exit status $node_rc)"
fi

for shot in results modern widget; do
  REQUEST_NAME="screenshot $shot"
  if [ -s "$ARTIFACT_DIR/browser-$shot.png" ] &&
    [ "$(head -c 8 "$ARTIFACT_DIR/browser-$shot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
    pass
  else
    fail "no PNG at $ARTIFACT_DIR/browser-$shot.png"
  fi
done

REQUEST_NAME="browser stopped"
left=$(browser_pids)
if [ -z "$left" ]; then pass; else fail "browser processes still running: $left"; fi

REQUEST_NAME="server stopped"
pid=$LIGHTTPD_PID
lighttpd_stop
if kill -0 "$pid" 2>/dev/null; then fail "lighttpd $pid still running"; else pass; fi

report
