#!/usr/bin/env bash
# Every row of the performance targets in one command: whole runs of zental
# (list_size 999, all four reports, warm page cache, standard output to
# /dev/null) against `cat USERS > /dev/null` on boards of 10,000, 100,000 and
# 1,000,000 users and on 1,000,000 rising keys; three reports over periods
# with a history against the same over all time, on a run that takes the
# day's snapshot and one that does not; twenty reports of one's own
# beside the four against the four alone; peak resident memory; the status
# screen on an 80x25 pseudo-terminal against the plain run. The day's
# snapshot is also timed without its fsyncs, when Debian's eatmydata is
# installed: it cannot reach a statically linked program, so that row runs a
# dynamically linked build (both of its runs).
# The runs of a row alternate (cat, zental, cat, zental ...) so that a load
# from elsewhere falls on both; each figure is min / median / max of RUNS
# runs, and a ratio is one of medians.
# Usage: bench/targets.sh [RUNS] (default 11). BASELINE=/path/to/zental adds
# that binary to every row, run in turn with the others, for a before/after.
# Each row against cat also times bench/least_work.cpp, the least a run does
# (the scan's reads, the rows' records fetched as the reports fetch them, the
# bulletin's bytes in memory and compared with the old): a floor.
set -euo pipefail

runs=${1:-11}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
baseline=${BASELINE:-}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAL_TESTS=OFF >/dev/null
cmake --build "$build" --target zental zental-mkboard pty_run time_run least_work >/dev/null
zental=$build/zental
# The same program linked dynamically, for eatmydata's rows.
dynamic=""
if command -v eatmydata >/dev/null; then
    cmake -S "$root" -B "$build-dynamic" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTAL_TESTS=OFF -DZENTAL_STATIC=OFF \
        >/dev/null
    cmake --build "$build-dynamic" --target zental >/dev/null
    dynamic=$build-dynamic/zental
fi
time_run=$build/bench/time_run
pty_run=$build/bench/pty_run
least_work=$build/bench/least_work
boards=$build/boards
mkdir -p "$boards"

# Boards made for another format of the history are made again.
board_format="history 3"

make_board() {  # name, users, extra mkboard options...
    local dir=$boards/$1 users=$2
    shift 2
    # A board is made once and kept while its USERS file has the size wanted,
    # its ZENTAL.CFG reaches line 74 (older boards end sooner) and its made-up
    # history is of the format this zental writes (the marker says which).
    if [[ ! -f $dir/USERS || $(stat -c %s "$dir/USERS") -ne $((users * 400)) || ! -f $dir/.made-by-targets ||
          $(wc -l <"$dir/ZENTAL.CFG") -lt 74 || $(cat "$dir/.made-by-targets") != "$board_format" ]]; then
        rm -rf "$dir"
        "$build/tools/zental-mkboard" "$dir" --users "$users" "$@" >/dev/null
        echo "$board_format" >"$dir/.made-by-targets"
    fi
    # list_size on line 19 (the file has CR LF line ends); no reports of
    # one's own on line 74: the rows weigh the four reports.
    sed -i -e '19s/.*/999\r/' -e '74s/.*/\r/' "$dir/ZENTAL.CFG"
}

# Twenty reports of one's own (every kind in both orders, each format, and
# four through a template) named by TWENTY.CFG, the board's configuration
# otherwise: the row that weighs them against the four alone.
write_twenty_reports() {  # board
    local dir=$boards/$1 kind order i=0 formats=(pcboard ansi utf8 json)
    sed -e '74s/.*/TWENTY.RPT\r/' "$dir/ZENTAL.CFG" >"$dir/TWENTY.CFG"
    printf '@X0F@TITLE@ of @BOARD@\r\n@ROWS@\r\n@RANK:>3@. @NAME:25@ @CITY:24@ @TIMESON:>6,@\r\n@END@\r\n' \
        >"$dir/TWENTY.TPL"
    {
        for kind in bytes_uploaded bytes_downloaded zero_byte_uploaders times_on files_uploaded \
            files_downloaded upload_ratio last_on; do
            for order in top bottom; do
                printf '[[report]]\ntitle = "%s %s"\nrank_by = "%s"\norder = "%s"\noutput = "extra-%02d"\n' \
                    "$kind" "$order" "$kind" "$order" "$i"
                printf 'format = "%s"\n\n' "${formats[$((i % 4))]}"
                i=$((i + 1))
            done
        done
        for ((; i < 20; i++)); do
            printf '[[report]]\ntitle = "Callers %d"\nrank_by = "times_on"\nsize = 100\nmin_times_on = 5\n' "$i"
            printf 'leave_out_security_at_least = 30\noutput = "extra-%02d"\ntemplate = "TWENTY.TPL"\n\n' "$i"
        done
    } >"$dir/TWENTY.RPT"
}

# Three reports over a day, a week and a month (PERIODS.CFG, with a history
# of 30 made-up days up to yesterday kept aside as PERIODS.HST.saved) and the
# same three over all time (ALLTIME.CFG): the rows that weigh the history.
write_period_reports() {  # board
    local dir=$boards/$1 period
    sed -e '74s/.*/PERIODS.RPT\r/' "$dir/ZENTAL.CFG" >"$dir/PERIODS.CFG"
    sed -e '74s/.*/ALLTIME.RPT\r/' "$dir/ZENTAL.CFG" >"$dir/ALLTIME.CFG"
    printf 'history = "PERIODS.HST"\n\n' >"$dir/PERIODS.RPT"
    : >"$dir/ALLTIME.RPT"
    for period in day week month; do
        printf '[[report]]\ntitle = "Callers %s"\nrank_by = "times_on"\nperiod = "%s"\noutput = "period-%s"\n\n' \
            "$period" "$period" "$period" >>"$dir/PERIODS.RPT"
        printf '[[report]]\ntitle = "Callers %s"\nrank_by = "times_on"\noutput = "period-%s"\n\n' \
            "$period" "$period" >>"$dir/ALLTIME.RPT"
    done
    [[ -f $dir/ZENTAL.HST ]] && mv "$dir/ZENTAL.HST" "$dir/PERIODS.HST.saved"
    # Each timed run of the periods row after the first of its day.
    cp "$dir/PERIODS.HST.saved" "$dir/PERIODS.HST"
    (cd "$dir" && "$zental" /F:PERIODS.CFG </dev/null >/dev/null)
}

make_board users-10k 10000 --seed 1
make_board users-100k 100000 --seed 1
make_board users-1m 1000000 --seed 1
make_board rising-1m 1000000 --rising
write_twenty_reports users-1m
make_board history-1m 1000000 --seed 1 --history 30
write_period_reports history-1m

# One timed run: prints "SECONDS PEAK_KIB".
timed() {  # board, output, command...
    local board=$1 output=$2
    shift 2
    "$time_run" "$boards/$board" /dev/null "$output" "$@"
}

stats() {  # values... -> "min median max"
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.4f %.4f %.4f", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

peak=0
alltime=()  # the reference run's options in the rows of periods
note_peak() { ((${1} > peak)) && peak=$1 || true; }

# Collects runs of one row into the arrays first_times, second_times and
# (with a baseline) base_times.
measure_row() {  # board, kind (cat | pty)
    local board=$1 kind=$2 i t kib
    first_times=() second_times=() base_times=() least_times=()
    for ((i = 0; i < runs; i++)); do
        if [[ $kind == cat ]]; then
            read -r t kib < <(timed "$board" /dev/null cat USERS)
        elif [[ $kind == twenty || $kind == periods || $kind == snapshot ]]; then
            read -r t kib < <(timed "$board" /dev/null "$zental" "${alltime[@]}")
        elif [[ $kind == unsynced ]]; then
            read -r t kib < <(timed "$board" /dev/null eatmydata "$dynamic" "${alltime[@]}")
        else
            read -r t kib < <(timed "$board" "$build/targets.out" "$zental")
        fi
        first_times+=("$t")
        if [[ $kind == cat ]]; then
            read -r t kib < <(timed "$board" /dev/null "$zental")
        elif [[ $kind == twenty ]]; then
            read -r t kib < <(timed "$board" /dev/null "$zental" /F:TWENTY.CFG)
        elif [[ $kind == periods || $kind == snapshot || $kind == unsynced ]]; then
            # The first run of a new day: yesterday's history back in place,
            # and on the disk, so that no fsync waits for the copy.
            if [[ $kind != periods ]]; then
                cp "$boards/$board/PERIODS.HST.saved" "$boards/$board/PERIODS.HST"
                sync "$boards/$board/PERIODS.HST"
            fi
            if [[ $kind == unsynced ]]; then
                read -r t kib < <(timed "$board" /dev/null eatmydata "$dynamic" /F:PERIODS.CFG)
            else
                read -r t kib < <(timed "$board" /dev/null "$zental" /F:PERIODS.CFG)
            fi
        else
            read -r t kib < <(timed "$board" /dev/null "$pty_run" "$build/targets.pty" "$zental")
        fi
        note_peak "$kib"
        second_times+=("$t")
        # Not on rising keys: there the reports' records lie side by side,
        # which the spread rows of least_work do not.
        if [[ $kind == cat && $board != rising-* ]]; then
            read -r t kib < <(timed "$board" /dev/null "$least_work" USERS BLT1)
            least_times+=("$t")
        fi
        if [[ -n $baseline ]]; then
            if [[ $kind == cat || $kind == twenty ]]; then
                read -r t kib < <(timed "$board" /dev/null "$baseline")
            else
                read -r t kib < <(timed "$board" /dev/null "$pty_run" "$build/targets.pty" "$baseline")
            fi
            base_times+=("$t")
        fi
    done
}

median_of() { stats "$@" | awk '{ print $2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Put every board's USERS file into the page cache the same way each time:
# dropped (that file only) and read again front to back, so the kernel's
# read-ahead keeps it in large folios. How the cache came to hold a file
# changes what mapping it costs by more than ten times (bench/README.md).
for board in users-10k users-100k users-1m rising-1m history-1m; do
    dd if="$boards/$board/USERS" iflag=nocache count=0 status=none
    cat "$boards/$board/USERS" >/dev/null
    (cd "$boards/$board" && "$zental" </dev/null >/dev/null)
done

echo "zental $("$zental" '/?' | sed -n 2p), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start; $runs runs a row"
echo "times in seconds, min / median / max"
printf '%-34s %-26s %-26s %-9s %s\n' "row" "reference" "zental" "ratio" "target"
row() {  # label, reference label, target
    local label=$1 target=$3 line
    line=$(printf '%-34s %-26s %-26s %-9s %s' "$label" "$(stats "${first_times[@]}" | tr ' ' /)" \
        "$(stats "${second_times[@]}" | tr ' ' /)" \
        "$(ratio "$(median_of "${second_times[@]}")" "$(median_of "${first_times[@]}")")" "$target")
    echo "$line"
    if [[ -n $baseline ]]; then
        printf '%-34s %-26s %-26s %-9s\n' "  baseline binary" "" "$(stats "${base_times[@]}" | tr ' ' /)" \
            "$(ratio "$(median_of "${base_times[@]}")" "$(median_of "${first_times[@]}")")"
    fi
    if ((${#least_times[@]} > 0)); then
        printf '%-34s %-26s %-26s %-9s\n' "  least work (least_work)" "" "$(stats "${least_times[@]}" | tr ' ' /)" \
            "$(ratio "$(median_of "${least_times[@]}")" "$(median_of "${first_times[@]}")")"
    fi
}

measure_row users-10k cat
row "10,000 users / cat" cat "at most 1.5"
measure_row users-100k cat
row "100,000 users / cat" cat "at most 1.2"
measure_row users-1m cat
random_median=$(median_of "${second_times[@]}")
row "1,000,000 users / cat" cat "at most 1.0"
measure_row rising-1m cat
row "1,000,000 rising keys / cat" cat "at most 1.1"
echo "$(printf '%-34s %-26s %-26s %-9s %s' "1,000,000 rising / random keys" "" "" \
    "$(ratio "$(median_of "${second_times[@]}")" "$random_median")" "at most 1.1")"
measure_row users-1m twenty
row "20 own reports / the four alone, 1M" "four alone" "at most 1.5"
alltime=(/F:ALLTIME.CFG)
measure_row history-1m periods
row "3 period reports / all time, 1M" "all time" "at most 1.2"
measure_row history-1m snapshot
row "day's snapshot / no history, 1M" "all time" "(fsyncs in)"
if [[ -n $dynamic ]]; then
    measure_row history-1m unsynced
    row "  the same without fsyncs" "all time" "at most 2"
fi
alltime=()
measure_row users-1m pty
row "80x25 pseudo-terminal / plain, 1M" plain "at most 1.1"
grep -q $'\e\[?25l' "$build/targets.pty" || { echo "zental did not take the pseudo-terminal as a screen" >&2; exit 1; }
echo "peak resident memory, any run above: $peak KiB (target under 10240)"
