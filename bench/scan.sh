#!/usr/bin/env bash
# Measures the USERS scan on a board of 1,000,000 users (400 MB):
#   1. zental's whole-process time against `cat USERS > /dev/null`, warm cache;
#   2. the same with rising keys (every record enters the rankings) against 1;
#   3. zental's peak resident memory;
#   4. both boards again with deleted users (about 5%) and five names left out
#      (configuration lines 64 and 69), against the same runs without.
# list_size is 999, standard output is not a terminal. Each figure is the
# median of RUNS runs. Usage: bench/scan.sh [RUNS] (default 7).
set -euo pipefail

runs=${1:-7}
users=${USERS_COUNT:-1000000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAL_TESTS=OFF >/dev/null
cmake --build "$build" --target zental zental-mkboard >/dev/null
zental=$build/zental
boards=$build/boards
mkdir -p "$boards"

make_board() {  # folder, extra mkboard options...
    local dir=$1
    shift
    rm -rf "$dir"
    "$build/tools/zental-mkboard" "$dir" --users "$users" "$@"
    # list_size on line 19 (the file has CR LF line ends).
    sed -i '19s/.*/999\r/' "$dir/ZENTAL.CFG"
}

make_board "$boards/random" --seed 1
make_board "$boards/rising" --rising
# The same boards, leaving out deleted users and five names (two of them on
# the board many times over, so that the names are compared often).
for board in random rising; do
    sed -e '64s/.*/Y\r/' -e '69s/.*/JOHN SMITH, MARY JONES , co-sysop,GUEST,Test Account\r/' \
        "$boards/$board/ZENTAL.CFG" >"$boards/$board/LEAVEOUT.CFG"
done

# shellcheck source=bench/timing.sh
source "$root/bench/timing.sh"

cat_users() { cat "$1/USERS" >/dev/null; }
run_zental() { (cd "$1" && "$zental" </dev/null >/dev/null); }
run_leaving_out() { (cd "$1" && "$zental" /F:LEAVEOUT.CFG </dev/null >/dev/null); }

# Warm the cache for both files.
for board in random rising; do
    cat_users "$boards/$board"
    cat_users "$boards/$board"
done

cat_times=() random_times=() rising_times=() random_out_times=() rising_out_times=()
for ((i = 0; i < runs; i++)); do
    cat_times+=("$(elapsed cat_users "$boards/random")")
    random_times+=("$(elapsed run_zental "$boards/random")")
    random_out_times+=("$(elapsed run_leaving_out "$boards/random")")
    rising_times+=("$(elapsed run_zental "$boards/rising")")
    rising_out_times+=("$(elapsed run_leaving_out "$boards/rising")")
done

cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
random_median=$(printf '%s\n' "${random_times[@]}" | median)
rising_median=$(printf '%s\n' "${rising_times[@]}" | median)
random_out_median=$(printf '%s\n' "${random_out_times[@]}" | median)
rising_out_median=$(printf '%s\n' "${rising_out_times[@]}" | median)

peak_kib() { (cd "$1" && /usr/bin/time -f '%M' "$zental" </dev/null 2>&1 >/dev/null | tail -n 1); }

bulletin=$(wc -c <"$boards/random/BLT1")
echo "users: $users records ($(wc -c <"$boards/random/USERS") bytes), list_size 999, $runs runs, medians"
echo "cat USERS > /dev/null:        ${cat_median} s   (runs: ${cat_times[*]})"
echo "zental, random keys:          ${random_median} s   (runs: ${random_times[*]})"
echo "zental, rising keys:          ${rising_median} s   (runs: ${rising_times[*]})"
echo "zental random / cat:          $(echo "scale=2; $random_median / $cat_median" | bc)   (target at most 1.5)"
echo "zental rising / random:       $(echo "scale=2; $rising_median / $random_median" | bc)   (target at most 1.5)"
echo "random, leaving out:          ${random_out_median} s   (runs: ${random_out_times[*]})"
echo "rising, leaving out:          ${rising_out_median} s   (runs: ${rising_out_times[*]})"
echo "leaving out / not, random:    $(echo "scale=2; $random_out_median / $random_median" | bc)"
echo "leaving out / not, rising:    $(echo "scale=2; $rising_out_median / $rising_median" | bc)"
echo "peak resident, random keys:   $(peak_kib "$boards/random") KiB   (target under 10240)"
echo "peak resident, rising keys:   $(peak_kib "$boards/rising") KiB"
echo "bulletin written:             $bulletin bytes"
