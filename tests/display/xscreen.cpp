#include "xscreen.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <functional>
#include <numeric>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvo::display {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the display number Xvfb writes to `fd` once it accepts clients.
int readDisplayNumber(int fd, std::chrono::milliseconds deadline)
{
    const std::string line = readLine(fd, deadline);
    return line.empty() ? -1 : std::atoi(line.c_str());
}

}  // namespace

std::string readLine(int fd, std::chrono::milliseconds deadline)
{
    std::string text;
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (poll(&wait, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        const std::size_t lineEnd = text.find('\n');
        if (lineEnd != std::string::npos)
            return text.substr(0, lineEnd);
    }
    return {};
}

PrivateXServer::PrivateXServer()
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        m_failure = "pipe: " + std::string(std::strerror(errno));
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // The server ends with the test, even with a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeEnds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        const std::string fd = std::to_string(pipeEnds[1]);
        const std::string screen = std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    if (m_pid < 0) {
        m_failure = "fork: " + std::string(std::strerror(errno));
        close(pipeEnds[0]);
        return;
    }
    m_display = readDisplayNumber(pipeEnds[0], std::chrono::seconds(20));
    close(pipeEnds[0]);
    if (m_display < 0)
        m_failure = "Xvfb did not start (is the package xvfb installed?)";
}

PrivateXServer::~PrivateXServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

namespace {

// Windows come and go while a test looks at them: a request about a window that has just gone
// is answered with an error, which means only "not there any more".
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

Screen::Screen(const std::string& displayName) : m_display(XOpenDisplay(displayName.c_str()))
{
    XSetErrorHandler(ignoreErrors);
}

Screen::~Screen()
{
    if (m_display)
        XCloseDisplay(m_display);
}

namespace {

QString windowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after, &data)
            == Success
        && data) {
        const QString title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(items));
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const QString title = QString::fromLatin1(name);
        XFree(name);
        return title;
    }
    return {};
}

// The window inside `top` that a window manager manages (it carries WM_STATE); `top` itself when
// none does, as without a window manager.
Window clientWindow(Display* display, Window top)
{
    const Atom state = XInternAtom(display, "WM_STATE", False);
    std::vector<Window> pending{top};
    while (!pending.empty()) {
        const Window window = pending.front();
        pending.erase(pending.begin());
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, state, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                               &data)
            == Success) {
            if (data)
                XFree(data);
            if (type != None)
                return window;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count)) {
            pending.insert(pending.end(), children, children + count);
            if (children)
                XFree(children);
        }
    }
    return top;
}

}  // namespace

std::vector<TopWindow> Screen::windows()
{
    std::vector<TopWindow> result;
    if (!m_display)
        return result;
    Window root = DefaultRootWindow(m_display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable
            || attributes.c_class != InputOutput)
            continue;
        const QRect frame(attributes.x, attributes.y, attributes.width, attributes.height);
        const Window client = clientWindow(m_display, children[i]);
        QRect rect = frame;
        XWindowAttributes inner;
        if (client != children[i] && XGetWindowAttributes(m_display, client, &inner)) {
            int x = 0;
            int y = 0;
            Window ignored = 0;
            XTranslateCoordinates(m_display, client, root, 0, 0, &x, &y, &ignored);
            rect = QRect(x, y, inner.width, inner.height);
        }
        // What a person sees of the frame is what the window manager announces it drew.
        QRect seen = frame;
        const std::vector<unsigned long> extents = property32(client, "_NET_FRAME_EXTENTS");
        if (client != children[i] && extents.size() == 4) {
            const QRect announced = rect.adjusted(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                                                  static_cast<int>(extents[1]), static_cast<int>(extents[3]));
            if (frame.contains(announced))
                seen = announced;
        }
        result.push_back({client, windowTitle(m_display, client), rect, seen, frame});
    }
    if (children)
        XFree(children);
    return result;
}

std::optional<TopWindow> Screen::find(const std::function<bool(const TopWindow&)>& match)
{
    const std::vector<TopWindow> all = windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (match(*it))
            return *it;
    return std::nullopt;
}

QImage Screen::grab(const QRect& wanted)
{
    const QRect area = wanted & QRect(0, 0, PrivateXServer::ScreenWidth, PrivateXServer::ScreenHeight);
    if (!m_display || area.isEmpty())
        return {};
    XImage* image =
        XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(), static_cast<unsigned>(area.width()),
                  static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result(area.size(), QImage::Format_RGB32);
    const bool plain = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00
        && image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        if (plain) {
            std::memcpy(line, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                        static_cast<std::size_t>(area.width()) * 4);
            for (int x = 0; x < area.width(); ++x)
                line[x] |= 0xFF000000u;
        } else {
            for (int x = 0; x < area.width(); ++x)
                line[x] = 0xFF000000u | static_cast<QRgb>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return result;
}

unsigned long Screen::focus()
{
    if (!m_display)
        return 0;
    Window window = 0;
    int revert = 0;
    XGetInputFocus(m_display, &window, &revert);
    return window == PointerRoot || window == None ? 0 : window;
}

void Screen::addState(unsigned long window, const char* state)
{
    if (!m_display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(m_display, state, False));
    event.xclient.data.l[3] = 2;  // asked by the person, through a pager or the title bar
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(m_display);
}

void Screen::giveKeyboard(unsigned long window)
{
    if (!m_display)
        return;
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
}

bool Screen::hasState(unsigned long window, const char* state)
{
    const std::vector<unsigned long> states = property32(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), XInternAtom(m_display, state, False)) != states.end();
}

bool Screen::supported(const char* atom)
{
    const std::vector<unsigned long> atoms = property32(DefaultRootWindow(m_display), "_NET_SUPPORTED");
    return std::find(atoms.begin(), atoms.end(), XInternAtom(m_display, atom, False)) != atoms.end();
}

std::vector<unsigned long> Screen::property32(unsigned long window, const char* name)
{
    std::vector<unsigned long> values;
    if (!m_display)
        return values;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 1 << 20, False, AnyPropertyType,
                           &type, &format, &items, &after, &data)
            == Success
        && data) {
        // Xlib hands 32-bit values over as longs.
        if (format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + items);
        XFree(data);
    }
    return values;
}

void Screen::pointTo(const QPoint& place)
{
    if (!m_display)
        return;
    XTestFakeMotionEvent(m_display, -1, place.x(), place.y(), CurrentTime);
    XFlush(m_display);
}

void Screen::click(const QPoint& place)
{
    if (!m_display)
        return;
    pointTo(place);
    button(true);
    button(false);
}

void Screen::button(bool pressed)
{
    if (!m_display)
        return;
    XTestFakeButtonEvent(m_display, 1, pressed ? True : False, CurrentTime);
    XFlush(m_display);
}

void Screen::key(unsigned long keysym, unsigned long modifier)
{
    if (!m_display)
        return;
    const KeyCode held = modifier ? XKeysymToKeycode(m_display, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    if (held)
        XTestFakeKeyEvent(m_display, held, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (held)
        XTestFakeKeyEvent(m_display, held, False, CurrentTime);
    XFlush(m_display);
}

void Screen::type(const std::string& text)
{
    for (const char c : text) {
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const std::string name(1, lower);
        const KeySym keysym = XStringToKeysym(name.c_str());
        key(keysym, c >= 'A' && c <= 'Z' ? XK_Shift_L : 0);
    }
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int colourCount(const QImage& image, QRgb colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance
                && std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++count;
        }
    }
    return count;
}

double changedShare(const QImage& now, const QImage& before)
{
    if (now.isNull() || before.size() != now.size())
        return 1.0;
    const QImage a = now.convertToFormat(QImage::Format_RGB32);
    const QImage b = before.convertToFormat(QImage::Format_RGB32);
    long changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        changed += std::inner_product(lineA, lineA + a.width(), lineB, 0L, std::plus<>(), [](QRgb p, QRgb q) {
            return static_cast<long>((p & 0xFFFFFF) != (q & 0xFFFFFF));
        });
    }
    return static_cast<double>(changed) / (static_cast<double>(a.width()) * a.height());
}

double colourShare(const QImage& image, QRgb colour, int tolerance)
{
    const double all = static_cast<double>(image.width()) * image.height();
    return all > 0 ? colourCount(image, colour, tolerance) / all : 0.0;
}

}  // namespace talvo::display
