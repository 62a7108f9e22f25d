#!/usr/bin/env bash
# What a blind person hears: runs a fresh installation from the demo medium (started through its
# own launcher) on a private Xvfb server with openbox, with the Orca screen reader listening, presses
# Enter through every window and prints what Orca said (its speech log, no sound needed).
#   scripts/listen.sh [--big] OUTDIR
# --big restores a set with the demo's bookings 230,000 times (3 million records, 240 MB, a few
# seconds), so the progress is heard as it advances. Needs the packages orca and xdotool, which the
# test command does not install (apt-get install orca xdotool). Everything it makes stays in OUTDIR.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
big=false
if [ "${1:-}" = "--big" ]; then
  big=true
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--big] OUTDIR" >&2
  exit 2
fi
for program in orca xdotool Xvfb openbox dbus-daemon; do
  command -v "$program" >/dev/null || { echo "$0: $program is missing (apt-get install orca xdotool)" >&2; exit 2; }
done
"$here/scripts/bootstrap.sh" >/dev/null
mkdir -p "$1"
out=$(cd "$1" && pwd)
rm -rf "$out/run"
run="$out/run"
mkdir -p "$run/drives" "$run/c" "$run/home" "$run/runtime-dir"
chmod 700 "$run/runtime-dir"

medium="$here/build/demo/medium"
if $big; then
  # The demo medium with its set 0 made anew from the demo's data files, the bookings repeated.
  cp -a "$medium" "$run/medium"
  medium="$run/medium"
  rm "$medium"/KAS00000.*
  tool="$here/build/bin/talvo-medium"
  "$tool" backup extract "$here/build/demo/medium" 0 "$run/set" >/dev/null
  bookings="$run/set/VOVOVAV/KASSE/KASSEDAT.DAT"
  python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[1],'wb').write(d*230000)" "$bookings"
  "$tool" backup create "$run/set/VOVOVAV/KASSE" 0 "$medium" >/dev/null
  rm -rf "$run/set"
fi
ln -s "$run/c" "$run/drives/C"
ln -s "$medium" "$run/drives/D"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -s "$run/dbus.pid" ] && kill "$(cat "$run/dbus.pid")" 2>/dev/null || true
}
trap cleanup EXIT
export HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime-dir"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$run/display")"
DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --print-address=1 --print-pid=3 3>"$run/dbus.pid")
export DBUS_SESSION_BUS_ADDRESS
openbox >"$run/openbox.log" 2>&1 &
pids+=($!)
orca --debug-file="$run/orca.debug" >"$run/orca.log" 2>&1 &
pids+=($!)
sleep 6  # Orca takes a few seconds before it listens
TALVO_DRIVES="$run/drives" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 sh "$medium/setup" >"$run/setup.log" 2>&1 &
pids+=($!)
setup=$!
# Enter in each window as it comes: the drive, the messages, the closing screen.
for _ in $(seq 12); do
  sleep 3
  kill -0 "$setup" 2>/dev/null || break
  xdotool key Return
done
sleep 2
grep -a "SPEECH OUTPUT" "$run/orca.debug" | sed -e "s/^.*SPEECH OUTPUT: //" -e "s/{'established.*//" | tee "$out/speech.txt"
