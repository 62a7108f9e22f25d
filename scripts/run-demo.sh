#!/usr/bin/env bash
# Sets everything up, prepares the demo drive map (drive C an empty folder, drive D the demo
# medium) and starts the installer from drive D.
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. The installer now runs on Qt's VNC platform: connect a VNC viewer to"
  echo "localhost:5900 to see and use its window (or start this command inside a desktop session)."
  export QT_QPA_PLATFORM=vnc:port=5900
fi
echo "Drive map: $drives (C -> $demo/disk-c, D -> $demo/medium)"
cd "$demo/medium"
exec "$here/build/bin/setup"
