// Laying windows out as designed: fonts in pixels, colours, buttons of the standard kinds and
// placement on the screen.
#pragma once

#include "resources/resources.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace talvo::layout {

// Before the application exists: where an X server is reachable, the windows go there (xcb), also
// in a Wayland session (through XWayland), since only an X server lets a window be placed and
// sized exactly; a platform named in QT_QPA_PLATFORM by hand wins. Without Wayland the toolkit
// picks xcb by itself, so the server is probed only when a Wayland session is announced.
void preferX11Platform();
// Whether the X server DISPLAY names answers.
bool x11Reachable();

// A family at a size in pixels (the designs give pixels, not points).
QFont pixelFont(const QString& family, int pixels, bool bold = false);

// Fills the widget's background with the colour (labels as well as windows).
void setBackground(QWidget& widget, const QColor& colour);
void setTextColour(QWidget& widget, const QColor& colour);

// The toolkit's standard button kinds: the style's icon and the German standard caption.
enum class ButtonKind { Ok, Cancel, Close, Help, No };
QString kindCaption(ButtonKind kind);
QPushButton* kindButton(ButtonKind kind, QWidget* parent);
// The glyph of a kind as the style shows it on `button`.
QIcon kindGlyph(ButtonKind kind, QWidget* button);

// A picture from the resources in a label placed at `box`, top left aligned: a picture larger
// than its box is scaled down into it keeping its proportions, a smaller one keeps its size. Its
// accessible name is the picture's description.
QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, const QRect& box);

// A window without a caption: the window system must not show the application's name instead
// (the toolkit puts that in where a title is empty).
void setNoCaption(QWidget& window);

// The screen a window opens on (its own, else the primary one).
QRect screenRect(const QWidget& window);
// The work area (the screen less the panels of the desktop) of the screen the window is on; a
// work area set through the platform layer's seam stands in for every screen.
QRect workArea(const QWidget& window);

// The size a design gives for a window: of its client area, or of the whole window with the
// frame the window manager draws. The frame is asked of the window manager before the window is
// mapped (_NET_REQUEST_FRAME_EXTENTS) and remembered for windows of the same kind; should the
// frame it draws differ, size and place are made again with it. Without a window manager there
// is no frame.
enum class SizeOf { Client, Outer };
enum class Border { Fixed, Sizable };
void setWindowSize(QWidget& window, QSize size, SizeOf kind, Border border);
// Moves a top-level window so that its outer rectangle, frame included, is centred in `area`.
// Called again when it is shown (the frame can be asked for once the native window exists); the
// window keeps the area, should the frame drawn differ from the one expected.
void centreIn(QWidget& window, const QRect& area);
void centreOnScreen(QWidget& window);
// Centres the window on its screen each time it is shown, after its size is final: for windows
// that lay themselves out only when shown, as the toolkit's message box.
void centreOnScreenWhenShown(QWidget& window);

}  // namespace talvo::layout
