// Laying windows out as designed: fonts in pixels, colours, buttons of the standard kinds and
// placement on the screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace talvo::layout {

// A family at a size in pixels (the designs give pixels, not points).
QFont pixelFont(const QString& family, int pixels, bool bold = false);

// Fills the widget's background with the colour (labels as well as windows).
void setBackground(QWidget& widget, const QColor& colour);
void setTextColour(QWidget& widget, const QColor& colour);

// The toolkit's standard button kinds: the style's icon and the German standard caption.
enum class ButtonKind { Ok, Cancel, Close, Help, No };
QString kindCaption(ButtonKind kind);
QPushButton* kindButton(ButtonKind kind, QWidget* parent);

// A picture from the resources in a label placed at `box`, top left aligned: a picture larger
// than its box is scaled down into it keeping its proportions, a smaller one keeps its size.
QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, const QRect& box);

// The screen a window opens on (its own, else the primary one).
QRect screenRect(const QWidget& window);
// Moves a top-level window so that its outer rectangle is centred in `area`.
void centreIn(QWidget& window, const QRect& area);
void centreOnScreen(QWidget& window);

}  // namespace talvo::layout
