# Shared by the benchmark scripts (sourced, not run).

now() { date +%s%N; }

# Seconds taken by the command, to the millisecond.
elapsed() {
    local start end
    start=$(now)
    "$@"
    end=$(now)
    echo "scale=3; ($end - $start) / 1000000000" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
