#!/usr/bin/env bash
# Renders the sample board's bulletin as callers see it, into docs/bulletin.png.
# Needs Debian's ansilove (apt-get install ansilove), which reads PCBoard @X files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target zental zental-mkboard >/dev/null
board=build/default/picture-board
rm -rf "$board"
build/default/tools/zental-mkboard "$board"
(cd "$board" && ../zental >/dev/null)
# @CLS@ and @MORE@ are the board's own macros: a caller sees them as a cleared
# screen and a pause, so the picture leaves them out and shows every report.
sed 's/@CLS@//g; s/@MORE@//g' "$board/BLT1" >"$board/bulletin.pcb"
ansilove -q -t pcb -c 80 -o docs/bulletin.png "$board/bulletin.pcb"
echo "wrote docs/bulletin.png"
