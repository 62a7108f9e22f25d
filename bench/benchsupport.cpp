#include "bench/benchsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Pair interleave(int runs, const std::function<double()>& program, const std::function<double()>& floor)
{
    Pair pair;
    for (int run = 0; run < runs; ++run) {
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

ChildRun runChild(const std::vector<std::string>& argv, const fs::path& workingDir, bool keepOutput)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    ChildRun run;
    std::fflush(nullptr);
    const double start = now();
    const pid_t child = ::fork();
    if (child < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(126);
        if (!keepOutput) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) < 0)
        fail(std::string("wait4: ") + std::strerror(errno));
    run.seconds = now() - start;
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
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
    std::string pattern = (fs::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / ("talvo-bench-" + tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a scratch folder: " + pattern);
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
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
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace talvo::bench
