// Whole runs beside Debian's Wine: a fresh prefix in the test's own home folder, Windows programs
// built by the test build that read what the installer wrote or hold the cash-book program's
// name, and the Wine server of the prefix ended when the test ends.
#include "platform/platform.h"
#include "tests/support/scenario.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

// The Wine of a test: its home, prefix and folder of temporary files (where the Wine server puts
// its socket, so the test's server is the test's alone), and the environment of every Wine
// command. Ends the Wine server and removes what Wine wrote when the test ends.
class WineSession {
public:
    explicit WineSession(const fs::path& folder) : m_home(folder / "home"), m_tmp(folder / "tmp")
    {
        fs::create_directories(m_home);
        fs::create_directories(m_tmp);
    }
    ~WineSession()
    {
        run({"wineserver", "-k"});
        run({"wineserver", "-w"});
    }
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    const fs::path& home() const { return m_home; }
    fs::path prefix() const { return m_home / ".wine"; }
    // What the installer's run needs to meet this Wine: the same home, prefix and server.
    void giveTo(Scenario& s) const
    {
        s.setEnvironment("WINEPREFIX", "");  // unset to the installer: found in the home folder
        for (const std::string& variable : variables()) {
            const std::size_t eq = variable.find('=');
            s.setEnvironment(variable.substr(0, eq), variable.substr(eq + 1));
        }
    }

    // Starts a command with this session's environment, in a process group of its own; its
    // standard input is a pipe (closed by finish), its output readable line by line.
    pid_t start(const std::vector<std::string>& argv, int* in, int* out) const
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return -1;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name != "WINEPREFIX" && name != "TMPDIR" && name != "DISPLAY" && name != "WINEDEBUG")
                env.push_back(entry);
        }
        for (const std::string& variable : variables())
            env.push_back(variable);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            std::vector<char*> args, envp;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (std::string& e : env)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        *in = toChild[1];
        *out = fromChild[0];
        return pid;
    }
    // Runs a command to its end; its output, and its exit code in *code.
    std::string run(const std::vector<std::string>& argv, int* code = nullptr) const
    {
        int in = -1, out = -1;
        const pid_t pid = start(argv, &in, &out);
        ::close(in);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (code)
            *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return text;
    }

private:
    std::vector<std::string> variables() const
    {
        // The prefix is found by itself in the home folder; console programs need no display.
        return {"HOME=" + m_home.string(), "TMPDIR=" + m_tmp.string(), "DISPLAY=", "WINEDEBUG=-all"};
    }

    fs::path m_home;
    fs::path m_tmp;
};

// A Windows program under Wine holding a named mutex until it is ended.
class WineHolder {
public:
    WineHolder(const WineSession& wine, const std::string& name)
        : m_pid(wine.start({"wine", (binFolder() / "wine-mutex-holder.exe").string(), name}, &m_in, &m_out))
    {
        char c = 0;
        while (::read(m_out, &c, 1) == 1 && c != '\n')
            if (c != '\r')  // a Windows program's text output ends its lines with CR LF
                m_line += c;
    }
    ~WineHolder()
    {
        ::close(m_in);  // its input ends: it lets go of the name and ends
        ::close(m_out);
        ::waitpid(m_pid, nullptr, 0);
    }
    WineHolder(const WineHolder&) = delete;
    WineHolder& operator=(const WineHolder&) = delete;
    const std::string& line() const { return m_line; }

private:
    int m_in = -1;
    int m_out = -1;
    pid_t m_pid;
    std::string m_line;
};

std::vector<std::string> windows(const RunResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.shown)
        out.push_back(s.window);
    return out;
}

std::vector<std::string> upperFileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Wine, WithoutADriveMapTheProgramUnderWineFindsWhatWasInstalled)
{
    Scenario s;
    const WineSession wine(s.root());
    int code = -1;
    wine.run({"wine", "wineboot", "--init"}, &code);
    ASSERT_EQ(code, 0) << "wine (Debian's wine and wine64, scripts/bootstrap.sh) must make a prefix";
    ASSERT_TRUE(fs::is_directory(wine.prefix() / "dosdevices"));

    const fs::path medium = s.root() / "medium";
    fs::copy(demoMediumFolder(), medium, fs::copy_options::recursive);
    s.startIn(medium);
    s.useDefaultDriveMap();
    wine.giveTo(s);
    std::ofstream(s.root() / "mountinfo") << "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    s.setEnvironment(platform::MountInfoVariable, (s.root() / "mountinfo").string());
    s.typeDrive("C");
    const RunResult r = s.run();
    EXPECT_EQ(windows(r), (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tinfofrm", "Tendebildfrm"}))
        << r.log;
    EXPECT_FALSE(fs::exists(wine.home() / ".local/share/talvo")) << "installed beside Wine, not into it";
    const fs::path kasse = wine.prefix() / "drive_c/VOVOVAV/KASSE";
    ASSERT_TRUE(fs::is_directory(kasse)) << r.log;

    // The cash-book program's view: the master file named in another letter case, on Wine's C:.
    const std::string seen = wine.run(
        {"wine", (binFolder() / "stamm-reader.exe").string(), "c:\\vovovav\\kasse\\stamm.dat", "C:\\VOVOVAV\\KASSE"},
        &code);
    EXPECT_EQ(code, 0) << seen;
    std::istringstream lines(seen);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    EXPECT_EQ(line, "version 4.3") << seen;
    std::vector<std::string> listed;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("file "))
            listed.push_back(line.substr(5));
    }
    std::transform(listed.begin(), listed.end(), listed.begin(), [](std::string n) {
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
        return n;
    });
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, upperFileNames(kasse)) << seen;
    EXPECT_NE(std::find(listed.begin(), listed.end(), "STAMM.DAT"), listed.end()) << seen;
    EXPECT_GT(listed.size(), 1u) << "the restored data files beside the master file: " << seen;
}

TEST(Wine, AProgramUnderWineHoldingItsNameStopsTheInstaller)
{
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"TALVO.EXE", "TALVO läuft bereits!"},
        {"FENIK.EXE", "FENIK läuft bereits!"},
    };
    Scenario s;
    const WineSession wine(s.root());
    const fs::path c = s.addDrive('C');
    s.useDemoMedium('D');
    wine.giveTo(s);
    for (const Case& cs : cases) {
        const WineHolder holder(wine, cs.name);  // the first makes the prefix
        ASSERT_EQ(holder.line(), std::string("held ") + cs.name) << "wine and wine64 (scripts/bootstrap.sh) run it";
        const RunResult r = s.run();
        ASSERT_EQ(r.shown.size(), 1u) << cs.name << "\n" << r.log;
        EXPECT_EQ(r.shown[0].window, "messagebox");
        EXPECT_EQ(r.shown[0].text, cs.message);
        EXPECT_EQ(r.end, "return");
        EXPECT_TRUE(r.preset.empty()) << "the setup window never came up";
        EXPECT_TRUE(fs::is_empty(c)) << cs.name;
        EXPECT_FALSE(fs::exists(wine.prefix() / "drive_c/VOVOVAV")) << cs.name;
    }
    // With nothing held under Wine the guard lets the installer start.
    s.pressCancel();
    const RunResult r = s.run();
    EXPECT_EQ(r.end, "return") << r.log;
    EXPECT_FALSE(r.preset.empty()) << r.log;
}

}  // namespace
}  // namespace talvo::test
