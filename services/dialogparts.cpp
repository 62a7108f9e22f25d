#include "services/dialogparts.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

namespace talvo {

QPushButton* standardButton(QWidget* parent, const char* objectName, ButtonKind kind, const QString& caption, int x,
                            int y, int w, int h)
{
    QPushButton* button = layout::kindButton(kind, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(caption);
    button->setGeometry(x, y, w, h);
    return button;
}

QString upperCaseEach(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper)
        c = c.toUpper();  // one character's own mapping; "ß" has none of a single character
    return upper;
}

void upperCaseAsTyped(QLineEdit& edit)
{
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit](const QString& text) {
        const QString upper = upperCaseEach(text);
        if (upper != text) {
            const int cursor = edit.cursorPosition();
            edit.setText(upper);
            edit.setCursorPosition(cursor);
        }
    });
}

namespace {

// Selects the whole text once the edit has taken the focus its own way.
class SelectOnFocus : public QObject {
public:
    explicit SelectOnFocus(QLineEdit& edit) : QObject(&edit) { edit.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
            return false;
        watched->event(event);
        static_cast<QLineEdit*>(watched)->selectAll();
        return true;
    }
};

}  // namespace

void driveLetterEdit(QLineEdit& edit, QLabel& label)
{
    label.setBuddy(&edit);
    upperCaseAsTyped(edit);
    new SelectOnFocus(edit);
}

void focusDriveEdit(QLineEdit& edit)
{
    edit.setFocus();
    edit.selectAll();
}

void setDialogBorder(QWidget* form, bool closeBox)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    form->setWindowFlags(flags);
}

}  // namespace talvo
