// The medium on fresh desktops: minimal Debian systems without Qt (made once and kept, see
// debian-root.sh), the demo medium's image mounted read-only where a desktop mounts media, the
// launcher started there by a user of that system with the default drive map, the whole fresh
// installation driven on a private X server, and drive C compared with an installation from the
// build tree, byte for byte.
#include "../display/installerrun.h"
#include "../display/xscreen.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace talvo::display {
namespace {

constexpr QSize SetupSize{555, 382};
constexpr QSize ClosingSize{808, 580};

struct Desktop {
    const char* name;  // of the test case
    const char* suite;  // Debian's name of the release
    const char* kind;  // how the medium is mounted: "iso" (a disc image) or "fat" (a FAT32 stick)
    std::vector<std::string> launch;  // how the desktop starts the launcher, from the home folder
};

void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

// A double click in the file manager.
const std::vector<std::string> DoubleClick{"/media/anna/TALVO/setup"};
// The desktop's autorun prompt: the medium's autorun, started in the medium's root.
const std::vector<std::string> AutorunPrompt{"/bin/sh", "-c", "cd /media/anna/TALVO && exec ./autorun"};
// A terminal where the file has no run bit (a stick mounted with showexec).
const std::vector<std::string> Terminal{"/bin/sh", "/media/anna/TALVO/setup"};

// Output of a command (its standard output, the last line without its end), empty on failure.
std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe))
        output = buffer;
    if (pclose(pipe) != 0)
        return {};
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (const char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Every file below `folder` by its relative path, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(it->path(), folder).string()] = bytes.str();
    }
    return files;
}

// Pixels that differ between two pictures of one window (all when their sizes differ).
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return std::max(a.width() * a.height(), b.width() * b.height()) + 1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// A started process, killed (with all it started in its namespaces) if it still runs when destroyed.
class Process {
public:
    explicit Process(pid_t pid) : m_pid(pid) { }
    ~Process()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool exited()
    {
        if (m_pid <= 0)
            return true;
        if (waitpid(m_pid, &m_status, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        return true;
    }
    int status() const { return m_status; }

private:
    pid_t m_pid;
    int m_status = 0;
};

class MediumOnDebian : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: it makes Debian systems and mounts the medium in a namespace of its own";
        ASSERT_TRUE(m_server.running()) << m_server.failure();
        m_screen = std::make_unique<Screen>(m_server.name());
        ASSERT_TRUE(m_screen->connected()) << "cannot connect to " << m_server.name();
        std::string pattern = (fs::temp_directory_path() / "talvo-medium-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        m_folder = pattern;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "the run in the Debian system:\n" << rootLog() << '\n' << m_reference.log();
        }
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
    }

    // The window `match` finds, once it shows; none when the installer ended before.
    static std::optional<TopWindow> await(Screen& screen, const std::function<bool(const TopWindow&)>& match,
                                          const std::string& what, const std::function<bool()>& ended)
    {
        std::optional<TopWindow> found;
        waitFor([&] { return (found = screen.find(match)).has_value() || ended(); }, 30s);
        if (!found)
            ADD_FAILURE() << what << " did not appear" << (ended() ? " (the installer had ended)" : "");
        return found;
    }

    // A key stroke for `window`, once the window has the keyboard.
    static void press(Screen& screen, const TopWindow& window, unsigned long keysym)
    {
        screen.pointTo(window.rect.center());
        EXPECT_TRUE(waitFor(
            [&] {
                const unsigned long focus = screen.focus();
                return focus == window.id || focus == 0;
            },
            10s))
            << "\"" << window.title.toStdString() << "\" did not get the keyboard";
        screen.key(keysym);
    }

    // A fresh installation on drive C as a person makes it: OK in the setup window, the initial set
    // restored (information 9415), the final information 32, the closing screen, the end.
    static QImage installFresh(Screen& screen, const std::function<bool()>& ended, const std::string& where)
    {
        const auto numbered = [](int number) {
            return [number](const TopWindow& w) { return w.title == QStringLiteral("Information  (%1)").arg(number); };
        };
        const auto setup = await(
            screen, [](const TopWindow& w) { return w.title == SetupTitle && w.rect.size() == SetupSize; },
            "the setup window " + where, ended);
        if (!setup)
            return {};
        // What a person sees on that desktop: the fonts the medium brings, the layout.
        waitFor([&] { return colourShare(screen.grab(setup->rect), qRgb(239, 239, 239), 8) > 0.3; }, 10s);
        const QImage face = screen.grab(setup->rect);
        keepPicture("setup-" + where, "The setup window " + where, face);
        press(screen, *setup, XK_Return);
        for (const int number : {9415, 32}) {
            const auto information =
                await(screen, numbered(number), "information " + std::to_string(number) + " " + where, ended);
            if (!information)
                return {};
            press(screen, *information, XK_Return);
        }
        const auto closing = await(
            screen, [](const TopWindow& w) { return w.title == SetupTitle && w.rect.size() == ClosingSize; },
            "the closing screen " + where, ended);
        if (!closing)
            return {};
        if (waitFor([&] { return colourShare(screen.grab(closing->rect), qRgb(0, 0, 128)) > 0.3; }, 5s))
            keepPicture("closing-" + where, "The closing screen " + where, screen.grab(closing->rect));
        EXPECT_TRUE(waitFor(ended, 20s)) << "the installer did not end " << where;
        return face;
    }

    // The medium as the desktop gets it: the demo image, or a FAT32 stick holding the medium.
    fs::path medium(const std::string& kind)
    {
        if (kind == "iso")
            return TALVO_PROOF_IMAGE;
        const fs::path stick = m_folder / "stick.img";
        std::uintmax_t bytes = 0;
        for (const fs::directory_entry& file : fs::recursive_directory_iterator(TALVO_DEMO_MEDIUM))
            bytes += file.is_regular_file() ? file.file_size() : 0;
        // FAT32 needs 65525 clusters at least: 64 MB of them beside the medium.
        const std::uintmax_t kilobytes = bytes / 1024 + 65536 + 16384;
        EXPECT_TRUE(run("mkfs.fat -F 32 -n TALVO -C " + quoted(stick) + " " + std::to_string(kilobytes)
                        + " >/dev/null && cd " + quoted(TALVO_DEMO_MEDIUM) + " && LC_ALL=C.UTF-8 mcopy -s -i "
                        + quoted(stick) + " * ::/"))
            << "the stick image could not be made";
        return stick;
    }

    // Starts `launch` in the Debian system `suite` with the medium of `kind` mounted; null when the
    // system is not there.
    std::unique_ptr<Process> startInRoot(const std::string& suite, const std::string& kind,
                                         const std::vector<std::string>& launch)
    {
        const std::string root = commandOutput(std::string(TALVO_MEDIUM_TEST_DIR "/debian-root.sh ") + suite + " "
                                               + quoted(TALVO_HOST_LIBRARIES));
        EXPECT_FALSE(root.empty()) << "no Debian " << suite << " system (the tests medium-root-* make them)";
        if (root.empty())
            return nullptr;
        std::vector<std::string> arguments{root, work().string(), kind, medium(kind).string(), m_server.name(), "--"};
        arguments.insert(arguments.end(), launch.begin(), launch.end());
        return std::make_unique<Process>(
            spawn(fs::path(TALVO_MEDIUM_TEST_DIR) / "run-in-root.sh", arguments, m_folder, {}, m_folder / "root.log"));
    }

    // The folder that is the home folder of the user in the Debian system.
    fs::path work() const { return m_folder / "work"; }

    std::string rootLog() const
    {
        std::ifstream in(m_folder / "root.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    PrivateXServer m_server;
    std::unique_ptr<Screen> m_screen;
    InstallerRun m_reference;
    fs::path m_folder;
};

class FreshDesktop : public MediumOnDebian, public ::testing::WithParamInterface<Desktop> { };

TEST_P(FreshDesktop, InstallsFromTheMediumLikeTheBuildTree)
{
    const Desktop desktop = GetParam();
    // The build tree's run, on a server of its own as the run on the fresh desktop.
    QImage expectedFace;
    {
        PrivateXServer server;
        ASSERT_TRUE(server.running()) << server.failure();
        Screen screen(server.name());
        m_reference.useDemoMedium();
        ASSERT_TRUE(m_reference.start(server));
        expectedFace = installFresh(
            screen, [&] { return m_reference.exited(); }, "from the build tree");
    }
    const std::map<std::string, std::string> expected = filesBelow(m_reference.root('C'));
    ASSERT_FALSE(expected.empty()) << "the build tree's installation wrote nothing on drive C";

    const std::unique_ptr<Process> started = startInRoot(desktop.suite, desktop.kind, desktop.launch);
    ASSERT_TRUE(started);
    Process& installer = *started;
    const std::string where = std::string("on Debian ") + desktop.suite + " from the " + desktop.kind + " medium";
    const QImage face = installFresh(
        *m_screen, [&] { return installer.exited(); }, where);
    ASSERT_FALSE(face.isNull()) << "the installer did not start " << where;
    EXPECT_TRUE(WIFEXITED(installer.status()) && WEXITSTATUS(installer.status()) == 0)
        << "the installer ended with status " << installer.status() << " " << where;

    // The window as the person on that desktop sees it: the fonts it is laid out for travel on the
    // medium. Only the edit's blinking caret may differ.
    EXPECT_LE(differingPixels(face, expectedFace), 40)
        << "the setup window looks other than from the build tree (pictures kept with TALVO_SCREENSHOT_DIR)";

    const std::map<std::string, std::string> installed = filesBelow(work() / "home/.local/share/talvo/drive_c");
    for (const auto& [path, bytes] : expected) {
        const auto it = installed.find(path);
        if (it == installed.end())
            ADD_FAILURE() << path << " is missing on drive C";
        else
            EXPECT_TRUE(it->second == bytes) << path << " differs from the build tree's (" << it->second.size()
                                             << " bytes against " << bytes.size() << ")";
    }
    for (const auto& [path, bytes] : installed)
        EXPECT_TRUE(expected.count(path)) << path << " is on drive C, not in the build tree's installation";
}

// Started from a text console (no display at all), the launcher says so in German on standard
// error and shows nothing.
TEST_F(MediumOnDebian, WithoutADisplayTheLauncherSaysSoInGerman)
{
    const std::unique_ptr<Process> launcher =
        startInRoot("trixie", "iso", {"/usr/bin/env", "-u", "DISPLAY", "/media/anna/TALVO/setup"});
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(waitFor([&] { return launcher->exited(); }, 30s)) << "the launcher did not end";
    EXPECT_TRUE(WIFEXITED(launcher->status()) && WEXITSTATUS(launcher->status()) != 0)
        << "a start without a display counts as done";
    EXPECT_NE(rootLog().find("TALVO-Setup kann nicht starten: Es ist keine grafische Anzeige da"), std::string::npos)
        << rootLog();
    EXPECT_TRUE(m_screen->windows().empty()) << "a window appeared";
    EXPECT_FALSE(fs::exists(work() / "home/.local/share/talvo/drive_c/VOVOVAV")) << "something was installed";
}

INSTANTIATE_TEST_SUITE_P(Debian, FreshDesktop,
                         ::testing::Values(Desktop{"BookwormDisc", "bookworm", "iso", DoubleClick},
                                           Desktop{"BookwormStick", "bookworm", "fat", Terminal},
                                           Desktop{"TrixieDisc", "trixie", "iso", AutorunPrompt},
                                           Desktop{"TrixieStick", "trixie", "fat", Terminal}),
                         [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvo::display
