#!/usr/bin/env bash
# Pictures of every window as a person sees it: runs the display tests (the real setup program on
# a private Xvfb server, no display of your own needed), keeps one PNG per window in OUTDIR and
# writes OUTDIR/index.html, a gallery of them. Builds first, like the other scripts.
#   scripts/screenshots.sh [--window-manager] OUTDIR
# With --window-manager the windows are shown as on a desktop: framed and placed by openbox, by
# xfwm4 and by mutter (the desktop tests, which also show them on the bare server for comparison),
# and a run's windows on Wayland alone (weston).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
managed=false
if [ "${1:-}" = "--window-manager" ]; then
  managed=true
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--window-manager] OUTDIR" >&2
  exit 2
fi
"$here/scripts/bootstrap.sh" >/dev/null
mkdir -p "$1"
out=$(cd "$1" && pwd)
rm -f "$out"/*.png "$out"/*.txt "$out/index.html"

status=0
if $managed; then
  title="TALVO-Setup: every window under a window manager (openbox, xfwm4, mutter), on the bare server (Xvfb, 1280 × 1024) and on Wayland (weston)"
  TALVO_SCREENSHOT_DIR="$out" "$here/build/bin/test_desktop" --gtest_brief=1 --gtest_filter='WithAndWithoutWindowManager/*:WaylandSession.*' || status=$?
else
  title="TALVO-Setup: every window as the X server shows it (Xvfb, 1280 × 1024)"
  TALVO_SCREENSHOT_DIR="$out" "$here/build/bin/test_display" --gtest_brief=1 || status=$?
fi

{
  echo '<!DOCTYPE html>'
  echo '<html lang="en"><head><meta charset="utf-8"><title>TALVO-Setup: its windows</title>'
  echo '<style>body{font-family:sans-serif;background:#444;color:#eee}figure{display:inline-block;'
  echo 'margin:12px;vertical-align:top}img{border:1px solid #999;background:#fff}</style></head><body>'
  echo "<h1>$title</h1>"
  for picture in "$out"/*.png; do
    [ -e "$picture" ] || continue
    name=$(basename "$picture" .png)
    caption=$(sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g' "$out/$name.txt" 2>/dev/null || echo "$name")
    echo "<figure><img src=\"$name.png\" alt=\"$caption\"><figcaption>$caption</figcaption></figure>"
  done
  echo '</body></html>'
} >"$out/index.html"
rm -f "$out"/*.txt
echo "Gallery: $out/index.html ($(ls "$out"/*.png 2>/dev/null | wc -l) pictures)"
if [ "$status" -ne 0 ]; then
  echo "Some display tests failed (see above); their windows may be missing from the gallery." >&2
fi
exit "$status"
