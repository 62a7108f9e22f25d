#!/usr/bin/env bash
# Builds the benchmark programs and prints, in one run, each figure beside its floor and their
# ratio: the restore (10^5 and 10^6 records), the unpack, the media tool with its peak memory, the
# start-up to the painted setup window, and the demo medium's image: its size, the start-up from it
# against the build tree and the bytes read from it until the setup window paints. Every figure is the median of several runs, each run
# paired with a run of its floor, the two alternating so that a busy machine slows both alike.
#   scripts/bench.sh [--runs N]          (default: 5 runs, 15 for the start-up)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=()
if [ "${1:-}" = "--runs" ] && [ -n "${2:-}" ]; then
  runs=(--runs "$2")
fi

# A fresh clone gets its packages and first build from the set-up script; later runs build only
# the benchmark programs and what they use.
[ -f "$here/build/build.ninja" ] || "$here/scripts/bootstrap.sh"
cmake --build "$here/build" -j "$(nproc)" --target bench-all >/dev/null
bin="$here/build/bin"

# The start-up is timed on a private X server when one can be started (as a user sees it), on
# Qt's offscreen platform otherwise. Everything else runs offscreen.
xvfb_pid=
runtime_dir=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  [ -z "$runtime_dir" ] || rm -rf "$runtime_dir"
}
trap cleanup EXIT
display=
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
    kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
fi

echo "TALVO-Setup benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-46s %10s %10s %7s  %s\n' figure program floor ratio note
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_dir=$(mktemp -d)
  export XDG_RUNTIME_DIR=$runtime_dir
fi
unset DISPLAY WAYLAND_DISPLAY
"$bin/restore_bench" "${runs[@]}" | grep -v '^figure '
"$bin/unpack_bench" "${runs[@]}" | grep -v '^figure '
"$bin/tool_bench" "${runs[@]}" | grep -v '^figure '
DISPLAY=$display "$bin/startup_bench" "${runs[@]}" | grep -v '^figure '
# The medium as a person gets it: its image mounted through FUSE, the page cache dropped before
# each start where the machine allows it.
DISPLAY=$display "$bin/medium_bench" "${runs[@]}" | grep -v '^figure '
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
