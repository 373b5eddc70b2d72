# The requests every integration suite sends to its real web server. Source this file
# from tests/integration/SERVER.sh after setting:
#
#   SERVER_KIND           lighttpd, apache or nginx (lib/SERVER_KIND.sh is sourced; it
#                         defines SERVER_KIND_start PORT DEBUG and SERVER_KIND_stop)
#   SERVER_PACKAGES       the Debian packages the server needs
#   CERTIFIED_NAME        the SERVER_NAME the CGI sees for requests to walkers.example
#                         (from the Host header, or from the server's configuration)
#
# then call run_suite. The server runs on a free 127.0.0.1 port with its configuration in
# a temporary folder; it is stopped and the folder removed on any exit.

SUITE_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$SUITE_LIB/../../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}

# Requests name the site by host name; curl resolves it to the test server.
SITE_HOST=walkers.example
DIAGRAM_TARGET=velmorand_diagram

suite_setup() {
  bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" $SERVER_PACKAGES curl || return 1
  [ -x "$SITESEARCH_BIN" ] || { echo "no sitesearch binary at $SITESEARCH_BIN" >&2; return 1; }
  SUITE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-$SERVER_KIND.XXXXXX")
  RESPONSE_DIR=$SUITE_DIR/response
  mkdir -p "$RESPONSE_DIR"
  # shellcheck source=/dev/null
  source "$SUITE_LIB/$SERVER_KIND.sh"
  source "$SUITE_LIB/checks.sh"
  deploy_layout "$SUITE_DIR" "$SITESEARCH_BIN"
  SITE_ROOT=$DEPLOY_DIR/site
  # The CGI's current directory under all three servers (lighttpd and Apache change to
  # the script's folder, fcgiwrap too). SCRIPT_NAME /cgi-bin/sitesearch leads to exactly it.
  WORK_DIR=$DEPLOY_DIR/cgi-bin
}

suite_cleanup() {
  "${SERVER_KIND}_stop" 2>/dev/null
  [ -n "${SUITE_DIR:-}" ] && rm -rf "$SUITE_DIR"
}

# Starts the server with SITESEARCH_DEBUG=$1, on a new free port if the first is taken.
server_up() {
  local attempt
  for attempt in 1 2 3; do
    PORT=$(free_port) || return 1
    if "${SERVER_KIND}_start" "$PORT" "$1"; then
      BASE="http://$SITE_HOST:$PORT"
      return 0
    fi
    "${SERVER_KIND}_stop"
  done
  return 1
}

# GET /cgi-bin/sitesearch with the given form fields (NAME=value, encoded by curl).
search() {
  local name=$1 field args=()
  shift
  for field in "$@"; do args+=(--data-urlencode "$field"); done
  request "$name" --resolve "$SITE_HOST:$PORT:127.0.0.1" -G "${args[@]}" "$BASE/cgi-bin/sitesearch"
}

# The hidden fields of the home page's form.
FORM_FIELDS=()
form_fields() {
  FORM_FIELDS=("DOCUMENT_ROOT=$SITE_ROOT" "DIAGRAM_TARGET=$DIAGRAM_TARGET" "NONDIAGRAM_TARGET=_self")
}

# The example configurations run the search with SITESEARCH_CHARSET=utf-8.
expect_html_page() {
  expect_status 200
  expect_header 'content-type: text/html; charset=utf-8$'
  expect_body_starts $'<HTML>\n<HEAD><TITLE>'"$1"$'</TITLE></HEAD><p>\n<BODY>\n'
}

run_suite() {
  trap suite_cleanup EXIT
  trap "exit 1" INT TERM HUP
  if ! suite_setup || ! server_up 0; then
    echo "FAIL: could not set up $SERVER_KIND" >&2
    echo "0 passed, 1 failed"
    return 1
  fi
  form_fields
  local link="HTTP://$SITE_HOST:$PORT"

  request "home page" --resolve "$SITE_HOST:$PORT:127.0.0.1" "$BASE/"
  expect_status 200
  expect_body '<form id="search" method="get" action="/cgi-bin/sitesearch">'
  expect_body "<input type=\"hidden\" name=\"DOCUMENT_ROOT\" value=\"$SITE_ROOT\">"

  search "one word, or" searchstring=lapwing search=or "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_body $'Searching for <B>LAPWING</B> <p><UL>\n'
  expect_hits "<LI><A HREF=\"$link/faq.html\" TARGET=\"_self\">Frequently asked questions</A><BR>DOGS, CHILDREN, BOOTS AND WHAT HAPPENS WHEN IT RAINS
<LI><A HREF=\"$link/index.html\" TARGET=\"_self\">Harrowmere Hill Walkers</A><BR>SATURDAY WALKS IN THE HILLS AND VALLEYS AROUND HARROWMERE
<LI><A HREF=\"$link/news/2024/spring-newsletter.html\" TARGET=\"_self\">Spring newsletter 2024</A><BR>NEW WALKS, A NEW FOOTBRIDGE AND THE LAPWING COUNT
<LI><A HREF=\"$link/walks/easy/millpond-circuit.html\" TARGET=\"_self\">Millpond Circuit</A><BR>FOUR FLAT MILES AROUND THE MILLPOND AND THE WATER MEADOWS
<LI><A HREF=\"$link/walks/easy/riverside-loop.htm\" TARGET=\"_self\">Riverside Loop</A><BR>ALONG THE HARROW FROM THE STONE BRIDGE TO FENNY WEIR"
  expect_body $'</UL>\nFound <B>5</B> hits for <B>LAPWING</B></BODY>\n</HTML>\n'

  search "two words, and, diagram target" "searchstring=cairn diagram" search=and "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_hits "<LI><A HREF=\"$link/walks/maps/beacon-ridge-diagram.html\" TARGET=\"$DIAGRAM_TARGET\">Beacon Ridge route diagram</A><BR>ROUTE DIAGRAM WITH DISTANCES BETWEEN STILES AND THE CAIRN
<LI><A HREF=\"$link/walks/moderate/beacon-ridge.html\" TARGET=\"_self\">Beacon Ridge</A><BR>EIGHT MILES WITH A STEEP CLIMB TO THE BEACON CAIRN"
  expect_body "Found <B>2</B> hits for <B>CAIRN</B> and <B>DIAGRAM</B>"

  # Latin-1 bytes in the query and the page, a folder with a space, a page without a title:
  # the page is UTF-8 and the link's space percent-encoded.
  search "Latin-1, space in folder, no title" $'searchstring=caf\xe9 almshouses' "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_hits "<LI><A HREF=\"$link/trips%20abroad/cevennes.html\" TARGET=\"_self\">Randonnée dans les Cévennes</A><BR>UNE SEMAINE SUR LE CHEMIN, ÉTÉ 2023
<LI><A HREF=\"$link/walks/easy/church-lane.html\" TARGET=\"_self\">church-lane.html</A>
<LI><A HREF=\"$link/walks/index.html\" TARGET=\"_self\">Our walks</A><BR>THE WALK PROGRAMME: EASY, MODERATE AND HARD ROUTES"
  expect_body "Found <B>3</B> hits for <B>CAFÉ</B> or <B>ALMSHOUSES</B>"

  request "follow a result link" --resolve "$SITE_HOST:$PORT:127.0.0.1" \
    "$BASE/trips%20abroad/cevennes.html"
  expect_status 200
  expect_body "<title>Randonn"$'\xe9'"e dans les C"$'\xe9'"vennes</title>"

  # UTF-8 words in any letter case; a file name with a space and a non-ASCII letter,
  # whose percent-encoded link the server delivers.
  search "UTF-8 words" "searchstring=МОСКВА ölpreis grat" "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_hits "<LI><A HREF=\"$link/partners/Wanderung%20%C3%BCber%20den%20Grat.html\" TARGET=\"_self\">Wanderung über den Grat – „Hohe Route“</A><BR>ZWÖLF KILOMETER ÜBER ALMWIESEN — EINKEHR IN DER HÜTTE
<LI><A HREF=\"$link/partners/index.html\" TARGET=\"_self\">Partner clubs</A><BR>WALKING CLUBS ABROAD THAT WE VISIT AND THAT VISIT US
<LI><A HREF=\"$link/partners/moskva.html\" TARGET=\"_self\">Прогулка по Москве — «Воробьёвы горы»</A><BR>ДЕСЯТЬ КИЛОМЕТРОВ ВДОЛЬ РЕКИ – БЕЗ СПЕШКИ"
  expect_body "Found <B>3</B> hits for <B>МОСКВА</B> or <B>ÖLPREIS</B> or <B>GRAT</B>"
  request "follow a UTF-8 link" --resolve "$SITE_HOST:$PORT:127.0.0.1" \
    "$BASE/partners/Wanderung%20%C3%BCber%20den%20Grat.html"
  expect_status 200
  expect_body "<title>Wanderung über den Grat – „Hohe Route“</title>"

  # Without the DOCUMENT_ROOT field the server's own DOCUMENT_ROOT decides and no target
  # is set; lighttpd's points at the cgi-bin folder, so only Apache and nginx find pages.
  search "no DOCUMENT_ROOT field" searchstring=heron
  expect_html_page "Search result"
  if [ "$SERVER_KIND" = lighttpd ]; then
    expect_body "<B>No hits found</B> !!!"
  else
    expect_hits "<LI><A HREF=\"$link/walks/easy/millpond-circuit.html\" TARGET=\"\">Millpond Circuit</A><BR>FOUR FLAT MILES AROUND THE MILLPOND AND THE WATER MEADOWS
<LI><A HREF=\"$link/walks/easy/riverside-loop.htm\" TARGET=\"\">Riverside Loop</A><BR>ALONG THE HARROW FROM THE STONE BRIDGE TO FENNY WEIR"
  fi

  # The members' folder: the server refuses it, the search leaves it out.
  request "protected page" --resolve "$SITE_HOST:$PORT:127.0.0.1" "$BASE/members/committee.htm"
  expect_status 403
  search "protected folder left out" "searchstring=treasurer membership committee" "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_hits "<LI><A HREF=\"$link/index.html\" TARGET=\"_self\">Harrowmere Hill Walkers</A><BR>SATURDAY WALKS IN THE HILLS AND VALLEYS AROUND HARROWMERE
<LI><A HREF=\"$link/news/2023/agm-minutes.htm\" TARGET=\"_self\">Minutes of the 2023 annual general meeting</A><BR>ELECTIONS, ACCOUNTS AND THE WALK PROGRAMME"
  expect_no_body "members/"

  search "no words" "searchstring=   " "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_body $'<BODY>\nno search parameters entered</BODY>\n</HTML>\n'
  expect_no_body "<UL>"

  request "POST" --resolve "$SITE_HOST:$PORT:127.0.0.1" \
    --data "searchstring=lapwing&DOCUMENT_ROOT=$SITE_ROOT" "$BASE/cgi-bin/sitesearch"
  expect_html_page "UNKNOWN REQUEST"
  expect_no_body "Found"

  request "unknown method" --resolve "$SITE_HOST:$PORT:127.0.0.1" -X DELETE \
    "$BASE/cgi-bin/sitesearch?searchstring=lapwing"
  expect_html_page "UNKNOWN REQUEST"
  expect_no_body "Found"

  search "debug, operator switch off" debug=1 searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_no_body "REQUEST_METHOD="
  expect_body "Found <B>5</B> hits"

  # The allow-list file in the CGI's work directory.
  printf 'SERVER=other.example;\n' >"$WORK_DIR/VELMORAND.SEC"
  chmod 644 "$WORK_DIR/VELMORAND.SEC"
  search "allow-list refuses" searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_html_page "Server not certified"
  expect_body $'The requesting server is not certified.\nServer name:'"${CERTIFIED_NAME^^}</BODY>"
  expect_no_body "<UL>"
  printf 'SERVER=other.example;server=%s;\n' "$CERTIFIED_NAME" >"$WORK_DIR/VELMORAND.SEC"
  search "allow-list admits" searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_body "Found <B>5</B> hits"
  rm -f "$WORK_DIR/VELMORAND.SEC"

  # Mounted at /scripts/club/sitesearch the work directory is club/ below the current one;
  # the CGI creates it, and an allow-list file there refuses only that mount.
  request "second mount" --resolve "$SITE_HOST:$PORT:127.0.0.1" \
    "$BASE/scripts/club/sitesearch?searchstring=lapwing"
  expect_html_page "Search result"
  if [ -d "$WORK_DIR/club" ]; then pass; else fail "work directory $WORK_DIR/club not created"; fi
  printf 'SERVER=other.example;\n' >"$WORK_DIR/club/VELMORAND.SEC"
  chmod 644 "$WORK_DIR/club/VELMORAND.SEC"
  request "second mount refused" --resolve "$SITE_HOST:$PORT:127.0.0.1" \
    "$BASE/scripts/club/sitesearch?searchstring=lapwing"
  expect_html_page "Server not certified"
  expect_body "Server name:${CERTIFIED_NAME^^}</BODY>"
  search "first mount still served" searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_body "Found <B>5</B> hits"

  # The example configuration keeps an access log (complete once the server stopped).
  "${SERVER_KIND}_stop"
  REQUEST_NAME="access log"
  if grep -qF "GET /cgi-bin/sitesearch?searchstring=lapwing" "$DEPLOY_DIR"/run/*-access.log; then
    pass
  else
    fail "no search in $(echo "$DEPLOY_DIR"/run/*-access.log)"
  fi
  if ! server_up 1; then
    REQUEST_NAME="restart with SITESEARCH_DEBUG=1"
    fail "server did not start"
    report
    return
  fi
  link="HTTP://$SITE_HOST:$PORT"
  search "debug, operator switch on" debug=1 searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_html_page "Search result"
  expect_body $'\nREQUEST_METHOD=GET\n'
  expect_body $'\nSITESEARCH_DEBUG=1\n'
  expect_body $'\nSCRIPT_NAME=/cgi-bin/sitesearch\n'
  # Each entry is HTML-escaped.
  expect_body $'\nQUERY_STRING=debug=1&amp;searchstring=lapwing&amp;'
  expect_body "Found <B>5</B> hits"
  search "no debug parameter, switch on" searchstring=lapwing "${FORM_FIELDS[@]}"
  expect_no_body "REQUEST_METHOD="
  expect_body "Found <B>5</B> hits"

  report
}
