#!/usr/bin/env bash
# Renders the sample board's bulletin as callers see it, into docs/bulletin.png,
# and its report of top file uploaders made through the template TOPFILES.TPL
# into docs/own-report.png.
# Needs Debian's ansilove (apt-get install ansilove).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target zental zental-mkboard zental-view >/dev/null
board=build/default/picture-board
rm -rf "$board"
build/default/tools/zental-mkboard --quiet "$board"
(cd "$board" && ../zental >/dev/null)
# The ANSI export shows the reports one after another, as a caller sees them
# page by page (ansilove would act on the board's own @CLS@ macro instead).
build/default/tools/view/zental-view --ansi "$board/BLT1" >"$board/bulletin.ans"
ansilove -q -t ans -o docs/bulletin.png "$board/bulletin.ans"
echo "wrote docs/bulletin.png"
build/default/tools/view/zental-view --ansi "$board/BLT2" >"$board/own-report.ans"
ansilove -q -t ans -o docs/own-report.png "$board/own-report.ans"
echo "wrote docs/own-report.png"
