/*
 * Gives each platform test a private folder and puts the layer's global settings back around it.
 * SetUp makes the folder and loads the still empty drive map; drives are then added as symbolic
 * links in the map that lead to folders beside it. TearDown resets the settings and deletes
 * everything. ChildProcess runs a helper program over two pipes: the constructor starts it,
 * readLine takes its output, and finish closes the pipes and collects the exit code, at the latest
 * from the destructor.
 */
#include "platform_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvo::platform::test {

void PlatformTest::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "talvo-platform-XXXXXX").string();
    // mkdtemp replaces the six X in the string itself, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_map = m_dir / "map";
    m_mutexes = m_dir / "mutexes";
    fs::create_directories(m_map);
    fs::create_directories(m_mutexes);
    m_savedCwd = fs::current_path();
    std::string error;
    ASSERT_TRUE(loadDriveMap(m_map, &error)) << error;
    setMutexFolder(m_mutexes);
    setFileMode(FileMode::ReadWrite);
    RecordFile::failNthWrite(0);
    RecordFile::failNthRead(0);
    ioResult();
}

void PlatformTest::TearDown()
{
    // The test may have left the working directory inside the folder that is about to be deleted.
    fs::current_path(m_savedCwd);
    setDiskFreeOverride({});
    setFileMode(FileMode::ReadWrite);
    RecordFile::failNthWrite(0);
    RecordFile::failNthRead(0);
    setMutexFolder({});
    setTickSource({});
    setBeepSink({});
    setScreenWorkAreaProvider({});
    setProcessEndHook({});
    setPlatformId(2);
    resetPorts();
    runExitProcs();
    ioResult();
    // Folders a test made read-only must become writable again to be removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Changing permissions follows links, so a drive without a medium, whose link leads
        // nowhere, would set ec and end the loop early. Real drive folders are reached directly as
        // "disk-<l>".
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_dir, ec);
}

fs::path PlatformTest::addDrive(char letter, bool upperEntry)
{
    fs::path root = m_dir / (std::string("disk-") + letter);
    fs::create_directories(root);
    // Only the link's name changes case: 'C' with upperEntry false gives the entry "c" leading to
    // "disk-C".
    char entry = upperEntry ? static_cast<char>(std::toupper(letter)) : static_cast<char>(std::tolower(letter));
    fs::create_directory_symlink(root, m_map / std::string(1, entry));
    return root;
}

void PlatformTest::addDriveWithoutMedium(char letter)
{
    fs::create_directory_symlink(m_dir / (std::string("missing-") + letter), m_map / std::string(1, letter));
}

void PlatformTest::addMarker(char letter, const std::string& suffix, const std::string& content)
{
    writeHostFile(m_map / (std::string(1, letter) + suffix), content);
}

void PlatformTest::writeHostFile(const fs::path& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string PlatformTest::readHostFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> PlatformTest::hostNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- ChildProcess ------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
{
    int toChild[2];
    int fromChild[2];
    // All members stay -1 here, so readLine returns "" and finish returns -1. O_CLOEXEC keeps the
    // original pipe ends out of the child; if it inherited the write end of its own input, it
    // would never see that input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const auto& extra : extraEnv) {
        // The '=' is kept in the name, so "PATH=x" replaces PATH but leaves a variable like
        // PATHEXT alone.
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
        env.push_back(extra);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so env must be complete before this loop.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        m_pid = pid;
    // The child's ends are closed on our side too; with our copy of its output end open, readLine
    // would wait forever after the child has ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
}

ChildProcess::~ChildProcess()
{
    finish();
}

std::string ChildProcess::readLine()
{
    std::string line;
    char c = 0;
    while (m_out >= 0) {
        // Reading single bytes leaves everything after the line end in the pipe for the next call.
        ssize_t n = ::read(m_out, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

void ChildProcess::sendSignal(int signal)
{
    // kill with -1 would signal every process the user may reach.
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

int ChildProcess::finish()
{
    // The input is closed before the wait, since a child that reads until the end of its input
    // would otherwise not finish.
    if (m_in >= 0)
        ::close(m_in), m_in = -1;
    if (m_out >= 0)
        ::close(m_out), m_out = -1;
    if (m_pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    // Makes a second call, such as the destructor's, return -1 at once, and keeps sendSignal away
    // from a process number that may be in use again.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace talvo::platform::test
