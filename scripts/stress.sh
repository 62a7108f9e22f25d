#!/usr/bin/env bash
# Runs the whole CTest suite of build/ N times in a row while two busy processes load the
# machine, and prints how many of the N runs passed. A test that fails only under load is
# flaky: the log of every failed run is kept in build/stress/.
#
#   scripts/stress.sh N      (default 20)
#
# Exit status: 0 when every run passed, 1 otherwise, 2 on a usage error.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-20}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/stress.sh [N]" >&2; exit 2; }

[ -f "$here/build/build.ninja" ] || "$here/scripts/bootstrap.sh"
cmake --build "$here/build" -j "$(nproc)" >/dev/null

# The load: two processes that keep a core busy each. They, and a test run under way, are ended
# on any exit of this script; the runs go in the background so that a signal is acted on at once.
load=()
runner=""
stop_all() {
  [ -z "$runner" ] || kill "$runner" 2>/dev/null || true
  for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in $runner "${load[@]}"; do wait "$pid" 2>/dev/null || true; done
  load=()
  runner=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP
for _ in 1 2; do
  yes >/dev/null &
  load+=($!)
done

export QT_QPA_PLATFORM=offscreen
logs="$here/build/stress"
mkdir -p "$logs"
passed=0
for ((i = 1; i <= runs; i++)); do
  ctest --test-dir "$here/build" -j 2 --timeout 60 >"$logs/run-$i.log" 2>&1 &
  runner=$!
  status=0
  wait "$runner" || status=$?
  runner=""
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    rm -f "$logs/run-$i.log"
    echo "run $i: passed"
  else
    echo "run $i: FAILED: $(grep -E '^[[:space:]]+[0-9]+ - ' "$logs/run-$i.log" | sed 's/^[[:space:]]*[0-9]* - //' | tr '\n' ' ')"
  fi
done
echo "stress: $passed of $runs runs passed"
[ "$passed" -eq "$runs" ]
