// The installer started as a person starts it: through the launcher of a medium, which brings its
// own runtime. The medium is a copy of the demo medium without any run bit (as a FAT stick shows
// it), started from another folder, with the host's Qt paths pointed at broken libraries and
// plugins, which must never be loaded.
#include "installerrun.h"
#include "xscreen.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace talvo::display {
namespace {

using namespace std::chrono_literals;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The demo medium as a stick shows it: every file without run bits (its name with a blank and an
// umlaut, as a person may name a stick).
void copyWithoutRunBits(const fs::path& from, const fs::path& to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to)) {
        if (entry.is_regular_file())
            fs::permissions(entry.path(), fs::perms(0644));
    }
}

// The child of `parent` (the installer under the launcher's shell), or -1.
pid_t childOf(pid_t parent)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string stat = readText(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(end + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

// The exit status of `pid` once it ends within `deadline`; -1 when it does not (it is then killed).
int exitStatus(pid_t pid, std::chrono::milliseconds deadline)
{
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class MediumRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "talvo-stick-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        s_stick = pattern;
        copyWithoutRunBits(TALVO_DEMO_MEDIUM, s_stick / "TALVO Stick \xC3\xA4");
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(s_stick, ignored);
    }

    fs::path medium() const { return s_stick / "TALVO Stick \xC3\xA4"; }

    // Starts the medium's launcher with sh, in the run's own folder (not the medium).
    // Starts `entry` of the medium (its launcher, or the autorun file the desktop runs) with sh.
    pid_t launch(const fs::path& root, std::vector<std::string> environment, const char* entry = "setup")
    {
        const fs::path drives = m_run.folder() / "drives";
        fs::create_directory_symlink(root, drives / "D");
        environment.insert(environment.end(),
                           {"TALVO_DRIVES=" + drives.string(), "TALVO_MUTEX_DIR=" + (m_run.folder() / "mutex").string(),
                            "XDG_RUNTIME_DIR=" + (m_run.folder() / "runtime").string()});
        return spawn("/bin/sh", {(root / entry).string()}, m_run.folder(), environment, log());
    }
    fs::path log() const { return m_run.folder() / "launcher.log"; }

    InstallerRun m_run;
    static inline fs::path s_stick;
};

TEST_F(MediumRuntime, TheLauncherStartsTheInstallerWithTheMediumsRuntimeAlone)
{
    PrivateXServer server;
    ASSERT_TRUE(server.running()) << server.failure();
    Screen screen(server.name());
    ASSERT_TRUE(screen.connected());

    // A Qt on the host that must not be mixed in: libraries and plugins that cannot load.
    const fs::path host = m_run.folder() / "host-qt";
    for (const char* file : {"lib/libQt6Core.so.6", "lib/libQt6Gui.so.6", "lib/libQt6Widgets.so.6",
                             "plugins/platforms/libqxcb.so", "plugins/platformthemes/libqgtk3.so"}) {
        fs::create_directories((host / file).parent_path());
        std::ofstream(host / file) << "not a library\n";
    }
    const pid_t launcher =
        launch(medium(),
               {"DISPLAY=" + server.name(), "QT_QPA_PLATFORM=", "LD_LIBRARY_PATH=" + (host / "lib").string(),
                "QT_PLUGIN_PATH=" + (host / "plugins").string(),
                "QT_QPA_PLATFORM_PLUGIN_PATH=" + (host / "plugins/platforms").string()});
    std::optional<TopWindow> window;
    ASSERT_TRUE(waitFor(
        [&] { return (window = screen.find([](const TopWindow& w) { return w.title == SetupTitle; })).has_value(); },
        30s))
        << "the setup window did not appear:\n"
        << readText(log());
    const pid_t installer = childOf(launcher);
    ASSERT_GT(installer, 0);

    // Every Qt library and plugin mapped is the medium's; the package folder is the medium's root.
    const std::string runtime = (medium() / "runtime").string() + "/";
    std::istringstream maps(readText("/proc/" + std::to_string(installer) + "/maps"));
    std::string line;
    std::size_t fromTheMedium = 0;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        if (file.find("libQt6") == std::string::npos && file.find("/plugins/") == std::string::npos)
            continue;
        EXPECT_EQ(file.rfind(runtime, 0), 0u) << "mapped from outside the medium: " << file;
        ++fromTheMedium;
    }
    EXPECT_GE(fromTheMedium, 5u);  // Core, Gui, Widgets, XcbQpa, the xcb plugin
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installer) + "/cwd"), medium());

    // The window shows, and Esc (its cancel button) ends the installer and the launcher with 0.
    EXPECT_TRUE(waitFor([&] { return colourShare(screen.grab(window->rect), qRgb(239, 239, 239), 8) > 0.3; }, 10s))
        << "the setup window is not painted";
    screen.pointTo(window->rect.center());
    EXPECT_TRUE(waitFor([&] { return screen.focus() == window->id || screen.focus() == 0; }, 10s));
    screen.key(XK_Escape);
    EXPECT_EQ(exitStatus(launcher, 20s), 0) << readText(log());
    // In the sanitizer build the medium carries the sanitized installer; its reports land here.
    const std::string output = readText(log());
    EXPECT_TRUE(output.find("Sanitizer") == std::string::npos && output.find("runtime error:") == std::string::npos)
        << output;
}

// The window's texts on a host whose fontconfig lacks Liberation (as a fresh desktop may): the
// medium's fonts stand in, and the texts look as in the build tree on this machine.
TEST_F(MediumRuntime, TheFontsTravelWithTheMedium)
{
    PrivateXServer server;
    ASSERT_TRUE(server.running()) << server.failure();
    Screen screen(server.name());
    ASSERT_TRUE(screen.connected());
    const auto setupWindow = [&] {
        std::optional<TopWindow> window;
        EXPECT_TRUE(waitFor(
            [&] {
                return (window = screen.find([](const TopWindow& w) { return w.title == SetupTitle; })).has_value();
            },
            30s));
        return window;
    };
    // The instruction and the signature under the picture, in the window's own coordinates.
    const QRect texts[] = {{24, 200, 281, 49}, {363, 248, 180, 16}};
    const auto grabTexts = [&](const TopWindow& window) {
        std::vector<QImage> images;
        for (const QRect& text : texts)
            images.push_back(screen.grab(text.translated(window.rect.topLeft())));
        return images;
    };
    const auto hasText = [](const std::vector<QImage>& images) {
        for (const QImage& image : images) {
            // Painted: the window's grey around dark letters (an unpainted window shows black).
            if (colourShare(image, qRgb(239, 239, 239), 8) < 0.5 || colourShare(image, qRgb(0, 0, 0), 60) < 0.02)
                return false;
        }
        return true;
    };

    // The build tree's program with the machine's fonts.
    InstallerRun buildTree;
    buildTree.useDemoMedium();
    ASSERT_TRUE(buildTree.start(server));
    const std::optional<TopWindow> reference = setupWindow();
    ASSERT_TRUE(reference.has_value()) << buildTree.log();
    std::vector<QImage> expected;
    ASSERT_TRUE(waitFor([&] { return hasText(expected = grabTexts(*reference)); }, 10s));
    screen.pointTo(reference->rect.center());
    ASSERT_TRUE(waitFor([&] { return screen.focus() == reference->id || screen.focus() == 0; }, 10s));
    screen.key(XK_Escape);
    ASSERT_TRUE(waitFor([&] { return buildTree.exited(); }, 20s));
    ASSERT_TRUE(waitFor([&] { return !screen.find([](const TopWindow& w) { return w.title == SetupTitle; }); }, 10s));

    const fs::path config = m_run.folder() / "fonts.conf";
    // The machine's own configuration (its rendering settings stay), with its Liberation fonts left out.
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                          << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                          << "  <selectfont><rejectfont><glob>/usr/share/fonts/truetype/liberation*</glob>"
                          << "</rejectfont></selectfont>\n"
                          << "  <cachedir>" << (m_run.folder() / "fontconfig").string() << "</cachedir>\n"
                          << "</fontconfig>\n";
    const pid_t launcher =
        launch(medium(), {"DISPLAY=" + server.name(), "QT_QPA_PLATFORM=", "FONTCONFIG_FILE=" + config.string()});
    const std::optional<TopWindow> window = setupWindow();
    ASSERT_TRUE(window.has_value()) << readText(log());
    std::vector<QImage> shown;
    EXPECT_TRUE(waitFor([&] { return (shown = grabTexts(*window)) == expected; }, 10s))
        << "the texts differ from the build tree's";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        keepPicture("medium-fonts-" + std::to_string(i), "a text of the setup window, from the medium", shown[i]);
        keepPicture("build-tree-fonts-" + std::to_string(i), "the same text from the build tree", expected[i]);
    }
    screen.pointTo(window->rect.center());
    EXPECT_TRUE(waitFor([&] { return screen.focus() == window->id || screen.focus() == 0; }, 10s));
    screen.key(XK_Escape);
    EXPECT_EQ(exitStatus(launcher, 20s), 0) << readText(log());
}

// A medium of the launcher and a program that its host cannot start.
TEST_F(MediumRuntime, ALauncherThatCannotStartTheInstallerSaysWhatIsMissingInGerman)
{
    const fs::path broken = m_run.folder() / "broken";
    fs::create_directories(broken / "runtime/bin");
    fs::create_directories(broken / "runtime/lib");
    fs::create_directories(broken / "runtime/plugins/platforms");
    fs::copy_file(medium() / "setup", broken / "setup");
    fs::copy_file(medium() / "runtime/qt.conf", broken / "runtime/qt.conf");
    fs::copy_file(TALVO_NEEDS_ABSENT, broken / "runtime/bin/setup");

    struct Case {
        const char* name;
        fs::path root;
        const char* entry;
        std::vector<std::string> environment;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"no display",
         medium(),
         "setup",
         {"DISPLAY=", "QT_QPA_PLATFORM="},
         1,
         "TALVO-Setup kann nicht starten: Es ist keine grafische Anzeige da"},
        {"no display, through the autorun file",
         medium(),
         "autorun",
         {"DISPLAY=", "QT_QPA_PLATFORM="},
         1,
         "TALVO-Setup kann nicht starten: Es ist keine grafische Anzeige da"},
        {"a library missing",
         broken,
         "setup",
         {"DISPLAY=", "QT_QPA_PLATFORM="},
         127,
         "TALVO-Setup kann nicht starten: Auf diesem System fehlt die Bibliothek libtalvo-absent.so.1."},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        fs::remove(m_run.folder() / "drives/D", ignored);
        fs::remove(log(), ignored);
        const pid_t launcher = launch(c.root, c.environment, c.entry);
        EXPECT_EQ(exitStatus(launcher, 20s), c.status) << c.name;
        EXPECT_NE(readText(log()).find(c.message), std::string::npos) << c.name << ":\n" << readText(log());
    }
}

}  // namespace
}  // namespace talvo::display
