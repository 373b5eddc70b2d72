#!/usr/bin/env bash
# Fills in the templates in this folder and installs the sample site.
#
#   render.sh TEMPLATE OUTPUT NAME=value...
#       writes TEMPLATE to OUTPUT with every @NAME@ replaced by its value; stops with an
#       error when a token is left over (a misspelt or forgotten name).
#   render.sh --site SOURCE DEST
#       copies the sample site SOURCE to DEST and writes DEST's absolute path into the
#       search form of DEST/index.html (the hidden DOCUMENT_ROOT field).
#
# The templates set SITESEARCH_CHARSET=utf-8: the sample site, its file names and its
# form (which sends UTF-8, having no accept-charset) are UTF-8.
set -euo pipefail
# Bash 5.2 expands "&" in a ${var//pattern/replacement}; values are paths, keep them literal.
shopt -u patsub_replacement 2>/dev/null || true

die() { echo "render.sh: $*" >&2; exit 1; }

fill() {
  local template=$1 output=$2 text pair name
  shift 2
  [ -r "$template" ] || die "cannot read $template"
  text=$(<"$template")
  for pair in "$@"; do
    name=${pair%%=*}
    [ "$name" != "$pair" ] || die "expected NAME=value, got '$pair'"
    text=${text//@"$name"@/${pair#*=}}
  done
  if grep -qoE '@[A-Z][A-Z_]*@' <<<"$text"; then
    die "$template: no value for $(grep -oE '@[A-Z][A-Z_]*@' <<<"$text" | sort -u | tr '\n' ' ')"
  fi
  printf '%s\n' "$text" >"$output"
}

if [ "${1:-}" = --site ]; then
  [ $# -eq 3 ] || die "usage: render.sh --site SOURCE DEST"
  mkdir -p "$3"
  cp -R "$2"/. "$3"/
  dest=$(cd "$3" && pwd)
  fill "$2/index.html" "$dest/index.html" SITE_ROOT="$dest"
  exit 0
fi
[ $# -ge 2 ] || die "usage: render.sh TEMPLATE OUTPUT NAME=value..."
fill "$@"
