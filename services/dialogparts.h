// Pieces the message dialogs share on top of the window layout helpers.
#pragma once

#include "resources/windowlayout.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

class QWidget;

namespace talvo {

using layout::ButtonKind;
using layout::centreOnScreen;
using layout::pictureLabel;
using layout::pixelFont;

// A button of one of the toolkit's standard kinds, named and placed; `caption` replaces the kind's.
QPushButton* standardButton(QWidget* parent, const char* objectName, ButtonKind kind, const QString& caption,
                            int x, int y, int w = 113, int h = 33);
// Border without title-bar buttons; with `closeBox` the system menu and close box stay.
void setDialogBorder(QWidget* form, bool closeBox);

}  // namespace talvo
