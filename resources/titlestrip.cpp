#include "resources/titlestrip.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace talvo::layout {

namespace {

const char* const StripMark = "talvoTitleStrip";

// The close box: a square at the strip's right end.
QRect closeBox(int stripWidth)
{
    constexpr int Inset = 3;
    return {stripWidth - TitleStripHeight + Inset, Inset, TitleStripHeight - 2 * Inset, TitleStripHeight - 2 * Inset};
}

bool offersClose(const QWidget& window)
{
    const Qt::WindowFlags flags = window.windowFlags();
    return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowCloseButtonHint);
}

// The strip along the window's top edge; the window's own widgets sit in a content widget below
// it, so that the coordinates the window gives them keep their meaning, or, in a window laid out
// by a layout (the toolkit's message box), below the strip's height of contents margin.
class TitleStrip : public QWidget {
public:
    TitleStrip(QWidget& window, QWidget* content)
        : QWidget(&window), m_window(window), m_content(content), m_close(offersClose(window))
    {
        setObjectName(QStringLiteral("talvoTitleStrip"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        window.installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_window)
            return false;
        switch (event->type()) {
        case QEvent::Resize:
            follow();
            break;
        case QEvent::WindowTitleChange:
        case QEvent::WindowIconChange:
        case QEvent::ActivationChange:
            update();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const bool active = m_window.isActiveWindow();
        const QColor background = active ? QColor(0x2a, 0x4a, 0x7f) : QColor(0xc8, 0xc8, 0xc8);
        const QColor ink = active ? QColor(Qt::white) : QColor(0x40, 0x40, 0x40);
        painter.fillRect(rect(), background);
        painter.fillRect(0, height() - 1, width(), 1, background.darker(140));
        constexpr int IconSize = 16;
        const int iconTop = (height() - IconSize) / 2;
        m_window.windowIcon().paint(&painter, QRect(4, iconTop, IconSize, IconSize));
        const int textLeft = 4 + IconSize + 6;
        const int textRight = m_close ? closeBox(width()).left() - 6 : width() - 6;
        QFont font = m_window.font();
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ink);
        const QRect textBox(textLeft, 0, std::max(0, textRight - textLeft), height() - 1);
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(m_window.windowTitle(), Qt::ElideRight, textBox.width()));
        if (m_close) {
            const QRect box = closeBox(width());
            painter.fillRect(box, m_closePressed ? background.darker(130) : background.lighter(115));
            painter.setPen(ink);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            QPen cross(ink, 2);
            painter.setPen(cross);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRect mark = box.adjusted(5, 5, -5, -5);
            painter.drawLine(mark.topLeft(), mark.bottomRight() + QPoint(1, 1));
            painter.drawLine(mark.topRight() + QPoint(1, 0), mark.bottomLeft() + QPoint(0, 1));
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (m_close && closeBox(width()).contains(event->position().toPoint())) {
            m_closePressed = true;
            update();
        } else if (QWindow* handle = m_window.windowHandle()) {
            handle->startSystemMove();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !m_closePressed)
            return;
        m_closePressed = false;
        update();
        // As a window manager's close box: the window's own close handling decides what it means.
        if (closeBox(width()).contains(event->position().toPoint()))
            m_window.close();
    }

    // A double click on a title bar maximises or rolls up elsewhere: here it does nothing.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    void follow()
    {
        setGeometry(0, 0, m_window.width(), TitleStripHeight);
        if (m_content)
            m_content->setGeometry(0, TitleStripHeight, m_window.width(),
                                   std::max(0, m_window.height() - TitleStripHeight));
    }

    QWidget& m_window;
    QPointer<QWidget> m_content;
    bool m_close;
    bool m_closePressed = false;
};

void giveTitleStrip(QWidget& window)
{
    window.setProperty(StripMark, true);
    QWidget* content = nullptr;
    if (window.layout()) {
        const QMargins margins = window.contentsMargins();
        window.setContentsMargins(margins + QMargins(0, TitleStripHeight, 0, 0));
    } else {
        QPointer<QWidget> focus = window.focusWidget();
        content = new QWidget(&window);
        content->setObjectName(QStringLiteral("talvoContent"));
        const QObjectList children = window.children();
        for (QObject* child : children) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || widget == content || widget->isWindow())
                continue;
            const bool hidden = widget->isHidden();
            const QRect geometry = widget->geometry();
            widget->setParent(content);
            widget->setGeometry(geometry);
            if (!hidden)
                widget->show();
        }
        content->show();
        if (focus)
            focus->setFocus();
    }
    auto* strip = new TitleStrip(window, content);
    strip->raise();
    strip->show();
}

// Gives each window its strip as it is first shown: before its own show handling runs, so that a
// message box lays itself out with the strip's room already there.
class StripGiver : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (titleStripHeight(*window) > 0 && !window->property(StripMark).toBool())
                giveTitleStrip(*window);
        }
        return false;
    }
};

}  // namespace

void turnOffToolkitTitleBars()
{
    ::setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 1);
}

bool ownTitleStrips()
{
    return qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && qEnvironmentVariableIntValue("QT_WAYLAND_DISABLE_WINDOWDECORATION") != 0;
}

int titleStripHeight(const QWidget& window)
{
    if (!window.isWindow() || (window.windowType() != Qt::Window && window.windowType() != Qt::Dialog))
        return 0;
    return ownTitleStrips() ? TitleStripHeight : 0;
}

void watchWindowsForTitleStrips()
{
    static StripGiver* giver = nullptr;
    if (giver || !qApp || !ownTitleStrips())
        return;
    giver = new StripGiver;
    qApp->installEventFilter(giver);
}

}  // namespace talvo::layout
