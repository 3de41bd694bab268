#!/usr/bin/env bash
# Measures the two helper programs:
#   1. zental-mkboard writing a board of 1,000,000 users (a 400 MB USERS file);
#   2. zental-view's time and peak resident memory on a bulletin of about
#      50 MB (the sample board's bulletin over and over), for each output.
# Each time is the median of RUNS runs. Usage: bench/tools.sh [RUNS] (default 5).
set -euo pipefail

runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAL_TESTS=OFF >/dev/null
cmake --build "$build" --target zental zental-mkboard zental-view >/dev/null
mkboard=$build/tools/zental-mkboard
view=$build/tools/view/zental-view
work=$build/tools-bench
rm -rf "$work"
mkdir -p "$work"

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

make_million() { rm -rf "$work/million" && "$mkboard" "$work/million" --users 1000000 --quiet; }
times=()
for ((i = 0; i < runs; i++)); do times+=("$(elapsed make_million)"); done
echo "zental-mkboard DIR --users 1000000: $(printf '%s\n' "${times[@]}" | median) s   (runs: ${times[*]})"
rm -rf "$work/million"

"$mkboard" "$work/board" --quiet
(cd "$work/board" && "$build/zental" </dev/null >/dev/null)
copies=$((50000000 / $(wc -c <"$work/board/BLT1") + 1))
for ((i = 0; i < copies; i++)); do cat "$work/board/BLT1"; done >"$work/big.blt"
echo "bulletin: $(wc -c <"$work/big.blt") bytes"
for option in "" --plain --html --ansi; do
    show() { "$view" $option "$work/big.blt" >/dev/null; }
    times=()
    for ((i = 0; i < runs; i++)); do times+=("$(elapsed show)"); done
    peak=$(/usr/bin/time -f '%M' "$view" $option "$work/big.blt" 2>&1 >/dev/null | tail -n 1)
    printf 'zental-view %-8s %s s, peak %s KiB\n' "${option:-(colour)}" "$(printf '%s\n' "${times[@]}" | median)" "$peak"
done
rm -rf "$work"
