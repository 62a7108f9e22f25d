// Pieces the message dialogs share: fonts in pixels, standard buttons, the borders.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QString>

class QWidget;

namespace talvo {

QFont pixelFont(const QString& family, int pixels, bool bold = false);
// A button of one of the toolkit's standard kinds: the style's icon and the given caption.
QPushButton* standardButton(QWidget* parent, const char* objectName, QStyle::StandardPixmap icon,
                            const QString& caption, int x, int y, int w = 113, int h = 33);
QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, int x, int y, int w, int h);
// Border without title-bar buttons; with `closeBox` the system menu and close box stay.
void setDialogBorder(QWidget* form, bool closeBox);
void centreOnScreen(QWidget* form);

}  // namespace talvo
