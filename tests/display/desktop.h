// What a person's desktop adds to a bare X server: a window manager from Debian (openbox, xfwm4) that
// frames, places and focuses the windows, and an accessibility bus on which a screen reader reads
// the program's windows (AT-SPI). Each is private to the test that starts it.
#pragma once

#include "xscreen.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace talvo::display {

// Runs a window manager on the server, its settings and caches in `folder`, and waits until it
// manages the screen (it names itself on the root window in _NET_SUPPORTING_WM_CHECK and lists
// what it supports in _NET_SUPPORTED).
class WindowManager {
public:
    WindowManager(const PrivateXServer& server, const std::string& program, const std::filesystem::path& folder);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return m_failure.empty(); }
    const std::string& failure() const { return m_failure; }

private:
    pid_t m_pid = -1;
    std::string m_failure;
};

// A Wayland compositor (Debian's weston) shown as one window on the private X server (its X11
// backend): a program on its Wayland socket alone sees no X server, while the test reads the
// compositor's picture from the X server and types into it through XTEST. (Its headless backend
// has no keyboard to type with.)
class WaylandCompositor {
public:
    WaylandCompositor(const PrivateXServer& server, const std::filesystem::path& folder);
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    bool running() const { return m_failure.empty(); }
    const std::string& failure() const { return m_failure; }
    // The socket, as a full path (for WAYLAND_DISPLAY).
    const std::filesystem::path& socket() const { return m_socket; }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_socket;
    std::string m_failure;
};

// A private session bus (dbus-daemon) on which the accessibility bus is started on demand
// (at-spi-bus-launcher, by the bus's service activation). Everything it starts runs in its own
// process group, ended with it.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const std::filesystem::path& folder);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool running() const { return m_failure.empty(); }
    const std::string& failure() const { return m_failure; }

    // The variables a program needs to show itself to a screen reader on this bus.
    std::vector<std::string> programEnvironment() const;

    // One object of a window's accessibility tree as a screen reader finds it.
    struct Node {
        int depth = 0;
        QString role;  // AT-SPI's role name: "push button", "text", "label", "image", "table cell" ...
        QString name;
        QString description;
        QString states;  // "focused", "selected", "value=N", separated by blanks
    };
    // Waits until a showing window named `title` is in the tree of a program on the bus, then
    // reads its tree (through tests/display/a11ytree.py and pyatspi). Empty, with `error` set,
    // when it does not appear within `deadline`.
    std::vector<Node> readWindow(const QString& title, std::chrono::seconds deadline, std::string& error) const;

    // Listens, from its start to its end, to what a screen reader speaks unasked: the object that
    // takes the focus and each notification as it appears (AT-SPI's focus and showing events), one
    // "role\tname" each.
    class ReaderEvents {
    public:
        explicit ReaderEvents(const AccessibilityBus& bus);
        ~ReaderEvents();
        ReaderEvents(const ReaderEvents&) = delete;
        ReaderEvents& operator=(const ReaderEvents&) = delete;
        bool listening() const { return m_listening; }
        std::vector<std::string> told() const;

    private:
        pid_t m_pid = -1;
        std::filesystem::path m_out;
        bool m_listening = false;
    };

private:
    pid_t m_pid = -1;
    std::string m_address;
    std::filesystem::path m_folder;
    std::string m_failure;
};

}  // namespace talvo::display
