// A private X server for display tests and what a test needs from it: the top-level windows as
// the server knows them, the pixels of the screen (read from the root window, so what the server
// shows, not what a widget believes it painted) and key strokes sent through the XTEST extension.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct _XDisplay;

namespace talvo::display {

// Runs `Xvfb` on the first free display number (it picks the number itself, so parallel test
// runs never meet) and ends it when destroyed.
class PrivateXServer {
public:
    static constexpr int ScreenWidth = 1280;
    static constexpr int ScreenHeight = 1024;

    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return m_display >= 0; }
    // ":N"
    std::string name() const { return ":" + std::to_string(m_display); }
    const std::string& failure() const { return m_failure; }

private:
    pid_t m_pid = -1;
    int m_display = -1;
    std::string m_failure;
};

struct TopWindow {
    unsigned long id = 0;  // the program's own window (inside the frame of a window manager)
    QString title;
    QRect rect;  // its client area on the screen
    QRect frame;  // the whole window with the frame a window manager draws; without one, `rect`
    // The window manager's frame window: `frame` and, with mutter, an invisible border around it
    // (for resizing) that the window manager leaves out of _NET_FRAME_EXTENTS.
    QRect frameWindow;
};

class Screen {
public:
    explicit Screen(const std::string& displayName);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool connected() const { return m_display != nullptr; }

    // The mapped top-level windows, lowest first. Under a window manager, each framed window is
    // the program's window inside the frame (the one carrying WM_STATE).
    std::vector<TopWindow> windows();
    // The topmost mapped window that satisfies `match`.
    std::optional<TopWindow> find(const std::function<bool(const TopWindow&)>& match);

    // The pixels the server shows in `area` of the screen.
    QImage grab(const QRect& area);

    // The window that has the keyboard; 0 when the keyboard follows the pointer (no window
    // manager has given it to a window yet) or goes nowhere.
    unsigned long focus();
    // The 32-bit values of a window's property (as _NET_WM_ICON or _NET_FRAME_EXTENTS); empty
    // when it is not set.
    std::vector<unsigned long> property32(unsigned long window, const char* name);

    // Asks the window manager to add a state to a window (_NET_WM_STATE, as "_NET_WM_STATE_SHADED"),
    // as its title bar or window menu would; whether it has that state now.
    void addState(unsigned long window, const char* state);
    bool hasState(unsigned long window, const char* state);
    // Whether the window manager says it supports the atom (_NET_SUPPORTED).
    bool supported(const char* atom);

    // Gives the window the keyboard, as a window manager would.
    void giveKeyboard(unsigned long window);

    // Moves the pointer, as the mouse would.
    void pointTo(const QPoint& place);

    // A click of the left button at the place, as the mouse would.
    void click(const QPoint& place);
    // The left button pressed or released where the pointer is.
    void button(bool pressed);

    // One key stroke (press and release), with an optional modifier held (an X keysym each).
    void key(unsigned long keysym, unsigned long modifier = 0);
    // Latin letters and digits as typed.
    void type(const std::string& text);

private:
    _XDisplay* m_display = nullptr;
};

// The first line a child process writes to the pipe `fd` (without its end), empty when none
// comes within `deadline`.
std::string readLine(int fd, std::chrono::milliseconds deadline);

// Polls `condition` until it holds or the deadline passes; true when it held.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Share of the pixels of `image` within `tolerance` (per channel) of `colour`.
double colourShare(const QImage& image, QRgb colour, int tolerance = 0);
int colourCount(const QImage& image, QRgb colour, int tolerance = 0);
// Share of the pixels of `now` that differ from `before`, a picture of the same place (1 when
// `before` is of another size or missing).
double changedShare(const QImage& now, const QImage& before);

}  // namespace talvo::display
