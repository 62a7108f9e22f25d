// Shared helpers of the benchmark programs: clocks, medians, interleaved pairs of runs, child
// processes with their peak memory, scratch folders and the one line format every figure uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talvo::bench {

namespace fs = std::filesystem;

double now();  // seconds on the steady clock
double median(std::vector<double> values);

// Runs `program` and `floor` alternately `runs` times, swapping which goes first every time,
// so that a machine busy with other work slows both sides alike. Each returns its seconds.
struct Pair {
    std::vector<double> program;
    std::vector<double> floor;
};
Pair interleave(int runs, const std::function<double()>& program, const std::function<double()>& floor);

// A child process: wall seconds, peak resident memory (getrusage of the child, in KiB) and its
// exit status. Standard output and error go to /dev/null unless `keepOutput`.
struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};
ChildRun runChild(const std::vector<std::string>& argv, const fs::path& workingDir = {}, bool keepOutput = false);
// The same, ending the bench with a message when the child fails.
ChildRun runChecked(const std::vector<std::string>& argv, const fs::path& workingDir = {});

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it when the object ends.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes);
// Deterministic bytes that neither compress to nothing nor repeat in short runs.
std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed);
// Empties a folder without timing it (the measured work starts on a clean target).
void emptyFolder(const fs::path& folder);
// Folder of the running program (build/bin): the bench finds the other programs there.
fs::path programFolder();

// One figure beside its floor: "name  program  floor  ratio  [note]", seconds with milliseconds.
void printHeader();
void printFigure(const std::string& name, double program, double floor, const std::string& note = {});
void printNote(const std::string& text);
[[noreturn]] void fail(const std::string& message);

// Runs from the command line: "--runs N" (default `fallback`).
int runsFromArgs(int argc, char** argv, int fallback);

}  // namespace talvo::bench
