#!/usr/bin/env bash
# Measures whole runs of zental on a board of 1,000,000 users (400 MB),
# list_size 999, all four reports, warm cache:
#   1. with the status screen on an 80x25 pseudo-terminal (direct video, the
#      default) against 2. the same run with standard output to a file;
#   3. "/BIOS" on the pseudo-terminal;
#   4. the run with standard output to a file against `cat USERS > /dev/null`.
# The pseudo-terminal is bench/pty_run (80x25, TERM=xterm, built here); what
# zental writes to it is kept in a file. For comparison the default-mode run
# is also timed under util-linux script(1), which costs a shell and stty.
# Each figure is the median of RUNS runs (the /BIOS one of BIOS_RUNS, default
# 3: it takes seconds). Usage: bench/whole_run.sh [RUNS] (default 7).
set -euo pipefail

runs=${1:-7}
bios_runs=${BIOS_RUNS:-3}
users=${USERS_COUNT:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAL_TESTS=OFF >/dev/null
cmake --build "$build" --target zental zental-mkboard pty_run >/dev/null
zental=$build/zental
board=$build/boards/whole-run
mkdir -p "$build/boards"

rm -rf "$board"
"$build/tools/zental-mkboard" "$board" --users "$users" --seed 1
# list_size on line 19 (the file has CR LF line ends).
sed -i '19s/.*/999\r/' "$board/ZENTAL.CFG"

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

cat_users() { cat "$board/USERS" >/dev/null; }
to_file() { (cd "$board" && "$zental" </dev/null >"$build/whole-run.out"); }
# zental [OPTION] on a fresh 80x25 pseudo-terminal.
on_pty() { (cd "$board" && "$build/bench/pty_run" "${PTY_OUT:-$build/whole-run.pty}" "$zental" "$@" </dev/null); }
on_pty_default() { on_pty; }
on_pty_bios() { on_pty /BIOS; }
on_script() { (cd "$board" && script -qfec "stty cols 80 rows 25; exec '$zental'" /dev/null </dev/null >/dev/null); }

# The pseudo-terminal runs must really get the full screen: escape sequences,
# the status screen's title, and the name field drawn during the run.
check_screen() {  # output file, mode
    grep -q $'\e\[?25l' "$1" || { echo "$2: zental did not take the pseudo-terminal as a screen" >&2; exit 1; }
    grep -q 'Zentally' "$1" || { echo "$2: no status screen on the pseudo-terminal" >&2; exit 1; }
}
PTY_OUT=$build/whole-run.pty on_pty
check_screen "$build/whole-run.pty" default
frames=$(grep -o $'\e\[6;23H' "$build/whole-run.pty" | wc -l)
pty_bytes=$(wc -c <"$build/whole-run.pty")
PTY_OUT=$build/whole-run-bios.pty on_pty /BIOS
check_screen "$build/whole-run-bios.pty" /BIOS
bios_bytes=$(wc -c <"$build/whole-run-bios.pty")
to_file
if grep -q $'\e' "$build/whole-run.out"; then echo "escape sequences in the plain output" >&2; exit 1; fi

# Warm the cache.
cat_users
cat_users

cat_times=() file_times=() pty_times=() script_times=() bios_times=()
for ((i = 0; i < runs; i++)); do
    cat_times+=("$(elapsed cat_users)")
    file_times+=("$(elapsed to_file)")
    pty_times+=("$(elapsed on_pty_default)")
    script_times+=("$(elapsed on_script)")
done
for ((i = 0; i < bios_runs; i++)); do
    bios_times+=("$(elapsed on_pty_bios)")
done

cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
file_median=$(printf '%s\n' "${file_times[@]}" | median)
pty_median=$(printf '%s\n' "${pty_times[@]}" | median)
script_median=$(printf '%s\n' "${script_times[@]}" | median)
bios_median=$(printf '%s\n' "${bios_times[@]}" | median)

echo "users: $users records ($(wc -c <"$board/USERS") bytes), list_size 999, all four reports, medians"
echo "pseudo-terminal output: default $pty_bytes bytes ($frames pictures with the name field), /BIOS $bios_bytes bytes"
echo "cat USERS > /dev/null:           ${cat_median} s   (runs: ${cat_times[*]})"
echo "zental, stdout to a file:        ${file_median} s   (runs: ${file_times[*]})"
echo "zental, pseudo-terminal:         ${pty_median} s   (runs: ${pty_times[*]})"
echo "zental, under script(1):         ${script_median} s   (runs: ${script_times[*]})"
echo "zental /BIOS, pseudo-terminal:   ${bios_median} s   (runs: ${bios_times[*]})"
echo "pseudo-terminal / file:          $(echo "scale=2; $pty_median / $file_median" | bc)   (target at most 1.2)"
echo "file / cat:                      $(echo "scale=2; $file_median / $cat_median" | bc)   (target at most 1.5)"
echo "/BIOS / file:                    $(echo "scale=2; $bios_median / $file_median" | bc)"
