// The question to the Wine server: a stand-in "wine" (a shell script) answers as the probe would,
// or not at all, so these tests need no Wine.
#include "platform_fixture.h"

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::platform::test {
namespace {

class WineQuestionTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        for (const char* name : {"PATH", "HOME", WinePrefixVariable})
            if (const char* v = std::getenv(name))
                m_saved.emplace_back(name, v);
        m_prefix = m_dir / "prefix";
        fs::create_directories(m_prefix / "dosdevices");
        m_probe = m_dir / "talvo-mutex-probe.exe";
        writeHostFile(m_probe, "MZ");
        fs::create_directories(m_dir / "bin");
    }
    void TearDown() override
    {
        for (const char* name : {"PATH", "HOME", WinePrefixVariable})
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        PlatformTest::TearDown();
    }

    // A "wine" that records how it was called (in `called`) and then runs `body`.
    fs::path fakeWine(const std::string& body)
    {
        const fs::path wine = m_dir / "bin" / "wine";
        writeHostFile(wine,
                      "#!/bin/sh\nprintf '%s|%s|%s|' \"$WINEPREFIX\" \"$WINEDEBUG\" \"$1\" > '"
                          + (m_dir / "called").string() + "'\ncat >> '" + (m_dir / "called").string() + "'\n" + body
                          + "\n");
        ::chmod(wine.c_str(), 0755);
        return wine;
    }
    WineQuestion question(const fs::path& wine, int timeoutMs = 5000) const
    {
        return WineQuestion{wine, m_probe, m_prefix, timeoutMs};
    }

    std::vector<std::pair<std::string, std::string>> m_saved;
    fs::path m_prefix;
    fs::path m_probe;
};

TEST_F(WineQuestionTest, TheProbesAnswerSaysWhichNamesAreHeldUnderWine)
{
    using Outcome = WineMutexAnswer::Outcome;
    struct Case {
        const char* what;
        std::string body;
        Outcome outcome;
        std::vector<std::string> held;
        const char* note;
    };
    const Case cases[] = {
        {"the cash-book program runs",
         R"(printf 'held TALVO.EXE\nfree BOMTRAX.EXE\nfree FENIK.EXE\ndone\n')",
         Outcome::Answered,
         {"TALVO.EXE"},
         ""},
        {"nothing runs",
         R"(printf 'free TALVO.EXE\nfree BOMTRAX.EXE\nfree FENIK.EXE\ndone\n')",
         Outcome::Answered,
         {},
         ""},
        {"all three, lines ending in CR LF",
         R"(printf 'held TALVO.EXE\r\nheld BOMTRAX.EXE\r\nheld FENIK.EXE\r\ndone\r\n')",
         Outcome::Answered,
         {"TALVO.EXE", "BOMTRAX.EXE", "FENIK.EXE"},
         ""},
        {"a name the installer did not ask about",
         R"(printf 'held NOTEPAD.EXE\nfree BOMTRAX.EXE\nfree FENIK.EXE\ndone\n')",
         Outcome::NoAnswer,
         {},
         "no answer that the installer understands"},
        {"a name left out",
         R"(printf 'held TALVO.EXE\nfree FENIK.EXE\ndone\n')",
         Outcome::NoAnswer,
         {},
         "no answer that the installer understands"},
        {"Wine fails after a whole answer",
         R"(printf 'held TALVO.EXE\nfree BOMTRAX.EXE\nfree FENIK.EXE\ndone\n'; exit 1)",
         Outcome::NoAnswer,
         {},
         "no answer that the installer understands"},
        {"Wine ends without an answer",
         R"(printf 'held TALVO.EXE\n'; exit 0)",
         Outcome::NoAnswer,
         {},
         "ended without an answer"},
    };
    for (const Case& c : cases) {
        const WineMutexAnswer answer = askWineMutexes(question(fakeWine(c.body)));
        EXPECT_EQ(answer.outcome, c.outcome) << c.what;
        EXPECT_EQ(answer.held, c.held) << c.what;
        EXPECT_NE(answer.note.find(c.note), std::string::npos) << c.what << ": " << answer.note;
        // The prefix came through the environment, Wine's own messages were off, the input empty.
        EXPECT_EQ(readHostFile(m_dir / "called"), m_prefix.string() + "|-all|" + m_probe.string() + "|") << c.what;
    }
}

TEST_F(WineQuestionTest, AWineThatDoesNotAnswerIsEndedWithWhatItStarted)
{
    const fs::path sleeper = m_dir / "sleeper";
    const fs::path wine = fakeWine("sleep 60 &\necho $! > '" + sleeper.string() + "'\nwait");
    const WineMutexAnswer answer = askWineMutexes(question(wine, 300));
    EXPECT_EQ(answer.outcome, WineMutexAnswer::Outcome::NoAnswer);
    EXPECT_TRUE(answer.held.empty());
    EXPECT_NE(answer.note.find("did not answer in time"), std::string::npos) << answer.note;
    const std::string pid = readHostFile(sleeper).substr(0, readHostFile(sleeper).find('\n'));
    // Killed with its group: gone, or a zombie until init reaps it; the kill is on its way a moment.
    auto running = [&] {
        const std::string stat = readHostFile("/proc/" + pid + "/stat");
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
    };
    for (int i = 0; i < 1000 && running(); ++i)
        ::usleep(10000);
    EXPECT_FALSE(running()) << "process " << pid;
}

TEST_F(WineQuestionTest, NothingIsStartedWithoutAProbeOrWithPathsThatAreNotPlain)
{
    const fs::path wine = fakeWine("printf 'free TALVO.EXE\\nfree BOMTRAX.EXE\\nfree FENIK.EXE\\ndone\\n'");
    struct Case {
        const char* what;
        WineQuestion q;
        const char* note;
    };
    const Case cases[] = {
        {"the probe is missing", {wine, m_dir / "gone.exe", m_prefix, 5000}, "is missing"},
        {"a prefix with a line break", {wine, m_probe, m_dir / "pre\nfix", 5000}, "not plain"},
        {"a relative wine", {"wine", m_probe, m_prefix, 5000}, "not plain"},
    };
    for (const Case& c : cases) {
        const WineMutexAnswer answer = askWineMutexes(c.q);
        EXPECT_EQ(answer.outcome, WineMutexAnswer::Outcome::NoAnswer) << c.what;
        EXPECT_NE(answer.note.find(c.note), std::string::npos) << c.what << ": " << answer.note;
        EXPECT_FALSE(fs::exists(m_dir / "called")) << c.what;
    }
}

TEST_F(WineQuestionTest, TheInstallerAsksTheFirstWineOnPathWithTheProbeBesideItself)
{
    fakeWine("printf 'free TALVO.EXE\\nheld BOMTRAX.EXE\\nfree FENIK.EXE\\ndone\\n'");
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    struct Case {
        const char* what;
        std::string path;
        std::optional<fs::path> prefix;  // WINEPREFIX; nullopt: unset (no ~/.wine in this home)
        WineMutexAnswer::Outcome outcome;
    };
    const std::string bin = (m_dir / "bin").string();
    const Case cases[] = {
        {"Wine and a prefix", "relative:" + bin + ":/usr/bin", m_prefix, WineMutexAnswer::Outcome::Answered},
        {"no wine on PATH: no error", "/nowhere", m_prefix, WineMutexAnswer::Outcome::NotAsked},
        {"no prefix in use", bin, std::nullopt, WineMutexAnswer::Outcome::NotAsked},
        {"a prefix not made", bin, m_dir / "not-made", WineMutexAnswer::Outcome::NotAsked},
    };
    for (const Case& c : cases) {
        fs::remove(m_dir / "called");
        ::setenv("PATH", c.path.c_str(), 1);
        if (c.prefix)
            ::setenv(WinePrefixVariable, c.prefix->c_str(), 1);
        else
            ::unsetenv(WinePrefixVariable);
        const WineMutexAnswer answer = askWineMutexes();
        EXPECT_EQ(answer.outcome, c.outcome) << c.what << ": " << answer.note;
        if (c.outcome == WineMutexAnswer::Outcome::Answered) {
            EXPECT_EQ(answer.held, std::vector<std::string>{"BOMTRAX.EXE"}) << c.what;
            const fs::path self = fs::read_symlink("/proc/self/exe");
            EXPECT_EQ(readHostFile(m_dir / "called"),
                      fs::canonical(m_prefix).string() + "|-all|" + (self.parent_path() / WineProbeName).string() + "|")
                << c.what;
        } else {
            EXPECT_FALSE(fs::exists(m_dir / "called")) << c.what;
        }
    }
}

}  // namespace
}  // namespace talvo::platform::test
