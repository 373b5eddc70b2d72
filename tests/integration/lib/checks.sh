# Request and check helpers for the integration suites. Source this file.
#
#   request NAME CURL_ARGS...   sends one HTTP request with curl; afterwards STATUS holds
#                               the status code, $RESPONSE_DIR/headers and
#                               $RESPONSE_DIR/body the response. NAME labels failures.
#   expect_status CODE
#   expect_header REGEX         a response header line matches (extended regex, any case)
#   expect_body TEXT            the body contains TEXT (a fixed string, bytes compared)
#   expect_no_body TEXT         the body does not contain TEXT
#   expect_body_starts TEXT     the body begins with TEXT
#   expect_hits EXPECTED        the <LI> result lines, sorted, equal EXPECTED (one line
#                               each; the walk's order depends on the file system)
#   report                      prints "N passed, M failed" and returns non-zero on failure

PASSED=0
FAILED=0
REQUEST_NAME=
: "${RESPONSE_DIR:?RESPONSE_DIR must name a folder for responses}"

pass() { PASSED=$((PASSED + 1)); }
fail() {
  FAILED=$((FAILED + 1))
  echo "FAIL [$REQUEST_NAME] $*" >&2
}

request() {
  REQUEST_NAME=$1
  shift
  STATUS=$(curl -sS --max-time 20 -o "$RESPONSE_DIR/body" -D "$RESPONSE_DIR/headers" \
    -w '%{http_code}' "$@") || STATUS="curl failed ($?)"
}

expect_status() {
  if [ "$STATUS" = "$1" ]; then pass; else fail "status $STATUS, expected $1"; fi
}

expect_header() {
  if tr -d '\r' <"$RESPONSE_DIR/headers" | grep -qiE "^$1"; then
    pass
  else
    fail "no header matching '$1' in:"$'\n'"$(cat "$RESPONSE_DIR/headers")"
  fi
}

expect_body() {
  if LC_ALL=C grep -qF -- "$1" "$RESPONSE_DIR/body"; then
    pass
  else
    fail "body lacks '$1'; body:"$'\n'"$(head -c 3000 "$RESPONSE_DIR/body")"
  fi
}

expect_no_body() {
  if LC_ALL=C grep -qF -- "$1" "$RESPONSE_DIR/body"; then
    fail "body has '$1'; body:"$'\n'"$(head -c 3000 "$RESPONSE_DIR/body")"
  else
    pass
  fi
}

expect_body_starts() {
  local n=${#1} head
  # The x keeps the command substitution from dropping trailing newlines.
  head=$(LC_ALL=C head -c "$n" "$RESPONSE_DIR/body"; echo x)
  head=${head%x}
  if [ "$head" = "$1" ]; then pass; else fail "body starts '$head', expected '$1'"; fi
}

expect_hits() {
  local want got
  want=$(LC_ALL=C sort <<<"$1")
  got=$(LC_ALL=C grep -a '^<LI>' "$RESPONSE_DIR/body" | LC_ALL=C sort)
  if [ "$got" = "$want" ]; then
    pass
  else
    fail "result lines differ:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"
  fi
}

report() {
  echo "$PASSED passed, $FAILED failed"
  [ "$FAILED" -eq 0 ]
}
