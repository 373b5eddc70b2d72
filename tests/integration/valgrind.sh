#!/usr/bin/env bash
# The program under valgrind memcheck: a representative set of requests (ordinary pages
# and hostile input) against a Debug build. Each request must exit 0 with a complete
# page and nothing on standard error, and valgrind must report no invalid access, no use
# of uninitialised memory and no leak (definite, indirect or possible).
# Builds build/valgrind/ (Debug, dynamically linked, no sanitizers). Prints "N passed, M failed".
set -uo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/valgrind

bash tests/install_deps.sh valgrind || exit 1
# Linked dynamically: memcheck replaces malloc and knows the C library only then.
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSITESEARCH_SANITIZE=OFF \
         -DSITESEARCH_STATIC=OFF -DSITESEARCH_TESTS=OFF >/dev/null &&
       cmake --build "$build" --target sitesearch -j"$(nproc)" >/dev/null; }; then
  echo "FAIL: Debug build"
  echo "0 passed, 1 failed"
  exit 1
fi
bin=$build/sitesearch

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-valgrind.XXXXXX")
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
# Most requests search $site, which holds every odd kind of entry but is quick to walk.
# The two large parts sit beside it in $full, searched by the requests that need them:
# walking the chain of 20,000 folders with the listing threads takes valgrind some
# 20 s, which every request would pay if the chain were inside $site.
full=$scratch/full
site=$full/site
cwd=$scratch/cgi
outside=$full/outside
small=$scratch/small
mkdir -p "$small" "$site/sub" "$site/fifo" "$site/dir/x.htm" "$site/zero" "$site/bytes" "$cwd" \
  "$cwd/refusing" "$outside"

# ---- the tree ----
printf '<html><title>Home</title><meta name="description" content="The start page">apple pear</html>' \
  >"$site/index.htm"
printf '<TITLE>Map</TITLE>content_is_a_velmorand_diagram apple' >"$site/sub/map.html"
printf 'pear only' >"$site/sub/other.ASP"
printf 'apple' >"$site/notes.txt"
printf 'apple' >"$site/dir/x.htm/inner.htm"
printf '\377\376<title>\377t</title>apple\000pear' >"$site/bytes/odd.htm"
printf 'apple' >"$outside/secret.htm"
printf '<title>Small</title>apple' >"$small/one.htm"
mkfifo "$site/fifo/x.htm"
ln -s /dev/zero "$site/zero/x.htm"
ln -s .. "$site/sub/up"
ln -s "$site" "$site/sub/root"
ln -s ../outside "$site/escape"
truncate -s 2G "$site/sparse.htm"
# A chain of 20,000 directories, made one level at a time (one process: relative steps).
(cd "$full" && perl -e 'mkdir "deep" or die; chdir "deep" or die;
  for (1..20000) { mkdir "d" or die; chdir "d" or die }
  open(my $f, ">", "bottom.htm") or die; print $f "apple";') || { echo "cannot make the chain"; exit 1; }
printf 'SERVER=example.org;' >"$cwd/refusing/VELMORAND.SEC"
# Enough results that the page outgrows a pipe's buffer.
mkdir -p "$full/bulk"
title=$(head -c 400 /dev/zero | tr '\0' 't')
for i in $(seq 400); do printf '<title>%s</title>bulkword' "$title" >"$full/bulk/b$i.htm"; done

# ---- large inputs ----
long_query="searchstring=apple"
long_query+=$(seq -f '+w%g' 1 2500 | tr -d '\n')
long_query+=$(seq -f '&p%g=%%41' 1 12000 | tr -d '\n')
long_query=${long_query:0:131000}
seq -f 'p%g=v%%41' 1 100000 | tr '\n' '&' >"$scratch/big_body"
head -c $((4 * 1024 * 1024 - $(stat -c %s "$scratch/big_body"))) /dev/zero | tr '\0' 'x' \
  >>"$scratch/big_body"
printf 'searchstring=apple&a=%%00\000\377' >"$scratch/odd_body"
: >"$scratch/empty"

base_env=(REQUEST_METHOD=GET "DOCUMENT_ROOT=$site" HTTP_HOST=example.org
          SCRIPT_NAME=/cgi-bin/sitesearch SERVER_NAME=example.org)

# Requests run side by side, one per processor: valgrind runs the program's threads one
# at a time, so a request keeps one processor busy. Each request reports into its own
# numbered file, printed in order at the end.
parallel=$(nproc)
[ "$parallel" -ge 2 ] || parallel=2
requests=0
mkdir -p "$scratch/reports"

# vg NAME INPUT_FILE EXPECTED_TEXT [VAR=value ...]: one request under memcheck, started
# in the background. With READER_BYTES set, the reader takes only that much of the page
# and goes away.
vg() {
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  requests=$((requests + 1))
  local dir=$scratch/request$requests
  mkdir -p "$dir"
  vg_one "$dir" "$@" >"$scratch/reports/$(printf '%03d' "$requests")" 2>&1 &
}

vg_one() {
  local dir=$1 name=$2 input=$3 expected=$4
  shift 4
  local log=$dir/vg.log out=$dir/out err=$dir/err status problems=() start=$SECONDS
  : >"$log"
  if [ -n "${READER_BYTES:-}" ]; then
    (cd "$cwd" && env -i "$@" timeout 300 valgrind -q --error-exitcode=99 --leak-check=full --suppressions="$root/tests/integration/valgrind.supp" \
       --errors-for-leak-kinds=definite,indirect,possible \
       --show-leak-kinds=definite,indirect,possible --track-fds=no --log-file="$log" \
       "$bin" <"$input" 2>"$err"; echo $? >"$dir/status") | head -c "$READER_BYTES" >"$out"
    status=$(cat "$dir/status")
  else
    (cd "$cwd" && env -i "$@" timeout 300 valgrind -q --error-exitcode=99 --leak-check=full --suppressions="$root/tests/integration/valgrind.supp" \
       --errors-for-leak-kinds=definite,indirect,possible \
       --show-leak-kinds=definite,indirect,possible --log-file="$log" \
       "$bin" <"$input" >"$out" 2>"$err")
    status=$?
  fi
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  [ -s "$log" ] && problems+=("valgrind: $(head -c 3000 "$log")")
  [ -s "$err" ] && problems+=("standard error: $(head -c 500 "$err")")
  if [ -z "${READER_BYTES:-}" ]; then
    head -c 45 "$out" | grep -q '^Content-type: text/html$' || problems+=("no CGI header")
    [ "$(tail -c 16 "$out")" = "$(printf '</BODY>\n</HTML>\n')" ] || problems+=("page not complete")
    grep -qF -- "$expected" "$out" || problems+=("missing: $expected")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name ($((SECONDS - start))s)"
  else
    echo "FAIL: $name"
    printf '    %s\n' "${problems[@]}"
  fi
}

e=$scratch/empty
# The two longest requests first, so that the others run beside them.
vg "special files, loops, deep chain, 2 GiB sparse file" "$e" \
  "HTTP://example.org/site/dir/x.htm/inner.htm" "${base_env[@]}" "DOCUMENT_ROOT=$full" \
  "QUERY_STRING=searchstring=apple"
vg "POST, 4 MiB body with 100,000 parameters" "$scratch/big_body" "UNKNOWN request" \
  REQUEST_METHOD=POST CONTENT_LENGTH=$((4 * 1024 * 1024))
hit='<LI><A HREF="HTTP://example.org/index.htm" TARGET="">Home</A><BR>THE START PAGE'
vg "search with hits" "$e" "$hit" "${base_env[@]}" "QUERY_STRING=searchstring=apple+kiwi"
vg "and mode, no hits" "$e" "No hits found" "${base_env[@]}" \
  "QUERY_STRING=searchstring=apple+kiwi&search=and"
vg "no search words" "$e" "no search parameters entered" "${base_env[@]}" "QUERY_STRING=searchstring=+++"
vg "honoured DOCUMENT_ROOT with targets and root URL" "$e" \
  '<LI><A HREF="https://s.example/x/map.html" TARGET="dia">Map</A>' "${base_env[@]}" \
  "QUERY_STRING=searchstring=apple&DOCUMENT_ROOT=$site/sub&DIAGRAM_TARGET=dia&NONDIAGRAM_TARGET=n&SEARCH_ROOT_URL=https://s.example/x"
vg "debug listing allowed" "$e" "SITESEARCH_DEBUG=1" "${base_env[@]}" SITESEARCH_DEBUG=1 \
  "QUERY_STRING=debug=&searchstring=apple"
vg "refused server" "$e" "Server not certified" "${base_env[@]}" \
  SCRIPT_NAME=/scripts/refusing/sitesearch SERVER_NAME=evil.example "QUERY_STRING=searchstring=apple"
vg "listed server" "$e" "$hit" "${base_env[@]}" SCRIPT_NAME=/scripts/refusing/sitesearch \
  SERVER_NAME=Example.ORG "QUERY_STRING=searchstring=apple"
vg "POST" "$scratch/odd_body" "UNKNOWN request" REQUEST_METHOD=POST CONTENT_LENGTH=24 \
  "DOCUMENT_ROOT=$site"
vg "POST, CONTENT_LENGTH 2147483647, short body" "$scratch/odd_body" "UNKNOWN request" \
  REQUEST_METHOD=POST CONTENT_LENGTH=2147483647
vg "POST, CONTENT_LENGTH 99999999999999999999" "$scratch/odd_body" "UNKNOWN request" \
  REQUEST_METHOD=POST CONTENT_LENGTH=99999999999999999999
vg "POST, negative CONTENT_LENGTH" "$scratch/odd_body" "UNKNOWN request" REQUEST_METHOD=POST \
  CONTENT_LENGTH=-5
vg "other method, no environment" "$e" "UNKNOWN request"
# Thousands of words against every document cost much under valgrind: a small tree.
vg "128 KiB query string" "$e" "<B>W2500</B>" "${base_env[@]}" "DOCUMENT_ROOT=$small" \
  "QUERY_STRING=$long_query"
vg "escapes and odd bytes" "$e" "Searching for <B>AP</B>" "${base_env[@]}" \
  "QUERY_STRING=%&%%41&searchstring=ap%00ple&%FF=%FF&x=%4"
vg "0xFF in documents" "$e" $'\377t</A>' "${base_env[@]}" "QUERY_STRING=searchstring=%FFt"
vg "base traversal" "$e" "HTTP://example.org/index.htm" "${base_env[@]}" \
  "QUERY_STRING=searchstring=apple&base=..%2F..%2Foutside"
vg "DOCUMENT_ROOT through a link outside" "$e" "HTTP://example.org/index.htm" "${base_env[@]}" \
  "QUERY_STRING=searchstring=apple&DOCUMENT_ROOT=$site/escape&SEARCH_ROOT_URL=javascript:x"
vg "script in the root URL" "$e" "HTTP://example.org/map.html" "${base_env[@]}" \
  "QUERY_STRING=searchstring=apple&DOCUMENT_ROOT=$site/sub&SEARCH_ROOT_URL=%20javascript:alert(1)"
READER_BYTES=300 vg "reader goes away" "$e" "" "${base_env[@]}" "DOCUMENT_ROOT=$full/bulk" \
  "QUERY_STRING=searchstring=bulkword"

wait
cat "$scratch/reports/"*
passed=$(cat "$scratch/reports/"* | grep -c '^ok: ')
failed=$(cat "$scratch/reports/"* | grep -c '^FAIL: ')
[ $((passed + failed)) -eq "$requests" ] || { echo "FAIL: $((requests - passed - failed)) requests gave no report"; failed=$((failed + 1)); }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
