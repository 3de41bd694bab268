#!/usr/bin/env bash
# The Windows build's scan under Wine: zental.exe on a board of 1,000,000
# users (400 MB, list_size 999, output not a console) against `type USERS`
# in Wine's cmd, and against Wine starting a program that does nothing
# (hold_file.exe with no arguments prints its usage and ends), warm cache.
# Each figure is the median of RUNS runs. Usage: bench/wine_scan.sh [RUNS]
# (default 7); needs the `windows` build (cmake --workflow --preset windows).
set -euo pipefail

runs=${1:-7}
users=${USERS_COUNT:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/windows
export WINEPREFIX=$build/wine WINEDEBUG=-all
board=$root/build/bench-wine/random
mkdir -p "$(dirname "$board")"

rm -rf "$board"
wine "$build/tools/zental-mkboard.exe" "$board" --users "$users" --seed 1 >/dev/null
sed -i '19s/.*/999\r/' "$board/ZENTAL.CFG"
wineserver -p 60 || true  # one Wine server for all the runs, as on a running desktop

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

type_users() { (cd "$board" && wine cmd /c type USERS >/dev/null); }
run_zental() { (cd "$board" && wine "$build/zental.exe" </dev/null >/dev/null); }
start_only() { wine "$build/tests/hold_file.exe" >/dev/null 2>&1 || true; }
cat_users() { cat "$board/USERS" >/dev/null; }

for _ in 1 2; do cat_users; type_users; run_zental; done

type_times=() zental_times=() start_times=() cat_times=()
for ((i = 0; i < runs; i++)); do
    start_times+=("$(elapsed start_only)")
    type_times+=("$(elapsed type_users)")
    zental_times+=("$(elapsed run_zental)")
    cat_times+=("$(elapsed cat_users)")
done
median_of() { printf '%s\n' "$@" | median; }
echo "users: $users records ($(wc -c <"$board/USERS") bytes), list_size 999, $runs runs, medians"
echo "wine start of a program that does nothing: $(median_of "${start_times[@]}") s   (runs: ${start_times[*]})"
echo "wine cmd /c type USERS > /dev/null:       $(median_of "${type_times[@]}") s   (runs: ${type_times[*]})"
echo "wine zental.exe > /dev/null:              $(median_of "${zental_times[@]}") s   (runs: ${zental_times[*]})"
echo "cat USERS > /dev/null (native):           $(median_of "${cat_times[@]}") s   (runs: ${cat_times[*]})"
cmp -s "$board/BLT1" /dev/null && { echo "no bulletin written" >&2; exit 1; }
echo "bulletin: $(wc -c <"$board/BLT1") bytes"
