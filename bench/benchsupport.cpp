/*
 * Starts and times child processes, and holds what else the benches share: medians, alternating
 * runs, scratch folders, repeatable test bytes and printed figures. runChild writes the arguments,
 * the environment and the folder as three string lists into a pipe; a helper process forked before
 * main reads them in that order, runs the command with startAndWait and sends back one Answer.
 * Requests carry no number, so each answer must be read before the next request is sent. Without
 * the helper's pipes runChild forks straight from the bench. A failed command or a lost helper
 * ends the bench through fail.
 */
#include "bench/benchsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvo::bench {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // The list was passed by value, so sorting leaves the caller's run order alone. {9, 1, 4, 2}
    // becomes {1, 2, 4, 9} with mid 2 and gives (2 + 4) / 2 = 3; the empty case had to go first,
    // as it has no middle.
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Pair interleave(int runs, const std::function<double()>& program, const std::function<double()>& floor)
{
    Pair pair;
    for (int run = 0; run < runs; ++run) {
        // With 5 runs the program goes first in runs 0, 2 and 4 and the floor in runs 1 and 3.
        // Entry i of both lists comes from the same run.
        if (run % 2 == 0) {
            pair.program.push_back(program());
            pair.floor.push_back(floor());
        } else {
            pair.floor.push_back(floor());
            pair.program.push_back(program());
        }
    }
    return pair;
}

namespace {

// ---- Children started by a small spawner process ----------------------------------------------
//
// A child forked from the bench itself would count the bench's resident memory (its test data,
// Qt) as its own peak, since a process's peak includes what it held before exec; forking a large
// process also costs time that the measured program never pays. So children are started by a
// spawner forked when the bench starts, before it holds anything: it gets each command (with the
// environment and working folder of that moment) over a pipe and answers with seconds, peak and
// status.

void writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        // A signal can interrupt the call before a byte has moved; that is no error, so the same
        // bytes are tried again. A pipe may also take only part of them, hence the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(125);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the other end was closed. For the helper this is the normal end: the
        // bench has exited, receiveStrings returns false and serve leaves its loop.
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void sendStrings(int fd, const std::vector<std::string>& strings)
{
    // Sent as a 32-bit count, then a 32-bit length and the bytes of each string, with no
    // terminator: {"cp", "a"} takes 4 + 4 + 2 + 4 + 1 = 15 bytes. receiveStrings must read the
    // same layout.
    const std::uint32_t count = static_cast<std::uint32_t>(strings.size());
    writeAll(fd, &count, sizeof count);
    for (const std::string& text : strings) {
        const std::uint32_t size = static_cast<std::uint32_t>(text.size());
        writeAll(fd, &size, sizeof size);
        writeAll(fd, text.data(), text.size());
    }
}

bool receiveStrings(int fd, std::vector<std::string>& strings)
{
    std::uint32_t count = 0;
    if (!readAll(fd, &count, sizeof count))
        return false;
    strings.assign(count, {});
    for (std::string& text : strings) {
        std::uint32_t size = 0;
        if (!readAll(fd, &size, sizeof size))
            return false;
        text.resize(size);
        if (!readAll(fd, text.data(), size))
            return false;
    }
    return true;
}

// Crosses the pipe as raw bytes between two forks of one program, so it must hold plain values
// only, no strings or pointers.
struct Answer {
    double seconds;
    long peakKiB;
    int status;
};

ChildRun startAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      const std::string& workingDir, bool keepOutput)
{
    // The pointers refer into the caller's strings, which must live until the exec. Both arrays
    // are built before the fork, so the child has little left to do, and each ends with the null
    // pointer that execvpe needs.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    ChildRun run;
    std::fflush(nullptr);
    const double start = now();
    const pid_t child = ::fork();
    // The status is still -1 here, which runChecked treats as a failure like any nonzero status.
    if (child < 0)
        return run;
    if (child == 0) {
        // As in a shell, 126 and 127 tell a command that could not be started from one that failed
        // by itself. _exit keeps the child from running the exit handlers it inherited.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(126);
        if (!keepOutput) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvpe(args[0], args.data(), env.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage { };
    // wait4 gives the usage of this one child. RUSAGE_CHILDREN would give the largest peak of all
    // children so far, and a small program run after a large one would show the wrong figure.
    if (::wait4(child, &status, 0, &usage) < 0)
        return run;
    run.seconds = now() - start;
    run.peakKiB = usage.ru_maxrss;
    // Exit code 3 stays 3; a child killed by signal 9 gives 128 + 9 = 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

[[noreturn]] void serve(int requests, int answers)
{
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::vector<std::string> place;  // working folder, "1" to keep the output
    while (receiveStrings(requests, argv) && receiveStrings(requests, environment) && receiveStrings(requests, place)
           && place.size() == 2) {
        const ChildRun run = startAndWait(argv, environment, place[0], place[1] == "1");
        const Answer answer{run.seconds, run.peakKiB, run.status};
        writeAll(answers, &answer, sizeof answer);
    }
    ::_exit(0);
}

// Both descriptors stay -1 when a pipe or the fork fails, and runChild tests for that.
struct Spawner {
    int requests = -1;
    int answers = -1;

    Spawner()
    {
        int toSpawner[2];
        int fromSpawner[2];
        // Close-on-exec keeps the pipe ends out of the measured programs; one that outlived its
        // run could otherwise hold a pipe open.
        if (::pipe2(toSpawner, O_CLOEXEC) != 0 || ::pipe2(fromSpawner, O_CLOEXEC) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid < 0)
            return;
        if (pid == 0) {
            ::close(toSpawner[1]);
            ::close(fromSpawner[0]);
            serve(toSpawner[0], fromSpawner[1]);
        }
        ::close(toSpawner[0]);
        ::close(fromSpawner[1]);
        requests = toSpawner[1];
        answers = fromSpawner[0];
    }
};

// Forked while the bench is still small: before main.
const Spawner spawner;

}  // namespace

ChildRun runChild(const std::vector<std::string>& argv, const fs::path& workingDir, bool keepOutput)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    if (spawner.requests < 0)
        return startAndWait(argv, environment, workingDir.string(), keepOutput);
    // Text printed so far must come out before a child's kept output.
    std::fflush(nullptr);
    sendStrings(spawner.requests, argv);
    sendStrings(spawner.requests, environment);
    sendStrings(spawner.requests, {workingDir.string(), keepOutput ? "1" : "0"});
    Answer answer{};
    if (!readAll(spawner.answers, &answer, sizeof answer))
        fail("the process that starts the measured programs ended");
    return {answer.seconds, answer.peakKiB, answer.status};
}

ChildRun runChecked(const std::vector<std::string>& argv, const fs::path& workingDir)
{
    const ChildRun run = runChild(argv, workingDir);
    if (run.status != 0) {
        std::string line;
        for (const std::string& arg : argv)
            line += arg + " ";
        fail("command failed with status " + std::to_string(run.status) + ": " + line);
    }
    return run;
}

ScratchFolder::ScratchFolder(const std::string& tag)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern =
        (fs::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / ("talvo-bench-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a scratch folder: " + pattern);
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        fail("cannot write " + path.string());
}

std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    // The + 1 gives seed 0 a nonzero state; from zero the shifts and xors below would yield zeros
    // forever.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

void emptyFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

fs::path programFolder()
{
    // The link names the running program whatever the current folder is; that folder serves only
    // when the link cannot be read.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

void printHeader()
{
    std::printf("%-46s %10s %10s %7s  %s\n", "figure", "program", "floor", "ratio", "note");
}

void printFigure(const std::string& name, double program, double floor, const std::string& note)
{
    // A floor of zero prints the ratio 0.00 instead of dividing by it.
    std::printf("%-46s %8.3f s %8.3f s %7.2f  %s\n", name.c_str(), program, floor, floor > 0 ? program / floor : 0.0,
                note.c_str());
    std::fflush(stdout);
}

void printNote(const std::string& text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::exit(2);
}

int runsFromArgs(int argc, char** argv, int fallback)
{
    // Stopping one short ignores a last "--runs" without a value. "--runs 0" or a word gives 1, so
    // there is always a run to take a median of.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace talvo::bench
