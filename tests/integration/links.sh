#!/usr/bin/env bash
# Result links lead to their documents, whatever bytes the file names hold: lighttpd on a
# free 127.0.0.1 port serves a folder of documents named with "#", "?", "%", a space,
# a Latin-1 byte and UTF-8 bytes, beside decoys named as a link cut at "#" or "?", or
# decoded at "%41", would reach. A search lists them all; each link, sent as a browser
# sends an href (a space and bytes above 127 percent-encoded, nothing else changed),
# must give status 200 and that document's own body. The final line is
# "N passed, M failed".
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}

setup_failed() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" lighttpd curl ||
  setup_failed "could not install lighttpd and curl"
[ -x "$SITESEARCH_BIN" ] || setup_failed "no sitesearch binary at $SITESEARCH_BIN"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-links.XXXXXX")
RESPONSE_DIR=$WORK/response
mkdir -p "$RESPONSE_DIR"
source "$HERE/lib/lighttpd.sh"
source "$HERE/lib/lighttpd_env.sh"
source "$HERE/lib/checks.sh"

cleanup() {
  lighttpd_stop 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

deploy_layout "$WORK" "$SITESEARCH_BIN" || setup_failed "could not lay out the deployment"
SITE_ROOT=$DEPLOY_DIR/site
ODD=$SITE_ROOT/odd
mkdir -p "$ODD"
names=("a#b.htm" "q?x.htm" "pct%41.htm" "100%.htm" "sp ace.htm" $'caf\xe9.htm' $'na\xc3\xafve.htm' "mix #?% x.htm")
i=0
for name in "${names[@]}"; do
  printf '<title>Document %d</title>oddword, the body of document %d\n' "$i" "$i" >"$ODD/$name"
  i=$((i + 1))
done
# Where a link cut at "#" or "?", or decoded at "%41", would lead instead.
for decoy in a q pctA.htm "mix "; do printf '<title>Decoy</title>a decoy\n' >"$ODD/$decoy"; done
chmod -R a+rX "$ODD"

lighttpd_up_env || setup_failed "lighttpd did not start"

request "search" -G --data-urlencode searchstring=oddword --data-urlencode "DOCUMENT_ROOT=$SITE_ROOT" \
  --data-urlencode base=odd "$LIGHTTPD_URL/cgi-bin/sitesearch"
expect_status 200
expect_body "Found <B>${#names[@]}</B> hits for <B>ODDWORD</B>"
# The example configuration reads the site as UTF-8, which percent-encodes every byte
# outside the path characters (a space, non-ASCII bytes) as well as "#", "?" and "%".
for written in 'odd/a%23b.htm"' 'odd/q%3Fx.htm"' 'odd/pct%2541.htm"' 'odd/100%25.htm"' \
    'odd/mix%20%23%3F%25%20x.htm"' 'odd/sp%20ace.htm"' 'odd/caf%E9.htm"' 'odd/na%C3%AFve.htm"'; do
  expect_body "HREF=\"HTTP://127.0.0.1:$PORT/$written"
done

# Each link, as a browser sends it, to its document.
mapfile -t links < <(LC_ALL=C grep -ao '<LI><A HREF="[^"]*"' "$RESPONSE_DIR/body" | LC_ALL=C sed 's/^<LI><A HREF="//; s/"$//')
REQUEST_NAME="one link per document"
[ "${#links[@]}" -eq "${#names[@]}" ] && pass || fail "${#links[@]} links"
for link in "${links[@]}"; do
  # As a browser sends an href: a space and bytes above 126 percent-encoded.
  url=$(python3 -c '
import os, sys
print("".join("%%%02X" % b if b > 126 or b == 32 else chr(b) for b in os.fsencode(sys.argv[1])))' "$link")
  url=${url/#HTTP:/http:}
  # The file the link should name: its path after odd/, decoded.
  path=$(python3 -c '
import sys, urllib.parse
sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(sys.argv[1].split("/odd/", 1)[1]))' "$url")
  request "link $link" -g --path-as-is "$url"
  expect_status 200
  want=$(cat "$ODD/$path" 2>/dev/null)
  REQUEST_NAME="body of $link"
  if [ -n "$want" ] && [ "$(cat "$RESPONSE_DIR/body")" = "$want" ]; then pass; else fail "got: $(head -c 100 "$RESPONSE_DIR/body")"; fi
done

report
