#include "resources/windowlayout.h"

#include "platform/platform.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef TALVO_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

namespace talvo::layout {

QPixmap loadPicture(const QString& path)
{
    const QByteArray format = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? QByteArrayLiteral("png")
                              : path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ? QByteArrayLiteral("jpeg")
                                                                                           : QByteArray();
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(format.isEmpty());
    return QPixmap::fromImage(reader.read());
}

QLabel* pictureLabel(QWidget* parent, const char* objectName, const QString& resource, const QRect& box)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setGeometry(box);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPixmap pixmap = loadPicture(resource);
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

static const char* kindPictureName(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Ok: return "ok";
    case ButtonKind::Cancel: return "cancel";
    case ButtonKind::Close: return "close";
    case ButtonKind::Help: return "help";
    case ButtonKind::No: return "no";
    }
    return "";
}

QIcon kindGlyph(ButtonKind kind, QWidget* button)
{
    // Without an icon theme of the desktop (Qt then names its fallback "hicolor", which holds no
    // dialog-button icons) the style shows Qt's own pictures of the buttons, of 16, 32 and 128
    // pixels. They are read here at once as PNG: through the style, every start searched the
    // whole hicolor theme and probed every image plugin for them, a good part of the time before
    // the first window showed. The icon picks among its pictures by their real sizes, the style's
    // by the sizes it names, so this is the same icon only where the pictures a button can ask
    // for (16 and 32) are exactly as large as named. Otherwise, with a desktop theme, or should
    // Qt's pictures be missing, the style answers.
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor")) {
        QIcon icon;
        bool same = true;
        for (const int size : {16, 32, 128}) {
            const QPixmap pixmap = loadPicture(QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-%1-%2.png")
                                                   .arg(QLatin1String(kindPictureName(kind)))
                                                   .arg(size));
            same = same && !pixmap.isNull() && (size == 128 || pixmap.size() == QSize(size, size));
            icon.addPixmap(pixmap);
        }
        if (same)
            return icon;
    }
    return button->style()->standardIcon(kindIcon(kind), nullptr, button);
}

QPushButton* kindButton(ButtonKind kind, QWidget* parent)
{
    auto* button = new QPushButton(kindCaption(kind), parent);
    button->setIcon(kindGlyph(kind, button));
    return button;
}

QRect screenRect(const QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

namespace {

// Empties the title the X server holds for the window (both the old and the UTF-8 property).
void clearNativeTitle(QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    // Only the xcb platform has a connection to an X server (the offscreen one answers too).
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || !window.windowHandle())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const auto xid = static_cast<xcb_window_t>(window.winId());
    auto atom = [connection](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    for (const xcb_atom_t name : {atom("_NET_WM_NAME"), atom("_NET_WM_VISIBLE_NAME")})
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, name, utf8, 8, 0, "");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
#else
    (void)window;
#endif
}

const char* const NoCaptionMark = "talvoNoCaption";

// The toolkit writes the title when it creates the native window: it is emptied right after,
// before the window is mapped.
class NoCaptionKeeper : public QObject {
public:
    explicit NoCaptionKeeper(QWidget& window) : QObject(&window), m_window(window) { window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && (event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange))
            clearNativeTitle(m_window);
        return false;
    }

private:
    QWidget& m_window;
};

}  // namespace

void setNoCaption(QWidget& window)
{
    window.setWindowTitle(QString());
    if (!window.property(NoCaptionMark).toBool()) {
        window.setProperty(NoCaptionMark, true);
        new NoCaptionKeeper(window);
    }
    if (window.isVisible())
        clearNativeTitle(window);
}

QRect workArea(const QWidget& window)
{
    if (const std::optional<platform::Rect> area = platform::screenWorkAreaOverride())
        return QRect(area->x, area->y, area->width, area->height);
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

void applyClientSize(QWidget& window, QSize client, Border border)
{
    if (border == Border::Fixed)
        window.setFixedSize(client);
    else
        window.resize(client);
}

// Watches a window whose outer size is designed until the window system reports its frame,
// then gives the client area the rest.
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget& window, QSize outer, Border border)
        : QObject(&window), m_window(window), m_outer(outer), m_border(border)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_window)
            return false;
        // Some window systems know the frame when the window is shown, others only once it is
        // mapped and framed: then a later move or resize brings it.
        if (event->type() == QEvent::Show)
            fit();
        if (!m_done && (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize))
            QTimer::singleShot(0, this, [this] { fit(); });
        return false;
    }

private:
    void fit()
    {
        const QWindow* handle = m_window.windowHandle();
        if (m_done || !handle || !m_window.isVisible())
            return;
        const QMargins frame = handle->frameMargins();
        if (frame.isNull())
            return;
        const QPoint centre = m_window.frameGeometry().center();
        applyClientSize(m_window, m_outer.shrunkBy(frame), m_border);
        QRect outer(QPoint(), m_window.frameGeometry().size());
        outer.moveCenter(centre);
        m_window.move(outer.topLeft());
        m_done = true;
        m_window.removeEventFilter(this);
        deleteLater();
    }

    QWidget& m_window;
    QSize m_outer;
    Border m_border;
    bool m_done = false;
};

}  // namespace

void setWindowSize(QWidget& window, QSize size, SizeOf kind, Border border)
{
    if (kind == SizeOf::Client) {
        applyClientSize(window, size, border);
        return;
    }
    const QWindow* handle = window.windowHandle();
    const QMargins frame = handle && window.isVisible() ? handle->frameMargins() : QMargins();
    if (!frame.isNull()) {
        applyClientSize(window, size.shrunkBy(frame), border);
        return;
    }
    applyClientSize(window, size, border);
    new OuterSizeKeeper(window, size, border);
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
