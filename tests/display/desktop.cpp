#include "desktop.h"

#include "installerrun.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talvo::display {

namespace {

// The window a window manager names itself by on the root window, 0 while there is none (or
// while it has not yet said what it supports).
unsigned long supportingWindow(Display* display)
{
    Atom listType = None;
    int listFormat = 0;
    unsigned long supported = 0;
    unsigned long left = 0;
    unsigned char* list = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), 0, 1024,
                           False, XA_ATOM, &listType, &listFormat, &supported, &left, &list)
            == Success
        && list)
        XFree(list);
    if (supported == 0)
        return 0;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data)
            == Success
        && data) {
        if (items == 1)
            window = *reinterpret_cast<unsigned long*>(data);
        XFree(data);
    }
    return window;
}

// The program file of `name` found along PATH (the name itself when it holds a slash or is not found).
fs::path onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || !path)
        return name;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return fs::path(folder) / name;
    return name;
}

// True once the window manager frames and focuses a window mapped now. Naming itself on the root
// window comes early in a window manager's start: xfwm4 then still reads its settings, and takes a
// window mapped meanwhile over as one that was there before it, without the keyboard; openbox
// left a window mapped right after it named itself unframed. So the probe is mapped again, at
// growing intervals, until it is framed and has the keyboard.
bool managesNewWindows(Display* display, const std::function<bool()>& exited)
{
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 40, 30, 0, 0, 0);
    XStoreName(display, probe, "window manager probe");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, probe, &hints);
    auto mapped = std::chrono::steady_clock::now();
    auto interval = std::chrono::milliseconds(500);
    XMapWindow(display, probe);
    XSync(display, False);
    const bool ready = waitFor(
        [&] {
            if (exited())
                return true;
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, probe, &rootReturn, &parent, &children, &count) && children)
                XFree(children);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            if (focus == probe && parent != root)
                return true;
            if (std::chrono::steady_clock::now() - mapped > interval) {
                XUnmapWindow(display, probe);
                XMapWindow(display, probe);
                XSync(display, False);
                mapped = std::chrono::steady_clock::now();
                interval *= 2;
            }
            return false;
        },
        std::chrono::seconds(30));
    XDestroyWindow(display, probe);
    XSync(display, False);
    return ready && !exited();
}

bool exitedAlready(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Makes the orphans of the daemons a group starts (xfconfd, the accessibility bus) children of
// this test process, so that endGroup can wait for them.
void adoptOrphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Ends the process group `group` and waits until every member has ended: xfconfd writes its
// settings files as it ends, after the session bus it was started on, and the test's folder is
// removed only afterwards. A member that ignores SIGTERM is killed after 20 s.
void endGroup(pid_t group)
{
    kill(-group, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(-group, &status, WNOHANG);
        if (ended < 0 && errno != EINTR)
            return;  // no member left
        if (ended == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                kill(-group, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

WindowManager::WindowManager(const PrivateXServer& server, const std::string& program, const fs::path& folder)
{
    for (const char* sub : {"config", "cache", "data"})
        fs::create_directories(folder / sub);
    adoptOrphans();
    // In a process group of its own (setsid), ended as a whole: xfwm4 reads its settings through
    // xfconf, on a session bus of its own (dbus-run-session), which starts the settings daemon.
    std::vector<std::string> command{onPath(program).string()};
    if (program == "openbox")
        command.push_back("--sm-disable");
    if (program == "xfwm4")
        command = {onPath("dbus-run-session").string(), "--", onPath(program).string(), "--compositor=off"};
    // GNOME's window manager on X11: it offers its services on a session bus as well.
    if (program == "mutter")
        command = {onPath("dbus-run-session").string(), "--", onPath(program).string(), "--x11", "--sm-disable"};
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    // Its settings, caches and session files stay in the test's folder.
    m_pid = spawn(onPath("setsid"), command, folder,
                  {"DISPLAY=" + server.name(), "HOME=" + folder.string(),
                   "XDG_CONFIG_HOME=" + (folder / "config").string(), "XDG_CACHE_HOME=" + (folder / "cache").string(),
                   "XDG_DATA_HOME=" + (folder / "data").string(), "XDG_RUNTIME_DIR=" + (folder / "runtime").string()},
                  folder / "windowmanager.log");
    Display* display = XOpenDisplay(server.name().c_str());
    if (!display) {
        m_failure = "cannot connect to " + server.name();
        return;
    }
    bool exited = false;
    const auto hasExited = [&] {
        exited = exited || exitedAlready(m_pid);
        return exited;
    };
    const bool managing =
        waitFor([&] { return hasExited() || supportingWindow(display) != 0; }, std::chrono::seconds(30)) && !exited
        && managesNewWindows(display, hasExited);
    XCloseDisplay(display);
    if (exited) {
        m_pid = -1;
        m_failure =
            program + " ended at once (is it installed? scripts/bootstrap.sh installs openbox, xfwm4 and mutter)";
    } else if (!managing) {
        m_failure = program + " did not take the screen over";
    }
}

WindowManager::~WindowManager()
{
    if (m_pid > 0)
        endGroup(m_pid);
}

WaylandCompositor::WaylandCompositor(const PrivateXServer& server, const fs::path& folder)
    : m_socket(folder / "runtime" / "wayland-talvo")
{
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    // Drawn without GL; no screen blanking while a test waits.
    m_pid =
        spawn(onPath("setsid"),
              {onPath("weston").string(), "--backend=x11-backend.so", "--use-pixman", "--idle-time=0",
               "--width=" + std::to_string(PrivateXServer::ScreenWidth),
               "--height=" + std::to_string(PrivateXServer::ScreenHeight - 24), "--socket=wayland-talvo"},
              folder,
              {"DISPLAY=" + server.name(), "HOME=" + folder.string(),
               "XDG_RUNTIME_DIR=" + (folder / "runtime").string(), "XDG_CONFIG_HOME=" + (folder / "config").string()},
              folder / "compositor.log");
    // Ready once its socket is there and its desktop (panel and background) is on the screen.
    Display* display = XOpenDisplay(server.name().c_str());
    bool exited = false;
    const bool ready = display
        && waitFor(
                           [&] {
                               exited = exited || exitedAlready(m_pid);
                               if (exited || !fs::exists(m_socket))
                                   return exited;
                               Window root = 0;
                               Window parent = 0;
                               Window* children = nullptr;
                               unsigned int count = 0;
                               XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
                               // The keyboard goes to the compositor's window, which
                               // passes it to the window it activates.
                               XWindowAttributes attributes;
                               const bool mapped = count > 0 && XGetWindowAttributes(display, children[0], &attributes)
                                   && attributes.map_state == IsViewable;
                               if (mapped) {
                                   XSetInputFocus(display, children[0], RevertToPointerRoot, CurrentTime);
                                   XSync(display, False);
                               }
                               if (children)
                                   XFree(children);
                               return mapped;
                           },
                           std::chrono::seconds(30));
    if (display)
        XCloseDisplay(display);
    if (exited) {
        m_pid = -1;
        m_failure = "weston ended at once (is it installed? scripts/bootstrap.sh installs weston)";
    } else if (!ready) {
        m_failure = "weston did not start";
    }
}

WaylandCompositor::~WaylandCompositor()
{
    if (m_pid > 0) {
        kill(-m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

AccessibilityBus::AccessibilityBus(const fs::path& folder) : m_folder(folder)
{
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    adoptOrphans();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        m_failure = "pipe: " + std::string(std::strerror(errno));
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // A group of its own: the accessibility bus and registry it starts on demand end with it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeEnds[0]);
        const int log = open((folder / "bus.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        const std::string fd = "--print-address=" + std::to_string(pipeEnds[1]);
        // The launcher would otherwise also look for a desktop session's settings.
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        unsetenv("DISPLAY");
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    if (m_pid < 0) {
        m_failure = "fork: " + std::string(std::strerror(errno));
        close(pipeEnds[0]);
        return;
    }
    setpgid(m_pid, m_pid);
    m_address = readLine(pipeEnds[0], std::chrono::seconds(20));
    close(pipeEnds[0]);
    if (m_address.empty())
        m_failure = "dbus-daemon did not start (is the package dbus-daemon installed?)";
}

AccessibilityBus::~AccessibilityBus()
{
    if (m_pid > 0)
        endGroup(m_pid);
}

std::vector<std::string> AccessibilityBus::programEnvironment() const
{
    // The toolkit offers its windows to the bus only when asked to, or when a screen reader is
    // known to run.
    return {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

std::vector<AccessibilityBus::Node> AccessibilityBus::readWindow(const QString& title, std::chrono::seconds deadline,
                                                                 std::string& error) const
{
    const fs::path out = m_folder / "a11ytree.out";
    std::error_code ignored;
    fs::remove(out, ignored);
    // Debian's Python, which python3-pyatspi installs into (another python3 may come first on PATH).
    const pid_t pid =
        spawn("/usr/bin/python3",
              {TALVO_DISPLAY_SOURCE_DIR "/a11ytree.py", title.toStdString(), std::to_string(deadline.count())},
              m_folder, {"DBUS_SESSION_BUS_ADDRESS=" + m_address}, out);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Node> nodes;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "reading \"" + title.toStdString() + "\" through AT-SPI failed:\n" + text.str();
        return nodes;
    }
    for (const QString& line : QString::fromStdString(text.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 5)
            nodes.push_back({fields[0].toInt(), fields[1], fields[2], fields[3], fields[4]});
    }
    return nodes;
}

AccessibilityBus::ReaderEvents::ReaderEvents(const AccessibilityBus& bus) : m_out(bus.m_folder / "reader-events.out")
{
    std::error_code ignored;
    fs::remove(m_out, ignored);
    m_pid = spawn("/usr/bin/python3", {TALVO_DISPLAY_SOURCE_DIR "/a11ytree.py", "--reader-events"}, bus.m_folder,
                  {"DBUS_SESSION_BUS_ADDRESS=" + bus.m_address}, m_out);
    m_listening = waitFor(
        [&] {
            const std::vector<std::string> lines = told();
            return !lines.empty() && lines.front() == "ready";
        },
        std::chrono::seconds(20));
}

AccessibilityBus::ReaderEvents::~ReaderEvents()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::vector<std::string> AccessibilityBus::ReaderEvents::told() const
{
    std::ifstream in(m_out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace talvo::display
