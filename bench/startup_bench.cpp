// Time from process start to the first painted setup window (the setup program's own start-up,
// on the demo medium with an empty drive C) against a bare QDialog program, with peak memory;
// then against the same dialog showing one line of text, which pays for fonts and glyphs too.
// With DISPLAY set the programs use that X server; without it, Qt's offscreen platform.
//   startup_bench [--runs N]     (default 15 runs)

#include "bench/benchsupport.h"

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace talvo::bench;

int main(int argc, char** argv)
{
    const int runs = runsFromArgs(argc, argv, 15);
    ScratchFolder scratch("startup");
    const fs::path drives = scratch.path() / "drives";
    fs::create_directories(drives / "C");
    fs::create_directory_symlink(TALVO_DEMO_MEDIUM, drives / "D");
    ::setenv("TALVO_DRIVES", drives.c_str(), 1);
    ::setenv("TALVO_MUTEX_DIR", (scratch.path() / "mutex").c_str(), 1);
    // The figure is the program's own start: no Wine prefix of the machine's user is asked.
    ::setenv("WINEPREFIX", (scratch.path() / "no-wine").c_str(), 1);
    const char* display = std::getenv("DISPLAY");
    const bool x11 = display != nullptr && *display != 0;
    if (!x11)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const std::string setup = (programFolder() / "startup_probe").string();
    const std::string bare = (programFolder() / "bare_dialog").string();
    long setupPeak = 0;
    long barePeak = 0;
    long labelPeak = 0;
    auto timed = [](const std::vector<std::string>& command, const fs::path& folder, long& peak) {
        const ChildRun run = runChecked(command, folder);
        peak = std::max(peak, run.peakKiB);
        return run.seconds;
    };
    timed({setup}, drives / "D", setupPeak);  // loads the libraries into the cache
    timed({bare}, drives / "D", barePeak);
    const Pair pair = interleave(
        runs, [&] { return timed({setup}, drives / "D", setupPeak); },
        [&] { return timed({bare}, drives / "D", barePeak); });
    const Pair withText = interleave(
        runs, [&] { return timed({setup}, drives / "D", setupPeak); },
        [&] {
            return timed({bare, "--label"}, drives / "D", labelPeak);
        });
    char note[96];
    std::snprintf(note, sizeof note, "%s; peak %.1f MB (bare %.1f MB)", x11 ? "X server" : "offscreen",
                  setupPeak / 1024.0, barePeak / 1024.0);
    char labelNote[96];
    std::snprintf(labelNote, sizeof labelNote, "dialog with one line of text; peak %.1f MB", labelPeak / 1024.0);
    printHeader();
    printFigure("start-up to the painted setup window", median(pair.program), median(pair.floor), note);
    printFigure("start-up, floor with one line of text", median(withText.program), median(withText.floor), labelNote);
    return 0;
}
