#!/usr/bin/env bash
# Installation and the Debian package: configures and builds the program in a temporary
# folder, installs it into a DESTDIR (default and changed CGI folder), builds the .deb
# with cpack and checks its contents and control fields, and renders the man page.
# The final line is "N passed, M failed".
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}

setup_failed() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

bash "$SITESEARCH_SOURCE_DIR/tests/install_deps.sh" dpkg-dev file man-db groff-base ||
  setup_failed "could not install the packaging tools"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
RESPONSE_DIR=$WORK
source "$HERE/lib/checks.sh"
BUILD=$WORK/build

# Checks a condition given as a command; NAME labels a failure.
expect() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# The files below a folder, one relative path a line, sorted.
tree_files() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# Runs a sitesearch binary as a CGI for one search in a tiny tree; prints the page.
run_cgi() {
  mkdir -p "$WORK/site" "$WORK/cwd"
  printf '<title>Packaged</title>needle\n' >"$WORK/site/page.html"
  (cd "$WORK/cwd" && env -i REQUEST_METHOD=GET QUERY_STRING=searchstring=needle \
    DOCUMENT_ROOT="$WORK/site" HTTP_HOST=example.test SCRIPT_NAME=/cgi-bin/sitesearch "$1")
}

REQUEST_NAME="configure and build"
if cmake -S "$SITESEARCH_SOURCE_DIR" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_INSTALL_PREFIX=/usr -DSITESEARCH_TESTS=OFF >"$WORK/configure.log" 2>&1 &&
   cmake --build "$BUILD" -j"$(nproc)" >"$WORK/build.log" 2>&1; then
  pass
else
  fail "$(tail -n 20 "$WORK/configure.log" "$WORK/build.log" 2>/dev/null)"
  report
  exit 1
fi

REQUEST_NAME="cmake --install, default CGI folder"
DEST=$WORK/dest
if DESTDIR=$DEST cmake --install "$BUILD" >"$WORK/install.log" 2>&1; then pass; else fail "$(cat "$WORK/install.log")"; fi
want="usr/lib/cgi-bin/sitesearch
usr/share/doc/sitesearch/README.md
usr/share/man/man8/sitesearch.8.gz
usr/share/sitesearch/modern.mustache"
got=$(tree_files "$DEST")
expect "installed files:"$'\n'"$got" [ "$got" = "$want" ]
expect "program mode $(stat -c %a "$DEST/usr/lib/cgi-bin/sitesearch" 2>&1)" \
  [ "$(stat -c %a "$DEST/usr/lib/cgi-bin/sitesearch" 2>&1)" = 755 ]
page=$(run_cgi "$DEST/usr/lib/cgi-bin/sitesearch")
expect "installed program does not answer a search:"$'\n'"$page" \
  grep -qF '<LI><A HREF="HTTP://example.test/page.html" TARGET="">Packaged</A>' <<<"$page"
expect "installed man page is not gzip data" \
  gzip -t "$DEST/usr/share/man/man8/sitesearch.8.gz"
expect "installed man page differs from docs/sitesearch.8" \
  cmp -s <(gzip -dc "$DEST/usr/share/man/man8/sitesearch.8.gz") "$SITESEARCH_SOURCE_DIR/docs/sitesearch.8"
expect "installed page template differs from page/modern.mustache" \
  cmp -s "$DEST/usr/share/sitesearch/modern.mustache" "$SITESEARCH_SOURCE_DIR/page/modern.mustache"

REQUEST_NAME="cmake --install, SITESEARCH_CGI_DIR changed"
DEST2=$WORK/dest2
if cmake -S "$SITESEARCH_SOURCE_DIR" -B "$BUILD" -DSITESEARCH_CGI_DIR=/srv/www/cgi-bin >/dev/null 2>&1 &&
   DESTDIR=$DEST2 cmake --install "$BUILD" >/dev/null 2>&1; then pass; else fail "reconfigure or install failed"; fi
expect "no program in srv/www/cgi-bin:"$'\n'"$(tree_files "$DEST2")" [ -x "$DEST2/srv/www/cgi-bin/sitesearch" ]
expect "program also in usr/lib/cgi-bin" [ ! -e "$DEST2/usr/lib/cgi-bin/sitesearch" ]
cmake -S "$SITESEARCH_SOURCE_DIR" -B "$BUILD" -DSITESEARCH_CGI_DIR=/usr/lib/cgi-bin >/dev/null 2>&1

REQUEST_NAME="cpack"
if (cd "$BUILD" && cpack -G DEB) >"$WORK/cpack.log" 2>&1; then pass; else fail "$(tail -n 30 "$WORK/cpack.log")"; fi
arch=$(dpkg --print-architecture)
deb=$BUILD/sitesearch_1.0.0_$arch.deb
expect "no $deb; cpack made: $(cd "$BUILD" && ls ./*.deb 2>&1)" [ -f "$deb" ]

REQUEST_NAME="package contents"
# dpkg-deb -c: mode, owner, size, date, time, path.
listing=$(dpkg-deb -c "$deb" 2>&1)
files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | LC_ALL=C sort)
want="-rw-r--r-- root/root ./usr/share/doc/sitesearch/README.md
-rw-r--r-- root/root ./usr/share/man/man8/sitesearch.8.gz
-rw-r--r-- root/root ./usr/share/sitesearch/modern.mustache
-rwxr-xr-x root/root ./usr/lib/cgi-bin/sitesearch"
expect "files in the package:"$'\n'"$listing" [ "$files" = "$(LC_ALL=C sort <<<"$want")" ]
extract=$WORK/extract
dpkg-deb -x "$deb" "$extract"
described=$(file -b "$extract/usr/lib/cgi-bin/sitesearch")
expect "packaged program is not a stripped executable: $described" \
  grep -qE 'ELF .*executable.*, stripped' <<<"$described"
page=$(run_cgi "$extract/usr/lib/cgi-bin/sitesearch")
expect "packaged program does not answer a search:"$'\n'"$page" \
  grep -qF '<LI><A HREF="HTTP://example.test/page.html" TARGET="">Packaged</A>' <<<"$page"

REQUEST_NAME="package control fields"
field() { dpkg-deb -f "$deb" "$1" 2>/dev/null; }
while IFS='|' read -r name value; do
  expect "$name is '$(field "$name")', expected '$value'" [ "$(field "$name")" = "$value" ]
done <<EOF
Package|sitesearch
Version|1.0.0
Architecture|$arch
Section|web
Priority|optional
EOF
expect "no Maintainer with an address: '$(field Maintainer)'" grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$' <<<"$(field Maintainer)"
expect "Description: '$(field Description | head -n 1)'" \
  [ "$(field Description | head -n 1)" = "site search for web servers, run as a CGI program" ]
# A static program depends on nothing; a dynamic one only on the C and C++ runtime:
# libc6, libstdc++6 and the compiler's libgcc-s1.
depends=$(field Depends)
others=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/ .*//' | grep -vxE 'libc6|libstdc\+\+6|libgcc-s1' || true)
if file -L "$DEST/usr/lib/cgi-bin/sitesearch" | grep -q 'statically linked'; then
  expect "static program with Depends: '$depends'" [ -z "$depends" ]
else
  expect "Depends: '$depends'" [ -n "$depends" -a -z "$others" ]
  expect "Depends lacks libc6: '$depends'" grep -qE '(^|, )libc6( |,|$)' <<<"$depends"
fi

REQUEST_NAME="man page"
manpage=$DEST/usr/share/man/man8/sitesearch.8.gz
warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manpage" >"$WORK/man.txt"; } 2>&1)
expect "man -l warns:"$'\n'"$warnings" [ -z "$warnings" ]
warnings=$(groff -man -ww -z "$SITESEARCH_SOURCE_DIR/docs/sitesearch.8" 2>&1)
expect "groff warns:"$'\n'"$warnings" [ -z "$warnings" ]
expect "rendered page lacks its header" grep -qE '^SITESEARCH\(8\) ' "$WORK/man.txt"
# What a webmaster looks up: the sections, every request parameter, the operator
# settings, the allow-list file and the security notes.
for text in NAME SYNOPSIS 'REQUEST PARAMETERS' 'THE RESULT PAGE' ENVIRONMENT FILES SECURITY \
  searchstring=words search=mode base=folder DOCUMENT_ROOT=folder DIAGRAM_TARGET=name \
  NONDIAGRAM_TARGET=name SEARCH_ROOT_URL=url SITESEARCH_ROOTS SITESEARCH_DEBUG \
  SITESEARCH_THREADS VELMORAND.SEC 'The work directory' 'UseCanonicalName Off' \
  'Server not certified' 'UNKNOWN REQUEST' 'no search parameters entered'; do
  expect "rendered page lacks '$text'" grep -qF -- "$text" "$WORK/man.txt"
done
expect "rendered page lacks the debug parameter" grep -qE '^ +debug ' "$WORK/man.txt"

report
