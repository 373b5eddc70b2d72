#!/usr/bin/env bash
# sitesearch under load behind a real lighttpd on a free 127.0.0.1 port: the sample site,
# an allow-list file VELMORAND.SEC in the CGI's work directory that admits the site's
# name, and a bounded run of LOAD_REQUESTS searches (default 10,000) over
# LOAD_CONNECTIONS keep-alive connections (default 64), spread over a handful of
# queries. A reference page is fetched once per query with curl before the load; under
# load, every answer must have status 200, be a complete page, never be the
# "Server not certified" page and equal its query's reference byte for byte
# (lib/load_client.cc checks each response). The run gives up after LOAD_SECONDS
# (default 180). Requests per second and latency percentiles are printed as figures,
# not thresholds. The final line is "N passed, M failed".
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}
REQUESTS=${LOAD_REQUESTS:-10000}
CONNECTIONS=${LOAD_CONNECTIONS:-64}
SECONDS_LIMIT=${LOAD_SECONDS:-180}
SITE_HOST=walkers.example

setup_failed() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" lighttpd curl ||
  setup_failed "could not install lighttpd and curl"
[ -x "$SITESEARCH_BIN" ] || setup_failed "no sitesearch binary at $SITESEARCH_BIN"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-load.XXXXXX")
RESPONSE_DIR=$WORK/response
mkdir -p "$RESPONSE_DIR" "$WORK/reference"
source "$HERE/lib/lighttpd.sh"
source "$HERE/lib/lighttpd_env.sh"
source "$HERE/lib/checks.sh"

cleanup() {
  lighttpd_stop 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

g++ -O2 -std=c++20 -pthread -Wall -Wextra -o "$WORK/load_client" "$HERE/lib/load_client.cc" ||
  setup_failed "could not build lib/load_client.cc"

deploy_layout "$WORK" "$SITESEARCH_BIN" || setup_failed "could not lay out the deployment"
SITE_ROOT=$DEPLOY_DIR/site
# lighttpd runs the CGI in its own folder; SCRIPT_NAME /cgi-bin/sitesearch makes that folder
# the work directory, where the allow-list file is looked for.
WORK_DIR=$DEPLOY_DIR/cgi-bin
printf 'SERVER=other.example;SERVER=%s;\n' "$SITE_HOST" >"$WORK_DIR/VELMORAND.SEC"
chmod 644 "$WORK_DIR/VELMORAND.SEC"

# One matcher thread per CGI: 64 CGIs at a time already use every core of a small
# machine. The debug switch is on so that one request below can see the setting arrive;
# the load's requests carry no debug parameter.
started=0
for _ in 1 2 3; do
  PORT=$(free_port) || break
  if lighttpd_start_env "$PORT" 1 SITESEARCH_THREADS=1; then
    started=1
    break
  fi
  lighttpd_stop
done
[ "$started" = 1 ] || setup_failed "could not start lighttpd"
BASE="http://$SITE_HOST:$PORT"
LOG=$DEPLOY_DIR/run/lighttpd-error.log

# The queries: NAME|text the reference page must hold|form fields (tab-separated).
TAB=$'\t'
FORM="DOCUMENT_ROOT=$SITE_ROOT${TAB}DIAGRAM_TARGET=velmorand_diagram${TAB}NONDIAGRAM_TARGET=_self"
QUERIES=(
  "one word, or|Found <B>5</B> hits for <B>LAPWING</B>|searchstring=lapwing${TAB}$FORM"
  "two words, and|Found <B>2</B> hits for <B>CAIRN</B> and <B>DIAGRAM</B>|searchstring=cairn diagram${TAB}search=and${TAB}$FORM"
  "Latin-1 words, or|Found <B>3</B> hits for <B>CAF"$'\xc3\x89'"</B> or <B>ALMSHOUSES</B>|searchstring=caf"$'\xe9'" almshouses${TAB}$FORM"
  "no hits|<B>No hits found</B> !!!|searchstring=quagga zzyzx${TAB}search=and${TAB}$FORM"
  "no words|"$'<BODY>\nno search parameters entered</BODY>'"|searchstring=   ${TAB}$FORM"
)

# Splits a QUERIES entry into name, marker and fields (the marker may hold newlines).
query_parts() {
  name=${1%%|*}
  local rest=${1#*|}
  marker=${rest%%|*}
  fields=${rest#*|}
}

# GET /cgi-bin/sitesearch with tab-separated form fields; curl encodes them. Afterwards
# TARGET holds the request target curl sent (path and encoded query).
search() {
  local name=$1 field fields_list args=() url
  IFS=$TAB read -r -a fields_list <<<"$2"
  shift 2
  for field in "${fields_list[@]}"; do args+=(--data-urlencode "$field"); done
  request "$name" --resolve "$SITE_HOST:$PORT:127.0.0.1" -w '%{http_code} %{url_effective}' \
    "$@" -G "${args[@]}" "$BASE/cgi-bin/sitesearch"
  url=${STATUS#* }
  STATUS=${STATUS%% *}
  TARGET=/${url#http://*/}
}

expect_page() {
  expect_status 200
  expect_header 'content-type: text/html'
  expect_body_starts $'<HTML>\n<HEAD><TITLE>'"$1"$'</TITLE></HEAD><p>\n<BODY>\n'
  if tail -c 8 "$RESPONSE_DIR/body" | cmp -s - <(printf '</HTML>\n'); then
    pass
  else
    fail "page does not end with </HTML> and a newline"
  fi
}

# The allow-list file is read: a name it does not list is refused, and the operator
# setting reaches the CGI.
request "allow-list refuses another name" -H "Host: unlisted.example" \
  "http://127.0.0.1:$PORT/cgi-bin/sitesearch?searchstring=lapwing"
expect_page "Server not certified"
expect_body "Server name:UNLISTED.EXAMPLE</BODY>"
search "operator setting arrives" "debug=1${TAB}searchstring=lapwing${TAB}$FORM"
expect_page "Search result"
expect_body $'\nSITESEARCH_THREADS=1\n'

# One reference page per query, fetched one at a time before the load.
client_args=()
i=0
for query in "${QUERIES[@]}"; do
  query_parts "$query"
  search "reference: $name" "$fields"
  expect_page "Search result"
  expect_body "$marker"
  expect_no_body "Server not certified"
  cp "$RESPONSE_DIR/body" "$WORK/reference/$i"
  client_args+=("$TARGET" "$WORK/reference/$i")
  i=$((i + 1))
done
log_lines_before=$(wc -l <"$LOG")

if [ "$FAILED" -ne 0 ]; then
  REQUEST_NAME=load
  fail "not run: the server does not answer the reference requests as expected"
  report
  exit 1
fi

echo "load: $REQUESTS requests, $CONNECTIONS connections, ${#QUERIES[@]} queries, machine with $(nproc) cores"
# The client stops itself after SECONDS_LIMIT; timeout is the backstop if it hangs.
timeout --kill-after=10 $((SECONDS_LIMIT + 60)) "$WORK/load_client" "$SITE_HOST:$PORT" "$PORT" \
  "$CONNECTIONS" "$REQUESTS" "$SECONDS_LIMIT" "${client_args[@]}" >"$WORK/load.out"
client_status=$?
grep -v '^COUNTS ' "$WORK/load.out"
counts=$(grep '^COUNTS ' "$WORK/load.out")

REQUEST_NAME=load
count() {
  local value
  value=$(grep -oE "(^| )$1=[0-9]+" <<<"$counts" | cut -d= -f2)
  echo "${value:-missing}"
}
expect_count() {
  local got
  got=$(count "$1")
  if [ "$got" = "$2" ]; then pass; else fail "$1: $got, expected $2 ($3)"; fi
}
if [ -z "$counts" ]; then
  fail "the load client ended with status $client_status and no counts"
else
  expect_count completed "$REQUESTS" "answers received"
  expect_count unsent 0 "requests not sent within $SECONDS_LIMIT s"
  expect_count transport 0 "requests without a whole HTTP response"
  expect_count bad_status 0 "answers with a status other than 200"
  expect_count bad_type 0 "answers that are not text/html"
  expect_count incomplete 0 "pages not ending with </HTML> and a newline"
  expect_count refused 0 "Server not certified pages"
  expect_count mismatch 0 "pages differing from their query's reference"
  if [ "$client_status" -eq 0 ]; then pass; else fail "load client exit status $client_status"; fi
fi

# Afterwards the server still answers as before, lighttpd logged nothing during the load
# and no CGI wrote to its standard error.
query_parts "${QUERIES[0]}"
search "after the load" "$fields"
expect_status 200
if cmp -s "$RESPONSE_DIR/body" "$WORK/reference/0"; then pass; else fail "page differs from its reference"; fi
REQUEST_NAME="error log"
new_log=$(tail -n +"$((log_lines_before + 1))" "$LOG")
if [ -z "$new_log" ]; then pass; else fail "written during the load:"$'\n'"$(head -20 <<<"$new_log")"; fi
REQUEST_NAME="standard error"
if [ ! -s "$LIGHTTPD_STDERR" ]; then
  pass
else
  fail "the CGIs wrote $(wc -c <"$LIGHTTPD_STDERR") bytes:"$'\n'"$(head -c 2000 "$LIGHTTPD_STDERR")"
fi

lighttpd_stop
report
