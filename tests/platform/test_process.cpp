// Process services: named mutexes (in this process and against other processes), tick count,
// ports, screen area, error mode, beep, and the two ways the process ends.
#include "platform_fixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>

namespace talvo::platform::test {
namespace {

// ---- Named mutexes -----------------------------------------------------------------------

class Mutexes : public PlatformTest {
protected:
    std::unique_ptr<ChildProcess> startHolder(const std::vector<std::string>& names)
    {
        std::vector<std::string> argv{TALVO_MUTEX_HOLDER};
        argv.insert(argv.end(), names.begin(), names.end());
        return std::make_unique<ChildProcess>(argv, std::vector<std::string>{"TALVO_MUTEX_DIR=" + m_mutexes.string()});
    }
    // The last error of creating `name`, the handle closed again at once.
    static int probe(const std::string& name)
    {
        int error = -1;
        Handle h = createMutex(name, &error);
        EXPECT_NE(h, 0) << name;
        closeHandle(h);
        return error;
    }
};

TEST_F(Mutexes, ASecondCreationInTheSameProcessFindsTheName)
{
    int error = -1;
    Handle first = createMutex("TALVO.EXE", &error);
    ASSERT_NE(first, 0);
    EXPECT_EQ(error, 0);

    Handle second = createMutex("TALVO.EXE", &error);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(error, ErrorAlreadyExists);
    closeHandle(second);  // owns nothing: the name stays taken
    EXPECT_EQ(probe("TALVO.EXE"), ErrorAlreadyExists);

    closeHandle(first);
    EXPECT_EQ(probe("TALVO.EXE"), 0);
}

TEST_F(Mutexes, NamesAreDistinctAndCaseSensitive)
{
    const std::vector<std::string> names{"TALVO.EXE",   "talvo.exe",           "BOMTRAX.EXE",
                                         "Global\\A/B", "Global%5CA%2FB",      ".",
                                         "..",          std::string(300, 'x'), std::string(300, 'x') + "y"};
    std::vector<Handle> held;
    for (const auto& name : names) {
        int error = -1;
        held.push_back(createMutex(name, &error));
        EXPECT_NE(held.back(), 0) << name;
        EXPECT_EQ(error, 0) << name;
    }
    for (const auto& name : names)
        EXPECT_EQ(probe(name), ErrorAlreadyExists) << name;
    for (Handle h : held)
        closeHandle(h);
    for (const auto& name : names)
        EXPECT_EQ(probe(name), 0) << name;
}

TEST_F(Mutexes, UnnamedMutexesNeverMeet)
{
    int error = -1;
    Handle a = createMutex("", &error);
    EXPECT_NE(a, 0);
    EXPECT_EQ(error, 0);
    Handle b = createMutex("", &error);
    EXPECT_EQ(error, 0);
    closeHandle(a);
    closeHandle(b);
    closeHandle(b);  // closing twice or an unknown handle is harmless
    closeHandle(12345);
    Handle c = createMutex("NULL.ERROR", nullptr);  // no error wanted
    EXPECT_NE(c, 0);
    closeHandle(c);
}

TEST_F(Mutexes, TheHolderEndsOnSigterm)
{
    auto holder = startHolder({"TALVO.EXE"});
    ASSERT_EQ(holder->readLine(), "holding TALVO.EXE");
    holder->sendSignal(SIGTERM);
    EXPECT_EQ(holder->finish(), 0);
    EXPECT_EQ(probe("TALVO.EXE"), 0);
}

TEST_F(Mutexes, HeldByAnotherProcessUntilItEnds)
{
    auto holder = startHolder({"TALVO.EXE", "BOMTRAX.EXE"});
    EXPECT_EQ(holder->readLine(), "holding TALVO.EXE");
    EXPECT_EQ(holder->readLine(), "holding BOMTRAX.EXE");
    EXPECT_EQ(probe("TALVO.EXE"), ErrorAlreadyExists);
    EXPECT_EQ(probe("BOMTRAX.EXE"), ErrorAlreadyExists);
    EXPECT_EQ(probe("FENIK.EXE"), 0);
    EXPECT_EQ(holder->finish(), 0);
    EXPECT_EQ(probe("TALVO.EXE"), 0);
    EXPECT_EQ(probe("BOMTRAX.EXE"), 0);
}

TEST_F(Mutexes, AKilledHolderLeavesNothingBehind)
{
    auto holder = startHolder({"FENIK.EXE"});
    ASSERT_EQ(holder->readLine(), "holding FENIK.EXE");
    EXPECT_EQ(probe("FENIK.EXE"), ErrorAlreadyExists);
    holder->sendSignal(SIGKILL);  // no chance to clean up: the kernel drops the lock anyway
    EXPECT_EQ(holder->finish(), -1);
    EXPECT_EQ(probe("FENIK.EXE"), 0);
}

TEST_F(Mutexes, TheHolderReportsANameInUse)
{
    int error = -1;
    Handle mine = createMutex("FENIK.EXE", &error);
    ASSERT_EQ(error, 0);
    auto holder = startHolder({"TALVO.EXE", "FENIK.EXE"});
    EXPECT_EQ(holder->readLine(), "holding TALVO.EXE");
    EXPECT_EQ(holder->readLine(), "exists FENIK.EXE");
    EXPECT_EQ(holder->finish(), 1);
    EXPECT_EQ(probe("TALVO.EXE"), 0) << "released with the holder's end";
    closeHandle(mine);
}

TEST_F(Mutexes, FolderOfTheNames)
{
    EXPECT_EQ(mutexFolder(), m_mutexes);
    const char* saved = std::getenv("TALVO_MUTEX_DIR");
    std::string savedValue = saved ? saved : "";
    setMutexFolder({});
    ::setenv("TALVO_MUTEX_DIR", (m_dir / "env-mutexes").c_str(), 1);
    EXPECT_EQ(mutexFolder(), m_dir / "env-mutexes");
    EXPECT_EQ(probe("X"), 0);
    EXPECT_TRUE(fs::is_directory(m_dir / "env-mutexes")) << "made when first needed";
    ::unsetenv("TALVO_MUTEX_DIR");
    EXPECT_EQ(mutexFolder(), fs::path("/tmp") / ("talvo-mutex-" + std::to_string(::getuid())));
    if (saved)
        ::setenv("TALVO_MUTEX_DIR", savedValue.c_str(), 1);
}

// ---- Small services ------------------------------------------------------------------------

TEST_F(PlatformTest, TickCountFollowsItsSourceAndWraps)
{
    std::vector<std::uint32_t> ticks{0xFFFFFFF0u, 0xFFFFFFFFu, 0x00000010u};
    std::size_t i = 0;
    setTickSource([&] { return ticks[i++]; });
    std::uint32_t start = tickCount();
    EXPECT_EQ(tickCount() - start, 15u);
    EXPECT_EQ(tickCount() - start, 32u) << "the difference survives the wrap";
    setTickSource({});
    std::uint32_t a = tickCount();
    std::uint32_t b = tickCount();
    EXPECT_LT(b - a, 0x80000000u) << "the real clock does not run backwards";
}

TEST_F(PlatformTest, PlatformIdAndErrorMode)
{
    EXPECT_EQ(platformId(), 2);
    setPlatformId(1);
    EXPECT_EQ(platformId(), 1);

    unsigned before = setErrorMode(SemFailCriticalErrors | SemNoOpenFileErrorBox);
    EXPECT_EQ(errorMode(), SemFailCriticalErrors | SemNoOpenFileErrorBox);
    EXPECT_EQ(setErrorMode(before), SemFailCriticalErrors | SemNoOpenFileErrorBox);
    EXPECT_EQ(errorMode(), before);
}

TEST_F(PlatformTest, PortsAreABankThatRecordsEveryAccess)
{
    resetPorts();
    EXPECT_EQ(portIn(0x61), 0);
    portOut(0x61, 0x03);
    portOut(0x43, 0xB6);
    portOut(0x42, 0x4F);
    EXPECT_EQ(portIn(0x61), 0x03);
    EXPECT_EQ(portIn(0xFFFF), 0);
    const std::vector<std::tuple<bool, int, int>> expected{{false, 0x61, 0},   {true, 0x61, 3},  {true, 0x43, 0xB6},
                                                           {true, 0x42, 0x4F}, {false, 0x61, 3}, {false, 0xFFFF, 0}};
    std::vector<std::tuple<bool, int, int>> log;
    for (const auto& a : portLog())
        log.emplace_back(a.write, a.port, a.value);
    EXPECT_EQ(log, expected);
    resetPorts();
    EXPECT_TRUE(portLog().empty());
    EXPECT_EQ(portIn(0x61), 0);
}

TEST_F(PlatformTest, ScreenWorkArea)
{
    Rect r = screenWorkArea();
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::make_tuple(0, 0, 1024, 768));
    EXPECT_FALSE(screenWorkAreaOverride().has_value());  // the windows ask their own screen
    setScreenWorkAreaProvider([] { return Rect{0, 0, 1920, 1040}; });
    r = screenWorkArea();
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::make_tuple(0, 0, 1920, 1040));
    ASSERT_TRUE(screenWorkAreaOverride().has_value());
    EXPECT_EQ(screenWorkAreaOverride()->width, 1920);
}

TEST_F(PlatformTest, BeepGoesToTheSink)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tones;
    setBeepSink([&](std::uint32_t f, std::uint32_t ms) { tones.emplace_back(f, ms); });
    beep(300, 100);
    beep(500, 300);
    EXPECT_EQ(tones, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{300, 100}, {500, 300}}));
    setBeepSink({});
    beep(440, 1);  // the real path (a device or a silent wait) returns
}

// ---- End of the process --------------------------------------------------------------------

struct ProcessEnded {
    int code;
    bool orderly;
};

class ProcessEnd : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        setProcessEndHook([this](int code, bool orderly) {
            m_events.push_back(orderly ? "halt " + std::to_string(code) : "exit " + std::to_string(code));
            throw ProcessEnded{code, orderly};
        });
        for (int i = 1; i <= 3; ++i)
            addExitProc([this, i] { m_events.push_back("proc " + std::to_string(i)); });
    }
    std::vector<std::string> m_events;
};

TEST_F(ProcessEnd, HaltRunsTheExitProceduresLastFirstThenEnds)
{
    EXPECT_THROW(haltProgram(7), ProcessEnded);
    EXPECT_EQ(m_events, (std::vector<std::string>{"proc 3", "proc 2", "proc 1", "halt 7"}));
    m_events.clear();
    runExitProcs();
    EXPECT_TRUE(m_events.empty()) << "they run once";
}

TEST_F(ProcessEnd, ExitProcessRunsNoExitProcedure)
{
    EXPECT_THROW(exitProcess(0), ProcessEnded);
    EXPECT_EQ(m_events, std::vector<std::string>{"exit 0"});
    runExitProcs();
    EXPECT_EQ(m_events, (std::vector<std::string>{"exit 0", "proc 3", "proc 2", "proc 1"}));
}

TEST_F(ProcessEnd, AProcedureRegisteredWhileEndingStillRuns)
{
    addExitProc([this] {
        m_events.push_back("proc 4");
        addExitProc([this] { m_events.push_back("late"); });
    });
    runExitProcs();
    EXPECT_EQ(m_events, (std::vector<std::string>{"proc 4", "late", "proc 3", "proc 2", "proc 1"}));
}

using ProcessEndDeathTest = PlatformTest;

TEST_F(ProcessEndDeathTest, RealEnds)
{
    auto withProc = [](auto end) {
        addExitProc([] { std::fputs("exit procedure ran\n", stderr); });
        end();
    };
    EXPECT_EXIT(withProc([] { exitProcess(3); }), ::testing::ExitedWithCode(3),
                ::testing::Not(::testing::HasSubstr("exit procedure ran")));
    EXPECT_EXIT(withProc([] { haltProgram(4); }), ::testing::ExitedWithCode(4), "exit procedure ran");
    const fs::path file = m_dir / "buffered.txt";
    EXPECT_EXIT(
        {
            std::FILE* out = std::fopen(file.c_str(), "w");
            std::fputs("written before the end", out);  // still in the stream's buffer
            exitProcess(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readHostFile(file), "written before the end") << "streams are flushed";
    EXPECT_EXIT(
        {
            setProcessEndHook([](int, bool) {});
            exitProcess(1);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Process, TheProgramFolderIsTheProgramsEvenWhenTheLoaderStartedIt)
{
    struct Case {
        const char* exe;
        const char* argv0;
        const char* folder;
    };
    const Case cases[] = {
        {"/media/anna/TALVO/runtime/bin/setup", "/media/anna/TALVO/runtime/bin/setup", "/media/anna/TALVO/runtime/bin"},
        {"/work/build/bin/setup", "setup", "/work/build/bin"},
        // Through the loader (a stick without run bits): /proc/self/exe is the loader.
        {"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "/media/anna/TALVO/runtime/bin/setup",
         "/media/anna/TALVO/runtime/bin"},
        {"/lib64/ld-linux-x86-64.so.2", "/media/anna/STICK/./runtime/bin/setup", "/media/anna/STICK/runtime/bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(programFolderOf(c.exe, c.argv0), c.folder) << c.exe << " " << c.argv0;
    EXPECT_EQ(programFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace talvo::platform::test
