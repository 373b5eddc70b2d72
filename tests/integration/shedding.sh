#!/usr/bin/env bash
# Load shedding behind a real lighttpd on a free 127.0.0.1 port: SITESEARCH_MAX_SEARCHES=4
# and 32 clients at once, each sending SHEDDING_ROUNDS searches (default 4) of a tree
# slow to search (many small documents). A sampler (lib/search_sampler.py) watches the
# CGI processes the whole time and counts those that hold something of the tree open:
# the searches actually running, measured beside the slots. Checked: never more than 4
# at once; every answer is either the complete result page or the complete 503 page
# (status, Retry-After, body), none lost or cut; the error log has one line per 503.
# Bounded: 32 x SHEDDING_ROUNDS requests, given up after 120 s. The final line is
# "N passed, M failed".
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}
ROUNDS=${SHEDDING_ROUNDS:-4}
CLIENTS=32
SLOTS=4

setup_failed() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" lighttpd curl python3 ||
  setup_failed "could not install lighttpd, curl and python3"
[ -x "$SITESEARCH_BIN" ] || setup_failed "no sitesearch binary at $SITESEARCH_BIN"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-shedding.XXXXXX")
RESPONSE_DIR=$WORK/response
mkdir -p "$RESPONSE_DIR" "$WORK/answers"
source "$HERE/lib/lighttpd.sh"
source "$HERE/lib/lighttpd_env.sh"
source "$HERE/lib/checks.sh"
SAMPLER_PID=

cleanup() {
  [ -n "$SAMPLER_PID" ] && stop_process "$SAMPLER_PID"
  lighttpd_stop 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

deploy_layout "$WORK" "$SITESEARCH_BIN" || setup_failed "could not lay out the deployment"
SITE_ROOT=$DEPLOY_DIR/site
# The slow tree: 8,000 small documents in 80 folders, one word in each.
SLOW=$SITE_ROOT/slow
python3 - "$SLOW" <<'EOF' || setup_failed "could not make the slow tree"
import os, sys
root = sys.argv[1]
for f in range(80):
    folder = os.path.join(root, "f%02d" % f)
    os.makedirs(folder)
    for d in range(100):
        with open(os.path.join(folder, "d%03d.htm" % d), "w") as out:
            out.write("<title>Page %d.%d</title>" % (f, d) + "filler text " * 100 +
                      ("needle" if d == 0 else "hay") + "\n")
EOF
chmod -R a+rX "$SLOW"
RUN_SLOTS=$WORK/slots
mkdir -m 700 "$RUN_SLOTS"
[ "$(id -u)" -eq 0 ] && chown "$DEPLOY_USER:$DEPLOY_GROUP" "$RUN_SLOTS"

lighttpd_up_env SITESEARCH_MAX_SEARCHES=$SLOTS SITESEARCH_RUN_DIR="$RUN_SLOTS" \
  SITESEARCH_QUEUE_WAIT=0.5 SITESEARCH_THREADS=1 || setup_failed "lighttpd did not start"
URL="$LIGHTTPD_URL/cgi-bin/sitesearch?searchstring=needle&DOCUMENT_ROOT=$SITE_ROOT&base=slow"

# The reference result page, from one search alone.
REQUEST_NAME="reference search"
curl -sS -D "$WORK/ref.head" -o "$WORK/ref.body" "$URL" || fail "curl failed"
grep -q '^HTTP/1.1 200' "$WORK/ref.head" && grep -q 'Found <B>80</B> hits' "$WORK/ref.body" &&
  pass || fail "no complete result page: $(head -c 300 "$WORK/ref.body")"
: >"$LIGHTTPD_STDERR"

python3 "$HERE/lib/search_sampler.py" "$DEPLOY_DIR/cgi-bin/sitesearch" "$SLOW" >"$WORK/sampler.out" &
SAMPLER_PID=$!
sleep 0.2

client() {
  local c=$1 r
  for r in $(seq 1 "$ROUNDS"); do
    curl -sS --max-time 60 -D "$WORK/answers/$c.$r.head" -o "$WORK/answers/$c.$r.body" "$URL" ||
      echo "curl $c.$r failed: $?" >>"$WORK/answers/errors"
  done
}
start_time=$SECONDS
client_pids=()
for c in $(seq 1 $CLIENTS); do
  client "$c" &
  client_pids+=($!)
done
for pid in "${client_pids[@]}"; do wait "$pid"; done
elapsed=$((SECONDS - start_time))
kill -TERM "$SAMPLER_PID" 2>/dev/null
wait "$SAMPLER_PID" 2>/dev/null
SAMPLER_PID=

REQUEST_NAME="bounded in time"
[ "$elapsed" -le 120 ] && pass || fail "the clients took $elapsed s"
REQUEST_NAME="no client error"
[ -e "$WORK/answers/errors" ] && fail "$(cat "$WORK/answers/errors")" || pass

busy_body=$'<HTML>\n<HEAD><TITLE>Server busy</TITLE></HEAD><p>\n<BODY>\nToo many searches are running at once. Please try again in a few seconds.\n</BODY>\n</HTML>\n'
ok=0 busy=0 bad=0
for c in $(seq 1 $CLIENTS); do
  for r in $(seq 1 "$ROUNDS"); do
    head=$WORK/answers/$c.$r.head body=$WORK/answers/$c.$r.body
    if grep -q '^HTTP/1.1 200' "$head" 2>/dev/null && cmp -s "$body" "$WORK/ref.body"; then
      ok=$((ok + 1))
    elif grep -q '^HTTP/1.1 503' "$head" 2>/dev/null && grep -qi '^Retry-After: 5' "$head" &&
      [ "$(cat "$body"; echo x)" = "${busy_body}x" ]; then
      busy=$((busy + 1))
    else
      bad=$((bad + 1))
      [ "$bad" -le 3 ] && echo "answer $c.$r: $(head -n 1 "$head" 2>/dev/null) $(head -c 200 "$body" 2>/dev/null)" >&2
    fi
  done
done
echo "figures: $ok result pages, $busy busy pages, $bad others, in $elapsed s"
REQUEST_NAME="every answer a complete result page or a complete 503 page"
[ "$bad" -eq 0 ] && [ $((ok + busy)) -eq $((CLIENTS * ROUNDS)) ] && pass || fail "$bad other answers"
REQUEST_NAME="the limit was reached and searches still ran"
[ "$busy" -gt 0 ] && [ "$ok" -ge "$SLOTS" ] && pass || fail "$ok result pages, $busy busy pages"
REQUEST_NAME="one error-log line per busy page"
lines=$(grep -c 'too many searches at once (SITESEARCH_MAX_SEARCHES=4): the request was answered 503' \
  "$LIGHTTPD_STDERR")
[ "$lines" -eq "$busy" ] && pass || fail "$lines lines for $busy busy pages"

# The sampler's last line: "samples S most-searching M most-processes P".
REQUEST_NAME="never more than $SLOTS searches at once (measured)"
read -r _ samples _ most _ processes < <(tail -n 1 "$WORK/sampler.out")
echo "figures: $samples samples, at most $most searches running and $processes search processes at once"
if [ "${samples:-0}" -lt 50 ]; then
  fail "the sampler took only ${samples:-0} samples"
elif [ "$most" -gt "$SLOTS" ]; then
  fail "$most searches ran at once"
elif [ "$most" -lt 2 ] || [ "$processes" -le "$SLOTS" ]; then
  fail "no contention seen: at most $most searches and $processes processes at once"
else
  pass
fi

report
