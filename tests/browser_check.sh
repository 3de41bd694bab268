#!/usr/bin/env bash
# zental-view's web page in a real browser (Debian's chromium, headless, with
# the network closed): the page loads without a console error; the text of
# its rows, as the browser holds them, is the --plain rendering; at 1024 px
# every page is 80 columns wide, no row wraps and nothing scrolls sideways.
# A screenshot is kept in OUT.
#
#   tests/browser_check.sh MKBOARD ZENTAL VIEW OUT
#
# Exits 77 (skipped) when chromium is not installed.
set -euo pipefail
mkboard=$1 zental=$2 view=$3 out=$4

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  echo "Skipped: chromium is not installed (apt-get install chromium)"
  exit 77
fi
fail() { echo "browser check: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh profile each time, nothing fetched, nothing kept. The sandbox
# cannot start as root.
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile"
       --window-size=1024,768 --enable-logging=stderr --v=0)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
browse() {  # page, what to do ... -> the browser's standard output; its log in $work/log
  local page=$1
  shift
  "$browser" "${flags[@]}" "$@" "file://$page" 2>"$work/log" </dev/null
}
# What the page said on its console (errors, uncaught exceptions).
console_lines() { grep ':CONSOLE' "$work/log" || true; }

"$mkboard" --quiet "$work/board" --users 500 --seed 3
(cd "$work/board" && "$zental" >/dev/null)
"$view" --html "$work/board/BLT1" >"$work/page.html"
"$view" --plain "$work/board/BLT1" >"$work/plain.txt"

# The log shows console messages: a page that makes one must be seen.
printf '<!DOCTYPE html><html><body><script>console.error("probe")</script></body></html>\n' >"$work/probe.html"
browse "$work/probe.html" --dump-dom >/dev/null
console_lines | grep -q probe || fail "the browser's log does not show console messages; cannot check the page"

# Loaded: no console message, and the rows' text as the browser holds it.
browse "$work/page.html" --dump-dom >"$work/dom.html"
messages=$(console_lines)
[ -z "$messages" ] || fail "the page wrote to the console:
$messages"
grep -q '<pre' "$work/dom.html" || fail "the browser shows no rows: $(head -c 300 "$work/dom.html")"
# The text of every <pre> (a page of rows): tags dropped, entities read.
awk '{
    line = $0
    if (!on && (at = index(line, "<pre"))) { line = substr(line, at); sub(/^<pre[^>]*>/, "", line); on = 1 }
    if (!on) next
    last = 0
    if ((at = index(line, "</pre>"))) { line = substr(line, 1, at - 1); on = 0; last = 1 }
    gsub(/<[^>]*>/, "", line)
    gsub(/&lt;/, "<", line); gsub(/&gt;/, ">", line); gsub(/&quot;/, "\"", line)
    gsub(/&#39;/, "\047", line); gsub(/&nbsp;/, " ", line); gsub(/&amp;/, "\\&", line)
    if (!last || line != "") print line
  }' "$work/dom.html" >"$work/rows.txt"
# --plain puts a line holding a form feed between pages.
grep -v $'^\f$' "$work/plain.txt" >"$work/plain-rows.txt" || true
[ -s "$work/plain-rows.txt" ] || fail "zental-view --plain wrote no rows"
diff "$work/plain-rows.txt" "$work/rows.txt" >"$work/diff" ||
  { head -20 "$work/diff" >&2; fail "the rows in the browser differ from --plain"; }
pages=$(grep -c '<pre' "$work/dom.html")

# The layout, measured in the browser by a script added to a copy of the
# page (it only reads the layout): the width of each page in characters of
# its own font, its rendered lines against its text lines, and the widths
# of the document and the window.
sed 's|</body>|<script>\
const probe = document.createElement("pre");\
probe.style.cssText = "display: inline-block; width: auto";\
probe.textContent = "M".repeat(80);\
document.body.appendChild(probe);\
const column = probe.getBoundingClientRect().width / 80;\
probe.remove();\
const report = [];\
for (const pre of document.querySelectorAll("pre")) {\
  const box = pre.getBoundingClientRect();\
  const lines = pre.textContent.replace(/\\n$/, "").split("\\n").length;\
  const shown = Math.round(box.height / parseFloat(getComputedStyle(pre).lineHeight));\
  report.push(`columns=${(box.width / column).toFixed(2)} lines=${lines} shown=${shown}`);\
}\
const root = document.documentElement;\
report.push(`document=${root.scrollWidth} window=${root.clientWidth}`);\
document.body.setAttribute("data-layout", report.join(";"));\
</script></body>|' "$work/page.html" >"$work/measured.html"
grep -q 'data-layout' "$work/measured.html" || fail "could not add the measuring script to the page"
browse "$work/measured.html" --dump-dom >"$work/measured-dom.html"
layout=$(sed -n 's/.*data-layout="\([^"]*\)".*/\1/p' "$work/measured-dom.html")
[ -n "$layout" ] || fail "the measuring script reported nothing: $(console_lines)"
echo "$layout" | tr ';' '\n' | awk -v pages="$pages" -F'[ =]' '
  /^columns=/ {
    n++
    if ($2 < 79.5 || $2 > 80.5) { print "a page is " $2 " columns wide, not 80"; bad = 1 }
    if ($4 != $6) { print "a page of " $4 " lines shows as " $6 ": a row wraps"; bad = 1 }
  }
  /^document=/ { if ($2 > $4) { print "the page is " $2 " px wide in a window of " $4 ": it scrolls sideways"; bad = 1 } }
  END {
    if (n != pages) { print n " pages measured of " pages; bad = 1 }
    exit bad
  }' >&2 || fail "layout at 1024 px: $layout"

browse "$work/page.html" --window-size=1024,1400 --screenshot="$out/bulletin-1024.png" >/dev/null
[ -s "$out/bulletin-1024.png" ] || fail "no screenshot"
echo "$pages pages, $(wc -l <"$work/rows.txt") rows as --plain has them, no console message;" \
     "at 1024 px: $(echo "$layout" | tr ';' ' ')"
echo "screenshot: $out/bulletin-1024.png"
