#include "resources/windowlayout.h"

#include <QLabel>
#include <QPixmap>

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace talvo::layout {

QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, const QRect& box)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(box);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPixmap pixmap(resource);
    if (!pixmap.isNull() && (pixmap.width() > box.width() || pixmap.height() > box.height()))
        pixmap = pixmap.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    label->setPixmap(pixmap);
    return label;
}


QFont pixelFont(const QString& family, int pixels, bool bold)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

void setBackground(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void setTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

QString kindCaption(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Ok: return QStringLiteral("OK");
    case ButtonKind::Cancel: return QStringLiteral("Abbrechen");
    case ButtonKind::Close: return QString::fromUtf8("&Schließen");
    case ButtonKind::Help: return QStringLiteral("&Hilfe");
    case ButtonKind::No: return QStringLiteral("&Nein");
    }
    return {};
}

static QStyle::StandardPixmap kindIcon(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Ok: return QStyle::SP_DialogOkButton;
    case ButtonKind::Cancel: return QStyle::SP_DialogCancelButton;
    case ButtonKind::Close: return QStyle::SP_DialogCloseButton;
    case ButtonKind::Help: return QStyle::SP_DialogHelpButton;
    case ButtonKind::No: return QStyle::SP_DialogNoButton;
    }
    return QStyle::SP_CustomBase;
}

QPushButton* kindButton(ButtonKind kind, QWidget* parent)
{
    auto* button = new QPushButton(kindCaption(kind), parent);
    QStyle* style = parent ? parent->style() : QApplication::style();
    button->setIcon(style->standardIcon(kindIcon(kind), nullptr, button));
    return button;
}

QRect screenRect(const QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

void centreIn(QWidget& window, const QRect& area)
{
    // Before the window system has framed the window its outer size is its client size.
    const QSize outer = window.frameGeometry().size();
    window.move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

void centreOnScreen(QWidget& window)
{
    centreIn(window, screenRect(window));
}

}  // namespace talvo::layout
