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

QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, int x, int y, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(x, y, w, h);
    QPixmap pixmap(resource);
    if (!pixmap.isNull())
        label->setPixmap(pixmap.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

void setDialogBorder(QWidget* form, bool closeBox)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeBox)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    form->setWindowFlags(flags);
}

}  // namespace talvo
