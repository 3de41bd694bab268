#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, starting from
# its seed corpus in tests/fuzz/corpus/TARGET, copied to a scratch folder so
# that the repository is never written. Inputs that crash a target are kept in
# build/fuzz/finds/TARGET; the exit status is 1 when any target found one.
#
# usage: tests/fuzz/run.sh SECONDS [TARGET...]
#   FUZZ_JOBS  targets run at the same time (default: the number of cores)
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
jobs=${FUZZ_JOBS:-$(nproc)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zental-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
finds="$root/build/fuzz/finds"

run_one() {
  local name=$1 binary="$root/build/fuzz/tests/fuzz/fuzz_$1"
  [ -x "$binary" ] || { echo "no fuzz target $name" >"$scratch/$name.log"; return 2; }
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/finds"
  cp "$here/corpus/$name"/* "$scratch/$name/corpus/"
  local extra=()
  # A USERS file of a few dozen records needs more than the default 4 KiB.
  [ "$name" = users_scan ] && extra+=(-max_len=24000)
  # Temporary files of the targets (the DOS path target's board tree) go to
  # the scratch folder too.
  (cd "$scratch/$name" && export TMPDIR="$scratch/$name" &&
    "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name/finds/" "${extra[@]}" corpus) >"$scratch/$name.log" 2>&1
}

pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done

failed=0
printf '%-16s %14s %10s  %s\n' target executions exec/s result
for i in "${!pids[@]}"; do
  name=${names[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  log="$scratch/$name.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    result=ok
  elif [ "$status" -eq 2 ] && [ -z "$runs" ]; then
    failed=1
    result="FAILED (no such target)"
  else
    failed=1
    mkdir -p "$finds/$name"
    cp "$scratch/$name/finds/"* "$finds/$name/" 2>/dev/null || true
    result="FAILED (status $status; inputs in build/fuzz/finds/$name)"
  fi
  printf '%-16s %14s %10s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$result"
  if [ "$status" -ne 0 ]; then
    echo "---- $name ----"
    if grep -qE 'check failed|ERROR|SUMMARY|runtime error' "$log"; then
      grep -E 'check failed|ERROR|SUMMARY|runtime error' "$log" | head -20
    else
      tail -20 "$log"
    fi
  fi
done
exit "$failed"
