// On Wayland alone the compositor draws no title bar, and the toolkit's own one (Qt's "bradient"
// decoration) offers minimise and maximise whatever a window asks; under a compositor without a
// task list a minimised dialog cannot come back and the program waits for it for ever. So there
// the toolkit's title bar is turned off and every window draws a plain title strip of its own,
// inside the window: its icon, its caption, a close box where the window's flags ask for one (it
// closes the window as a window manager's close box does, so each window's own close handling
// answers) and dragging. Nothing there can minimise, maximise or roll up a window.
#pragma once

class QWidget;

namespace talvo::layout {

// The strip's height in pixels.
inline constexpr int TitleStripHeight = 24;

// Before the application exists: the toolkit is told to draw no title bars on Wayland (other
// platforms do not read the setting).
void turnOffToolkitTitleBars();

// Whether the windows draw their own title strips: the program runs on Wayland.
bool ownTitleStrips();

// The strip's height for this window (0 where it gets none: other platforms, child widgets,
// pop-ups).
int titleStripHeight(const QWidget& window);

// Watches every window of the application from now on, giving each one its strip as it is first
// shown. Only where ownTitleStrips().
void watchWindowsForTitleStrips();

}  // namespace talvo::layout
