// Wine: the prefix in use, the drives its dosdevices folder names, and the question to its
// server whether a program under Wine holds one of the guard's names.
#include "platform/internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>  // program_invocation_name
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvo::platform {

using namespace detail;

namespace detail {

namespace {

// Where a chain of links ends, followed by hand so that a dangling link still names its
// target; the path itself when it is no link. Empty for a loop of links.
fs::path linkEnd(const fs::path& entry)
{
    std::error_code ec;
    fs::path p = entry;
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            fs::path canonical = fs::weakly_canonical(p, ec);
            return ec ? p.lexically_normal() : canonical;
        }
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return {};
        // ".." of a relative target counts from the link's real folder, as the kernel counts it.
        p = (target.is_absolute() ? target : fs::weakly_canonical(p.parent_path(), ec) / target).lexically_normal();
    }
    return {};
}

}  // namespace

fs::path winePrefixFor(const fs::path& home, std::vector<std::string>* notes)
{
    const char* named = std::getenv(WinePrefixVariable);
    fs::path prefix;
    if (named != nullptr && *named != '\0') {
        if (named[0] != '/') {
            // Wine itself refuses a relative prefix.
            if (notes)
                notes->push_back(std::string("WINEPREFIX \"") + named + "\" is not an absolute path; no Wine prefix");
            return {};
        }
        prefix = fs::path(named);
    } else if (!home.empty()) {
        prefix = home / ".wine";
    } else {
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(prefix / "dosdevices", ec)) {
        if (named != nullptr && *named != '\0' && notes)
            notes->push_back("WINEPREFIX " + prefix.string() + " holds no dosdevices folder; not Wine's drive map");
        return {};
    }
    fs::path canonical = fs::canonical(prefix, ec);
    return ec ? prefix.lexically_normal() : canonical;
}

std::array<fs::path, 26> readWineDosDevices(const fs::path& dosdevices, const fs::path& home, std::string_view user,
                                            std::vector<std::string>* notes)
{
    std::array<fs::path, 26> roots{};
    std::error_code ec;
    for (fs::directory_iterator it(dosdevices, ec), end; !ec && it != end; it.increment(ec)) {
        // Drives are "c:" ... "y:"; "z:" is the whole file system, "d::" and "com1" are devices.
        // Wine looks up the lower-case name only, so "E:" is no drive to a program under Wine.
        const std::string name = it->path().filename().string();
        if (name.size() != 2 || name[1] != ':')
            continue;
        if (name[0] >= 'C' && name[0] <= 'Z') {
            if (notes)
                notes->push_back("Wine's entry " + name + " is in upper case, which Wine does not read; not a drive");
            continue;
        }
        if (name[0] < 'c' || name[0] > 'y')
            continue;
        const char letter = static_cast<char>(name[0] - 0x20);
        const fs::path target = linkEnd(it->path());
        if (target.empty()) {
            if (notes)
                notes->push_back("Wine's drive " + name + " is a loop of links; left out");
            continue;
        }
        std::error_code statError;
        const auto status = fs::status(target, statError);
        if (fs::exists(status) && !fs::is_directory(status))
            continue;  // a link to a file or a device is no drive
        if (isSystemFolder(target, home, user)) {
            if (notes)
                notes->push_back("Wine's drive " + name + " links to the system folder " + target.string()
                                 + "; not a drive");
            continue;
        }
        roots[static_cast<std::size_t>(letter - 'A')] = target;
    }
    return roots;
}

}  // namespace detail

std::filesystem::path winePrefixInUse()
{
    const char* home = std::getenv("HOME");
    const passwd* account = ::getpwuid(::geteuid());
    const fs::path folder = home != nullptr && home[0] == '/' ? fs::path(home)
        : account != nullptr && account->pw_dir != nullptr    ? fs::path(account->pw_dir)
                                                              : fs::path();
    return winePrefixFor(folder, nullptr);
}

// ---- The question to the Wine server -----------------------------------------------------

namespace {

// The first executable "wine" in a folder of PATH; empty when there is none.
fs::path wineOnPath()
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return {};
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {  // a relative folder depends on where we stand
            fs::path candidate = fs::path(folder) / "wine";
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

bool plainPath(const fs::path& p)
{
    const std::string& text = p.native();
    return !text.empty() && text.front() == '/' && std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// Parses the probe's answer: one "held NAME" or "free NAME" line per guard name, then "done".
bool parseProbeAnswer(const std::string& text, std::vector<std::string>* held)
{
    static constexpr const char* Names[] = {"TALVO.EXE", "BOMTRAX.EXE", "FENIK.EXE"};
    std::string expected;
    std::vector<std::string> found;
    std::size_t start = 0;
    for (const char* name : Names) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == std::string("held ") + name)
            found.push_back(name);
        else if (line != std::string("free ") + name)
            return false;
        start = end + 1;
    }
    std::string last = text.substr(start);
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
        last.pop_back();
    if (last != "done")
        return false;
    *held = std::move(found);
    return true;
}

}  // namespace

namespace {

WineMutexAnswer noAnswer(std::string note)
{
    WineMutexAnswer answer;
    answer.outcome = WineMutexAnswer::Outcome::NoAnswer;
    answer.note = std::move(note);
    return answer;
}

// Why Wine cannot be asked with these paths; empty when it can.
std::string unaskable(const WineQuestion& question)
{
    if (!plainPath(question.wine) || !plainPath(question.probe) || !plainPath(question.prefix))
        return "the paths for asking Wine are not plain absolute paths; Wine was not asked";
    std::error_code ec;
    if (!fs::is_regular_file(question.probe, ec))
        return question.probe.string() + " is missing; Wine was not asked";
    return {};
}

// Our environment with the prefix: it travels there, never through a shell or the command line.
std::vector<std::string> probeEnvironment(const fs::path& prefix)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("WINEPREFIX=") || entry.starts_with("WINEDEBUG="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    return env;
}

// Starts Wine on the probe with its standard output into `outWrite`; the error number of the start.
int spawnProbe(const WineQuestion& question, int outWrite, pid_t* pid)
{
    std::vector<std::string> env = probeEnvironment(question.prefix);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string wine = question.wine.string();
    std::string probe = question.probe.string();
    char* argv[] = {wine.data(), probe.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that a Wine that does not answer is ended with the processes of its
    // group. Wine's server and services run in sessions of their own and end when Wine ends them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = ::posix_spawn(pid, wine.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// Reads until the probe says "done" (programs Wine starts may keep the pipe open after it);
// whether it did before the deadline.
bool readUntilDone(int in, std::chrono::steady_clock::time_point deadline, std::string* text)
{
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{in, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text->append(buffer, static_cast<std::size_t>(n));
        if (text->find("done") != std::string::npos || text->size() > 4096)
            return true;
    }
}

// Waits for Wine's end until the deadline; a Wine still running then is ended with its group.
bool endedInTime(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status)
{
    while (true) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            break;
        if (r == 0)
            ::usleep(5000);
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) { }
    return false;
}

}  // namespace

WineMutexAnswer askWineMutexes(const WineQuestion& question)
{
    if (std::string why = unaskable(question); !why.empty())
        return noAnswer(std::move(why));

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return noAnswer(std::string("no pipe for asking Wine: ") + std::strerror(errno));
    pid_t pid = 0;
    const int spawned = spawnProbe(question, out[1], &pid);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return noAnswer(question.wine.string() + " cannot be started: " + std::strerror(spawned));
    }

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(question.timeoutMs);
    const bool finished = readUntilDone(out[0], deadline, &text);
    ::close(out[0]);

    // Its end, within the same time.
    int status = 0;
    if (!endedInTime(pid, deadline, &status))
        return noAnswer("Wine did not answer in time");
    if (!finished)
        return noAnswer("Wine ended without an answer");
    WineMutexAnswer answer;
    if (!parseProbeAnswer(text, &answer.held) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return noAnswer("Wine gave no answer that the installer understands");
    answer.outcome = WineMutexAnswer::Outcome::Answered;
    return answer;
}

WineMutexAnswer askWineMutexes()
{
    WineMutexAnswer answer;
    WineQuestion question;
    question.prefix = winePrefixInUse();
    if (question.prefix.empty())
        return answer;  // no prefix: nothing runs under Wine that the installer could meet
    question.wine = wineOnPath();
    if (question.wine.empty())
        return answer;  // no Wine to ask
    const fs::path folder = programFolder();
    if (folder.empty()) {
        answer.outcome = WineMutexAnswer::Outcome::NoAnswer;
        answer.note = "the installer's own folder is unknown; Wine was not asked";
        return answer;
    }
    question.probe = folder / WineProbeName;
    return askWineMutexes(question);
}

}  // namespace talvo::platform
