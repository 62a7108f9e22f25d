#!/usr/bin/env bash
# The whole fault sweep over installation runs from the demo medium: the process ended at every
# write and every rename (fresh installation and update, each followed by a run without faults),
# and every read and write failed in turn (disk full, read fault, not ready, a short write without
# a result). Prints, per sweep, the runs, successes, clear failures, false successes, broken runs
# and the bytes of old data lost; exits non-zero when any run reported success for failed work,
# broke off, or lost a byte. CI runs a spread of the same sweeps through CTest (label "faults").
#
# Usage: scripts/faults.sh [STRIDE]   (default 1: every k)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALVO_BUILD:-$here/build}
[ -x "$build/bin/test_faults" ] || "$here/scripts/bootstrap.sh"
cmake --build "$build" --target test_faults setup demo-medium >/dev/null

export QT_QPA_PLATFORM=offscreen
export TALVO_FAULT_STRIDE=${1:-1}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$build/bin/test_faults" --gtest_filter='Sweep/*' >"$log" 2>&1 || status=$?
grep '^\[faults\] ' "$log" | sed 's/^\[faults\] //'
grep '^\[faults-counts\]' "$log" | awk '
  { for (i = 2; i <= NF; i++) { split($i, kv, "="); sum[kv[1]] += kv[2] } }
  END { printf "total: runs %d, successes %d, clear failures %d, false successes %d, broken runs %d, bytes of old data lost %d\n",
        sum["runs"], sum["successes"], sum["clear"], sum["false"], sum["broken"], sum["lost"] }'
if [ "$status" -ne 0 ]; then
  echo "faults.sh: some runs went wrong; the failing cases:" >&2
  grep -E -A1 '^\[  FAILED  \]|Failure|Value of|Expected|Which is|trace:' "$log" | head -80 >&2
fi
exit "$status"
