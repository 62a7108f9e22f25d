#!/usr/bin/env bash
# Sets everything up, prepares the demo drive map (drive C an empty folder, drive D the demo
# medium) and starts the installer through the demo medium's launcher.
#   --fresh   empty drive C first (otherwise a second run updates the earlier installation)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fresh=0
[ "${1:-}" = "--fresh" ] && fresh=1
"$here/scripts/bootstrap.sh"

demo="$here/build/demo"
drives="$demo/drives"
mkdir -p "$drives" "$demo/disk-c"
if [ "$fresh" = 1 ]; then rm -rf "$demo/disk-c"; mkdir -p "$demo/disk-c"; fi
ln -sfn "$demo/disk-c" "$drives/C"
ln -sfn "$demo/medium" "$drives/D"
export TALVO_DRIVES="$drives"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A private X server that is a VNC server too, reachable from this machine only.
  echo "No display found. The installer now runs on a private VNC server (Xvnc) on localhost:5900:"
  echo "connect a VNC viewer to it (or start this command inside a desktop session)."
  displayfile=$(mktemp)
  Xvnc -displayfd 3 -localhost -rfbport 5900 -SecurityTypes None -geometry 1280x1024 -depth 24 \
    3>"$displayfile" >"$demo/xvnc.log" 2>&1 &
  xvnc=$!
  trap 'kill "$xvnc" 2>/dev/null; rm -f "$displayfile"' EXIT
  for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xvnc" 2>/dev/null || { echo "Xvnc did not start (see $demo/xvnc.log)" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$displayfile")"
fi
echo "Drive map: $drives (C -> $demo/disk-c, D -> $demo/medium)"
# As a person starts it: the medium's launcher, which brings the installer's own runtime.
sh "$demo/medium/setup"
