#!/usr/bin/env bash
# The documentation's shell commands. Every ```sh or ```bash block of README.md and
# docs/*.md must be valid shell (bash -n). A block opened with ```sh runnable is also
# run: with bash -euo pipefail, in an empty folder of its own, with the program on PATH
# as `sitesearch` (a copy of SITESEARCH_BIN, default build/release/sitesearch), and must
# exit 0 within 60 s; such a block checks what it shows with grep or test.
# Prints "N passed, M failed".
set -uo pipefail
export LC_ALL=C
HERE=$(cd "$(dirname "$0")" && pwd)
SITESEARCH_SOURCE_DIR=${SITESEARCH_SOURCE_DIR:-$(cd "$HERE/../.." && pwd)}
SITESEARCH_BIN=${SITESEARCH_BIN:-$SITESEARCH_SOURCE_DIR/build/release/sitesearch}

[ -x "$SITESEARCH_BIN" ] || { echo "FAIL: no sitesearch binary at $SITESEARCH_BIN"; echo "0 passed, 1 failed"; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/sitesearch-docs.XXXXXX")
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
# Open to every user: a block may run the program as another one.
chmod 755 "$scratch"
mkdir -m 755 "$scratch/bin"
install -m 755 "$SITESEARCH_BIN" "$scratch/bin/sitesearch"

passed=0
failed=0
runnable=0

# Splits FILE's fenced shell blocks into $scratch/blocks/NAME.N.sh (the fence's
# indentation removed), with .run beside the runnable ones; prints the file names.
extract() {
  local file=$1 name
  name=$(basename "$file" .md)
  awk -v out="$scratch/blocks/$name" '
    !inside && match($0, /^ *```/) {
      indent = RLENGTH - 3
      info = substr($0, RLENGTH + 1)
      if (info ~ /^(sh|bash)( |$)/) {
        inside = 1; count++
        file = out "." count ".sh"
        printf "" > file
        if (info ~ /^sh runnable *$/) { printf "" > (out "." count ".run") }
        print file
      } else if (info != "") {
        other = 1
      } else {
        other = !other
      }
      next
    }
    inside && $0 ~ /^ *``` *$/ { inside = 0; close(file); next }
    inside { print substr($0, indent + 1) >> file }
  ' "$file"
}

mkdir -p "$scratch/blocks"
for doc in "$SITESEARCH_SOURCE_DIR/README.md" "$SITESEARCH_SOURCE_DIR"/docs/*.md; do
  while read -r block; do
    label="${doc#"$SITESEARCH_SOURCE_DIR"/}, shell block ${block##*/}"
    label=${label%.sh}
    if ! err=$(bash -n "$block" 2>&1); then
      echo "FAIL: $label is not valid shell: $err"
      failed=$((failed + 1))
      continue
    fi
    if [ ! -e "${block%.sh}.run" ]; then
      passed=$((passed + 1))
      continue
    fi
    runnable=$((runnable + 1))
    dir=$scratch/run.$runnable
    mkdir -m 755 "$dir"
    if out=$(cd "$dir" && PATH="$scratch/bin:$PATH" timeout 60 bash -euo pipefail "$block" 2>&1 </dev/null); then
      echo "ok: $label (run)"
      passed=$((passed + 1))
    else
      echo "FAIL: $label exited with status $?:"
      sed 's/^/    /' <<<"$out" | head -40
      failed=$((failed + 1))
    fi
  done < <(extract "$doc")
done

# The convention must still be in use, or nothing is run at all.
if [ "$runnable" -eq 0 ]; then
  echo "FAIL: no block marked as runnable (\`\`\`sh runnable) in README.md or docs/*.md"
  failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
