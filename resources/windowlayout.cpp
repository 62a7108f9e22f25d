#include "resources/windowlayout.h"

#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/titlestrip.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <thread>
#include <vector>

#ifdef TALVO_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

namespace talvo::layout {

void preferX11Platform()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (set("QT_QPA_PLATFORM") || !set("DISPLAY"))
        return;
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (!set("WAYLAND_DISPLAY") && !(session && std::strcmp(session, "wayland") == 0))
        return;
    if (x11Reachable())
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool x11Reachable()
{
#ifdef TALVO_HAVE_XCB
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
#else
    return true;  // nothing to ask with: the platform plugin tells
#endif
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
    // A screen reader names the picture instead of passing over it.
    label->setAccessibleName(QString::fromUtf8(pictureDescription(resource)));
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
    case ButtonKind::Ok:
        return QStringLiteral("OK");
    case ButtonKind::Cancel:
        return QStringLiteral("Abbrechen");
    case ButtonKind::Close:
        return QString::fromUtf8("&Schließen");
    case ButtonKind::Help:
        return QStringLiteral("&Hilfe");
    case ButtonKind::No:
        return QStringLiteral("&Nein");
    }
    return {};
}

static QStyle::StandardPixmap kindIcon(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Ok:
        return QStyle::SP_DialogOkButton;
    case ButtonKind::Cancel:
        return QStyle::SP_DialogCancelButton;
    case ButtonKind::Close:
        return QStyle::SP_DialogCloseButton;
    case ButtonKind::Help:
        return QStyle::SP_DialogHelpButton;
    case ButtonKind::No:
        return QStyle::SP_DialogNoButton;
    }
    return QStyle::SP_CustomBase;
}

static const char* kindPictureName(ButtonKind kind)
{
    switch (kind) {
    case ButtonKind::Ok:
        return "ok";
    case ButtonKind::Cancel:
        return "cancel";
    case ButtonKind::Close:
        return "close";
    case ButtonKind::Help:
        return "help";
    case ButtonKind::No:
        return "no";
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
            const QPixmap pixmap =
                loadPicture(QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-%1-%2.png")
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

#ifdef TALVO_HAVE_XCB
// The connection to the X server; null on other platforms (the offscreen one answers too) and
// for a window not yet created.
xcb_connection_t* xcbConnection(const QWidget& window)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")
        || !window.testAttribute(Qt::WA_WState_Created))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The 32-bit values of a property, empty when it is not set.
std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type, std::uint32_t count)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, count);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}
#endif

// Empties the title the X server holds for the window (both the old and the UTF-8 property).
void clearNativeTitle(QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    xcb_connection_t* connection = window.windowHandle() ? xcbConnection(window) : nullptr;
    if (!connection)
        return;
    const auto xid = static_cast<xcb_window_t>(window.winId());
    auto atom = [connection](const char* name) { return internAtom(connection, name); };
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
    // A window that draws its own title strip holds it above the client area.
    client += QSize(0, titleStripHeight(window));
    if (border == Border::Fixed) {
        // A fixed window that grows: the old limits go first, or the window manager would hold
        // it to the old maximum while the new minimum asks it to grow.
        if (window.isVisible()) {
            window.setMinimumSize(0, 0);
            window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        window.setFixedSize(client);
    } else {
        window.resize(client);
    }
}

// The frame the window manager says it drew (_NET_FRAME_EXTENTS); null where it says nothing.
QMargins announcedFrame(const QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    xcb_connection_t* connection = xcbConnection(window);
    if (!connection)
        return {};
    const std::vector<std::uint32_t> values =
        cardinals(connection, static_cast<xcb_window_t>(window.winId()), internAtom(connection, "_NET_FRAME_EXTENTS"),
                  XCB_ATOM_CARDINAL, 4);
    if (values.size() == 4)  // left, right, top, bottom
        return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                        static_cast<int>(values[3]));
#else
    (void)window;
#endif
    return {};
}

// Where the client area is on the screen: asked of the X server, as the toolkit learns of a move
// by the window manager only when told of it, which mutter does not always do as it places a
// window; elsewhere the toolkit's own.
QPoint clientPosition(const QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    if (xcb_connection_t* connection = xcbConnection(window)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window.winId()), root, 0, 0),
            nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : window.windowHandle()->geometry().topLeft();
        std::free(reply);
        return at;
    }
#endif
    return window.windowHandle()->geometry().topLeft();
}

// The frame the window system has drawn around the window; null until it has framed it (and
// always without a window manager). The toolkit measures the window manager's frame window,
// which mutter makes larger than the frame a person sees by an invisible border for resizing:
// the frame the window manager announces, when it lies inside, is the one seen.
QMargins drawnFrame(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    if (!handle || !window.isVisible())
        return {};
    const QMargins measured = handle->frameMargins();
    const QMargins announced = announcedFrame(window);
    if (!measured.isNull() && !announced.isNull() && announced.left() <= measured.left()
        && announced.top() <= measured.top() && announced.right() <= measured.right()
        && announced.bottom() <= measured.bottom())
        return announced;
    return measured;
}

bool framesComeLater()
{
    if (ownTitleStrips())
        return false;  // the window's own title strip is all the frame it gets
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

// A kind of window as a window manager tells them apart when it frames them: by the decorations
// asked for, whether the size is fixed (no resize handles) and whether the window belongs to
// another.
using FrameKind = std::tuple<int, bool, bool>;

FrameKind frameKind(const QWidget& window)
{
    return {window.windowFlags().toInt(), window.minimumSize() == window.maximumSize(),
            window.parentWidget() != nullptr};
}

// Frames a window manager drew or announced, by kind: windows of one kind get the same frame, so a
// later one is placed right before it is mapped.
std::map<FrameKind, QMargins>& knownFrames()
{
    static std::map<FrameKind, QMargins> frames;
    return frames;
}

// The frame the window manager drew last, round any window of the program.
QMargins& lastDrawnFrame()
{
    static QMargins frame;
    return frame;
}

// Tells the window manager, before it is asked for the frame of a window of fixed size, that the
// window cannot be resized: the toolkit says so only as it maps the window, and the frame
// announced would have resize handles that the frame drawn will not have.
void tellFixedSize(QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    xcb_connection_t* connection = xcbConnection(window);
    if (!connection || window.minimumSize() != window.maximumSize())
        return;
    const auto xid = static_cast<xcb_window_t>(window.winId());
    constexpr std::uint32_t MinSize = 16;
    constexpr std::uint32_t MaxSize = 32;
    constexpr std::uint32_t WinGravity = 512;
    constexpr std::uint32_t StaticGravity = 10;
    const auto w = static_cast<std::uint32_t>(window.width());
    const auto h = static_cast<std::uint32_t>(window.height());
    const std::uint32_t hints[18] = {
        MinSize | MaxSize | WinGravity, 0, 0, 0, 0, w, h, w, h, 0, 0, 0, 0, 0, 0, 0, 0, StaticGravity};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
#else
    (void)window;
#endif
}

// Asks the window manager which frame it will draw around the (created, not yet mapped) window:
// _NET_REQUEST_FRAME_EXTENTS, answered in _NET_FRAME_EXTENTS. Null without a window manager that
// answers; the answer comes within a few round trips, so the wait is short and bounded.
QMargins askFrame(QWidget& window)
{
#ifdef TALVO_HAVE_XCB
    xcb_connection_t* connection = xcbConnection(window);
    if (!connection)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Both names asked at once: one wait for the server instead of two, at every start.
    const char* const names[] = {"_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTED"};
    xcb_intern_atom_cookie_t cookies[2];
    for (int i = 0; i < 2; ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t atoms[2] = {XCB_ATOM_NONE, XCB_ATOM_NONE};
    for (int i = 0; i < 2; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
    }
    const xcb_atom_t request = atoms[0];
    const std::vector<std::uint32_t> supported = cardinals(connection, root, atoms[1], XCB_ATOM_ATOM, 1024);
    if (std::find(supported.begin(), supported.end(), request) == supported.end())
        return {};
    const auto xid = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xid;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    do {
        const std::vector<std::uint32_t> values = cardinals(connection, xid, extents, XCB_ATOM_CARDINAL, 4);
        if (values.size() == 4)  // left, right, top, bottom
            return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                            static_cast<int>(values[3]));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
#else
    (void)window;
#endif
    return {};
}

#ifdef TALVO_HAVE_XCB
// No window of the design can be rolled up: a rolled-up window loses the keyboard and no key of it
// acts any more. A window manager that rolls one up anyway (a double click on its title bar) is
// asked at once to unroll it.
class NoRollUp : public QAbstractNativeEventFilter {
public:
    static void watch(xcb_connection_t* connection)
    {
        static NoRollUp* filter = nullptr;
        if (filter || !qApp)
            return;
        filter = new NoRollUp(connection);
        qApp->installNativeEventFilter(filter);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->atom != m_state)
            return false;
        const std::vector<std::uint32_t> states = cardinals(m_connection, change->window, m_state, XCB_ATOM_ATOM, 32);
        if (std::find(states.begin(), states.end(), m_shaded) == states.end())
            return false;
        xcb_client_message_event_t unroll{};
        unroll.response_type = XCB_CLIENT_MESSAGE;
        unroll.format = 32;
        unroll.window = change->window;
        unroll.type = m_state;
        unroll.data.data32[0] = 0;  // remove
        unroll.data.data32[1] = m_shaded;
        unroll.data.data32[3] = 1;  // asked by a normal program
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_send_event(m_connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&unroll));
        xcb_flush(m_connection);
        return false;
    }

private:
    explicit NoRollUp(xcb_connection_t* connection)
        : m_connection(connection), m_state(internAtom(connection, "_NET_WM_STATE")),
          m_shaded(internAtom(connection, "_NET_WM_STATE_SHADED"))
    {
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_state;
    xcb_atom_t m_shaded;
};
#endif

// The frame the window will have: the one drawn, else the one drawn around a window of its kind
// before, else (`mayAsk`) the window manager's answer. It is asked only as the window is shown:
// earlier the window may not be in the state it is shown in (maximised first, its size not yet
// fixed), and the answer would be for another frame.
QMargins expectedFrame(QWidget& window, bool mayAsk)
{
    const QMargins drawn = drawnFrame(window);
    if (!drawn.isNull())
        return drawn;
    const auto known = knownFrames().find(frameKind(window));
    if (known != knownFrames().end())
        return known->second;
    if (!mayAsk || !window.testAttribute(Qt::WA_WState_Created))
        return {};
    const QMargins asked = askFrame(window);
    if (asked.isNull()) {
        // The window manager did not answer in time (mutter, busy): the frame it drew last, or
        // else told for another window, round a window with a title bar as every one of the
        // program's, is the likeliest; the frame drawn corrects it. Without it the window would
        // show a title bar off its place first.
        if (!lastDrawnFrame().isNull())
            return lastDrawnFrame();
        for (const auto& [kind, frame] : knownFrames())
            if (!frame.isNull())
                return frame;
    }
    knownFrames()[frameKind(window)] = asked;
    return asked;
}

// The room a window's own title strip takes of an outer size, as a frame's title bar does.
QMargins stripMargins(const QWidget& window)
{
    return {0, titleStripHeight(window), 0, 0};
}

// What a window's size and place were made for, kept with the window: when the frame drawn
// differs from the one expected (a window manager that does not answer before mapping, or
// draws another frame than it said), both are made again with the frame drawn.
class FrameWatch : public QObject {
public:
    static FrameWatch& of(QWidget& window)
    {
        // Without a meta-object of its own, the watch is told from other children by its type.
        for (QObject* child : window.children())
            if (auto* watch = dynamic_cast<FrameWatch*>(child))
                return *watch;
        return *new FrameWatch(window);
    }

    void setOuter(QSize outer, Border border)
    {
        m_outer = outer;
        m_border = border;
    }
    void setArea(const QRect& area) { m_area = area; }
    void centreOnShow() { m_centreOnShow = true; }
    void assumeFrame(const QMargins& frame) { m_assumed = frame; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &m_window)
            return false;
        bool handled = false;
        // Shown by the program (not again by the window system, as after minimising): the native
        // window exists, not yet mapped, and the frame can be asked for.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            m_settled = false;
            m_retries = 0;
            m_corrections = 0;
            tellFixedSize(m_window);
#ifdef TALVO_HAVE_XCB
            if (xcb_connection_t* connection = xcbConnection(m_window))
                NoRollUp::watch(connection);
#endif
            if (m_outer.isValid())
                fitOuter(expectedFrame(m_window, m_window.isVisible()));
            if (m_centreOnShow) {
                // The window lays itself out as it is shown: it is placed once that is done.
                watched->event(event);
                handled = true;
                m_area = screenRect(m_window);
            }
            place();
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize)
            QTimer::singleShot(0, this, [this] { check(); });
        return handled;
    }

    void place()
    {
        if (!m_area.isValid())
            return;
        const QMargins frame = expectedFrame(m_window, m_window.isVisible());
        const QPoint frameTopLeft = centredCorner(m_window.size().grownBy(frame));
        if (!m_window.testAttribute(Qt::WA_WState_Created)) {
            // Placed when it is shown, once the frame can be known: a window moved before its
            // native window exists has its frame's corner put there, one moved after it its
            // client area's, and the toolkit keeps the first way even for later moves. The
            // toolkit's own placing of a dialog is left out.
            m_window.setAttribute(Qt::WA_Moved);
            return;
        }
        // The client area is placed, and the frame the window manager adds goes round it.
        moveClient(frameTopLeft + QPoint(frame.left(), frame.top()), frame);
        m_assumed = frame;
    }

private:
    explicit FrameWatch(QWidget& window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
    }

    void fitOuter(const QMargins& frame)
    {
        applyClientSize(m_window, m_outer.shrunkBy(frame + stripMargins(m_window)), m_border);
        m_assumed = frame;
    }

    // Once the window manager has framed the window (it is mapped and shown, and the frame is
    // known): should the frame drawn differ from the one expected (it announced resize handles
    // that it then does not draw, or did not answer), the outer size
    // and the place are made again with it. The frame comes a little after the mapping: while one
    // is expected and none is known yet, the check is repeated for a while.
    void check()
    {
        if (m_settled || !m_window.isVisible())
            return;
        const QWindow* handle = m_window.windowHandle();
        const QMargins drawn = drawnFrame(m_window);
        if (!handle || !handle->isExposed() || drawn.isNull()) {
            // An X server's window manager frames a window a little after it is mapped (also when
            // it announced no frame in time); on Wayland the toolkit adds its own title bar as it
            // maps the window. The offscreen platform never frames.
            // A busy window manager may take seconds: after two seconds it is looked for less
            // often, for ten more.
            if (framesComeLater() && m_retries < 200)
                QTimer::singleShot(m_retries++ < 100 ? 20 : 100, this, [this] { check(); });
            return;
        }
        m_settled = true;
        lastDrawnFrame() = drawn;
        if (drawn != m_assumed) {
            knownFrames()[frameKind(m_window)] = drawn;
            if (m_outer.isValid())
                fitOuter(drawn);
            m_assumed = drawn;
        }
        // Also where the window manager put the window elsewhere than asked (mutter places a
        // dialog by its own rule over the window that was active), it goes where it belongs, once,
        // as it is framed; later the person may move it.
        if (m_area.isValid()) {
            const QPoint client = centredCorner(m_window.size().grownBy(drawn)) + QPoint(drawn.left(), drawn.top());
            if (clientPosition(m_window) != client && m_corrections < 5) {
                moveClient(client, drawn);
                // Looked at again once the window manager has answered: mutter may still be placing
                // the window by its own rule as the first request comes.
                ++m_corrections;
                m_settled = false;
                QTimer::singleShot(50, this, [this] { check(); });
            }
        }
    }

    // Places the client area, its frame whatever it is round it: the toolkit asks for a client
    // position (static gravity), which every window manager honours alike, where a frame corner
    // (north-west gravity) is taken by mutter as the client's place, a title bar too high.
    void moveClient(QPoint client, const QMargins& frame)
    {
        if (drawnFrame(m_window).isNull())
            m_window.move(client);  // not yet framed: a move places the client area
        else if (QGuiApplication::platformName() == QLatin1String("xcb"))
            m_window.windowHandle()->setPosition(client);
        else
            m_window.move(client - QPoint(frame.left(), frame.top()));  // framed: the frame's corner
    }

    // Where the corner of a window of outer size `outer` goes to be centred in the area.
    QPoint centredCorner(QSize outer) const
    {
        return {m_area.x() + (m_area.width() - outer.width()) / 2, m_area.y() + (m_area.height() - outer.height()) / 2};
    }

    QWidget& m_window;
    QSize m_outer;
    Border m_border = Border::Fixed;
    QRect m_area;
    QMargins m_assumed;
    bool m_centreOnShow = false;
    bool m_settled = false;
    int m_retries = 0;
    int m_corrections = 0;  // moves back to its place since it was shown
};

}  // namespace

void setWindowSize(QWidget& window, QSize size, SizeOf kind, Border border)
{
    if (kind == SizeOf::Client) {
        applyClientSize(window, size, border);
        return;
    }
    FrameWatch& watch = FrameWatch::of(window);
    watch.setOuter(size, border);
    const QMargins frame = expectedFrame(window, window.isVisible());
    applyClientSize(window, size.shrunkBy(frame + stripMargins(window)), border);
    watch.assumeFrame(frame);
}

void centreIn(QWidget& window, const QRect& area)
{
    FrameWatch& watch = FrameWatch::of(window);
    watch.setArea(area);
    watch.place();
}

void centreOnScreen(QWidget& window)
{
    centreIn(window, screenRect(window));
}

void centreOnScreenWhenShown(QWidget& window)
{
    FrameWatch::of(window).centreOnShow();
}

}  // namespace talvo::layout
