#include "services/dialogparts.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace talvo {

QFont pixelFont(const QString& family, int pixels, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QPushButton* standardButton(QWidget* parent, const char* objectName, QStyle::StandardPixmap icon,
                            const QString& caption, int x, int y, int w, int h)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(parent->style()->standardIcon(icon));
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

void centreOnScreen(QWidget* form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = form->frameSize().isValid() && form->isVisible() ? form->frameSize() : form->size();
    form->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

}  // namespace talvo
