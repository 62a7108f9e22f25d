#include "services/dialogparts.h"

#include <QPixmap>
#include <QWidget>

namespace talvo {

QPushButton* standardButton(QWidget* parent, const char* objectName, ButtonKind kind, const QString& caption,
                            int x, int y, int w, int h)
{
    QPushButton* button = layout::kindButton(kind, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(caption);
    button->setGeometry(x, y, w, h);
    return button;
}

void setDialogBorder(QWidget* form, bool closeBox)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    form->setWindowFlags(flags);
}

}  // namespace talvo
