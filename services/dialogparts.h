// Pieces the message dialogs share on top of the window layout helpers.
#pragma once

#include "resources/windowlayout.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

class QLineEdit;
class QWidget;

namespace talvo {

using layout::ButtonKind;
using layout::centreOnScreen;
using layout::pictureLabel;
using layout::pixelFont;

// A button of one of the toolkit's standard kinds, named and placed; `caption` replaces the kind's.
QPushButton* standardButton(QWidget* parent, const char* objectName, ButtonKind kind, const QString& caption, int x,
                            int y, int w = 113, int h = 33);
// Converts what is typed into the edit to upper case, character by character. A character whose
// upper case is not a single character ("ß") stays as typed, so a check of the text refuses it
// instead of taking a letter it never saw.
void upperCaseAsTyped(QLineEdit& edit);
// The upper case of each character where that is one character; other characters unchanged.
QString upperCaseEach(const QString& text);
// An edit for one drive letter: upper case as typed, and whatever it holds is selected each time
// it gets the keyboard (by Tab, by the program, or when its window becomes active again), so that
// a typed letter replaces a preset one instead of joining it. A click places the cursor as usual.
// `label`, the text that asks for the letter, names the edit for a screen reader.
void driveLetterEdit(QLineEdit& edit, QLabel& label);
// Gives a drive edit the focus with its text selected; also when it has the focus already and a
// letter was filled in since (filling it in drops the selection).
void focusDriveEdit(QLineEdit& edit);
// Border without title-bar buttons; with `closeBox` the system menu and close box stay.
void setDialogBorder(QWidget* form, bool closeBox);

}  // namespace talvo
