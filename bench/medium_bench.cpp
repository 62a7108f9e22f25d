// The demo medium as a person gets it: the size of its runtime and of its image, the start-up
// from the image (mounted through fuseiso, the installer started by the medium's launcher) to the
// painted setup window against the start-up of the build tree's installer, and the bytes read
// from the image until that window paints. The page cache is dropped before each run where the
// machine allows it (/proc/sys/vm/drop_caches), so that both start as from a disc just put in.
// Needs DISPLAY (a private X server of scripts/bench.sh) and fuseiso.
//   medium_bench [--runs N]     (default 5 runs)

#include "bench/benchsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace talvo::bench;

namespace {

const std::string SetupTitle = "Installationsprogramm für TALVO das Kassenbuchprogramm";

// A child in a process group of its own, ended with everything it started.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& folder)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        if (posix_spawnp(&m_pid, raw[0], &actions, &attributes, raw.data(), environ) != 0)
            fail("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() { end(); }
    pid_t pid() const { return m_pid; }
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            return false;
        }
        return true;
    }
    void end()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

bool dropCaches()
{
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// Bytes a process has read through read(2) and its kin (/proc/PID/io, rchar).
std::uint64_t bytesRead(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    fail("cannot read /proc/" + std::to_string(pid) + "/io");
}

std::string utf8Name(Display* display, Window window)
{
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr) {
        text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

// True once the setup window is mapped and shows more than a few colours (pictures and text).
bool setupWindowPainted(Display* display)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return false;
    bool painted = false;
    for (unsigned i = 0; i < count && !painted; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable
            || utf8Name(display, children[i]) != SetupTitle)
            continue;
        XImage* image = XGetImage(display, children[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (image == nullptr)
            continue;
        std::set<unsigned long> colours;
        for (int y = 0; y < a.height && colours.size() < 16; y += 4)
            for (int x = 0; x < a.width && colours.size() < 16; x += 4)
                colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        painted = colours.size() >= 16;
    }
    if (children != nullptr)
        XFree(children);
    return painted;
}

struct Start {
    double seconds = 0;
    std::uint64_t bytes = 0;
};

// Starts the installer and times it until its window paints; `reader` is the process that reads
// the medium (fuseiso), whose reads are counted.
Start timeStart(Display* display, const std::vector<std::string>& argv, const fs::path& folder, pid_t reader)
{
    const std::uint64_t before = reader > 0 ? bytesRead(reader) : 0;
    const double start = now();
    Child child(argv, folder);
    while (!setupWindowPainted(display)) {
        if (!child.running())
            fail(argv[0] + " ended before its window painted");
        if (now() - start > 60)
            fail(argv[0] + ": no painted setup window after 60 seconds");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Start result{now() - start, reader > 0 ? bytesRead(reader) - before : 0};
    child.end();
    XSync(display, False);
    // The next run starts on an empty screen.
    while (true) {
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, root, &root, &parent, &children, &count);
        bool mapped = false;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            mapped = mapped || (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable);
        }
        if (children != nullptr)
            XFree(children);
        if (!mapped)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

std::uint64_t sizeBelow(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            bytes += entry.file_size();
    }
    return bytes;
}

bool mounted(const fs::path& point)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint == point.string())
            return true;
    }
    return false;
}

std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runsFromArgs(argc, argv, 5);
    const fs::path medium = TALVO_DEMO_MEDIUM;
    const fs::path image = TALVO_DEMO_IMAGE;
    const char* displayName = std::getenv("DISPLAY");
    if (displayName == nullptr || *displayName == 0) {
        printNote("medium start-up: skipped (no X server)");
        return 0;
    }
    if (!fs::exists("/dev/fuse") || std::system("command -v fuseiso >/dev/null 2>&1") != 0) {
        printNote("medium start-up: skipped (no FUSE here, or no fuseiso)");
        return 0;
    }
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        fail(std::string("cannot open the display ") + displayName);

    ScratchFolder scratch("medium");
    const fs::path point = scratch.path() / "TALVO";
    fs::create_directories(point);
    // In the foreground, as a child of ours, so that its reads can be counted and it is ended.
    Child fuse({"fuseiso", "-n", image.string(), point.string(), "-f"}, {});
    for (int i = 0; i < 500 && !mounted(point); ++i) {
        if (!fuse.running())
            fail("fuseiso could not mount " + image.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!mounted(point))
        fail("fuseiso did not mount " + image.string());

    // The same drive map for both: an empty drive C, drive D the medium each starts from.
    const fs::path mapFromImage = scratch.path() / "image-drives";
    const fs::path mapFromTree = scratch.path() / "tree-drives";
    for (const auto& [map, d] : {std::pair{mapFromImage, point}, std::pair{mapFromTree, medium}}) {
        fs::create_directories(map / "C");
        fs::create_directory_symlink(d, map / "D");
    }
    ::setenv("TALVO_MUTEX_DIR", (scratch.path() / "mutex").c_str(), 1);
    const auto fromImage = [&] {
        ::setenv("TALVO_DRIVES", mapFromImage.c_str(), 1);
        return timeStart(display, {"sh", (point / "setup").string()}, scratch.path(), fuse.pid());
    };
    const auto fromTree = [&] {
        ::setenv("TALVO_DRIVES", mapFromTree.c_str(), 1);
        return timeStart(display, {(programFolder() / "setup").string()}, medium, 0);
    };

    bool dropped = false;
    std::vector<double> imageSeconds, treeSeconds;
    std::vector<double> imageBytes;
    fromImage();  // the first run of each pays for things no later run does (the server's fonts)
    fromTree();
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            dropped = dropCaches();
            if ((side == 0) == (i % 2 == 0)) {
                const Start s = fromImage();
                imageSeconds.push_back(s.seconds);
                imageBytes.push_back(static_cast<double>(s.bytes));
            } else {
                treeSeconds.push_back(fromTree().seconds);
            }
        }
    }
    fuse.end();
    std::system(("fusermount -u '" + point.string() + "' 2>/dev/null").c_str());
    XCloseDisplay(display);

    printHeader();
    printFigure("start-up from the mounted image", median(imageSeconds), median(treeSeconds),
                std::string(dropped ? "page cache dropped" : "page cache kept (not allowed here)")
                    + "; floor: the build tree");
    printNote("bytes read from the image until the setup window paints: "
              + megabytes(static_cast<std::uint64_t>(median(imageBytes))));
    printNote("size of the runtime: " + megabytes(sizeBelow(medium / "runtime"))
              + "; of the whole image: " + megabytes(fs::file_size(image)));
    return 0;
}
