// The media tool against tar and cp moving the same bytes: `package extract`, `backup create` and
// `backup extract`, each for a small and a large input, with the peak memory of every process
// (getrusage of the child). The tool's memory must stay flat as its input grows.
//   tool_bench [--runs N]     (default 5 runs)

#include "bench/benchsupport.h"
#include "formats/packageformat.h"
#include "global/global.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::bench;

namespace {

struct Measured {
    double seconds;
    long peakKiB;
};

// Median seconds and the largest peak over the runs.
struct Figure {
    double seconds = 0;
    long peakKiB = 0;
};

// Lets interleave alternate the two commands, so both medians come from the same stretch of time.
// The peaks are gathered by reference across the runs, and a command that fails ends the bench in
// runChecked.
std::pair<Figure, Figure> measurePair(int runs, const std::vector<std::string>& program,
                                      const std::vector<std::string>& floor, const fs::path& programTarget,
                                      const fs::path& floorTarget)
{
    long programPeak = 0;
    long floorPeak = 0;
    auto timed = [](const std::vector<std::string>& argv, const fs::path& target, long& peak) {
        // Each run starts on an empty target, and the emptying is not counted: the clock runs only
        // inside runChecked.
        emptyFolder(target);
        const ChildRun run = runChecked(argv);
        peak = std::max(peak, run.peakKiB);
        return run.seconds;
    };
    const Pair pair = interleave(
        runs, [&] { return timed(program, programTarget, programPeak); },
        [&] { return timed(floor, floorTarget, floorPeak); });
    return {{median(pair.program), programPeak}, {median(pair.floor), floorPeak}};
}

std::string memoryNote(const Figure& program, const Figure& floor, const char* floorName)
{
    // 20480 KiB prints as 20.0 MB. Text beyond 95 characters is cut off.
    char note[96];
    std::snprintf(note, sizeof note, "peak %.1f MB (%s %.1f MB)", program.peakKiB / 1024.0, floorName,
                  floor.peakKiB / 1024.0);
    return note;
}

// The package of the unpack bench, scaled: the catalogue first, then 29 entries of `entryBytes`.
void makePackage(const fs::path& medium, const fs::path& staged, const fs::path& catalogue, std::size_t entryBytes)
{
    std::ifstream in(catalogue, std::ios::binary);
    // paths[i] names contents[i], so both lists must grow together. The same bytes are also
    // written below `staged`, from which main makes the tar file, so that both sides unpack equal
    // contents.
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<std::string> paths;
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    paths.emplace_back("\\VOVOVAV\\TDB\\text.txt");
    writeFile(staged / "VOVOVAV" / "TDB" / "text.txt", contents.back());
    for (int i = 1; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "TEIL%02d.BIN", i);
        // The number is the seed too, so the entries differ from one another but are the same in
        // every run of the bench.
        contents.push_back(patternBytes(entryBytes, static_cast<std::uint32_t>(i)));
        paths.push_back(std::string("\\VOVOVAV\\") + name);
        writeFile(staged / "VOVOVAV" / name, contents.back());
    }
    std::vector<PackageSource> sources;
    for (std::size_t i = 0; i < contents.size(); ++i)
        sources.push_back({paths[i], contents[i]});
    const PackageFiles package = buildPackage(sources);
    if (!package.ok())
        fail(package.error);
    writeFile(medium / std::string(PackageDirectoryName), {package.directory.begin(), package.directory.end()});
    writeFile(medium / std::string(PackageDataName), package.data);
}

// Data files of the cash-book program with `cashRecords` cash records and an index record for
// every tenth of them; each record has a used front and zeros behind, as real records do.
void makeDataFiles(const fs::path& folder, std::size_t cashRecords)
{
    for (const DataFileEntry& row : DataFileTable) {
        if (row.name.empty())
            continue;
        // Tables not named below get a single record. A count of 0 still writes the file, empty.
        std::size_t count = 1;
        if (row.name == "KASSEDAT.DAT")
            count = cashRecords;
        else if (row.name == "KASSEDAT.IX1")
            count = cashRecords / 10;
        else if (row.name == "PP.DAT")
            count = 200;
        else if (row.name == "ERRTEXT.DAT")
            count = 0;
        std::vector<std::uint8_t> bytes = patternBytes(count * row.recordSize, row.recordSize);
        for (std::size_t r = 0; r < count; ++r) {
            // Gives 3 to recordSize - 1 used bytes, so each record ends in at least one zero; the
            // record size must be above 3. With 81 bytes, record 0 uses 3, and record 1 uses 3 +
            // 7919 % 78 = 44 and has 37 zeros.
            const std::size_t used = 3 + (r * 7919) % (row.recordSize - 3);
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(r * row.recordSize + used),
                      bytes.begin() + static_cast<std::ptrdiff_t>((r + 1) * row.recordSize), 0);
        }
        writeFile(folder / std::string(row.name), bytes);
    }
}

// Lists the folder as it is at the time of the call, so the data files must be written before. cp
// gets no -r and so expects plain files, with the target folder last.
std::vector<std::string> copyCommand(const fs::path& from, const fs::path& to)
{
    std::vector<std::string> argv{"cp"};
    for (const auto& entry : fs::directory_iterator(from))
        argv.push_back(entry.path().string());
    argv.push_back(to.string());
    return argv;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = runsFromArgs(argc, argv, 5);
    // The tool is expected in the same folder as this bench.
    const std::string tool = (programFolder() / "talvo-medium").string();
    ScratchFolder scratch("tool");
    const fs::path out = scratch.path() / "out";
    const fs::path floorOut = scratch.path() / "floor-out";
    printHeader();

    struct Size {
        const char* name;
        std::size_t entryBytes;
        std::size_t cashRecords;
    };
    // The large input is ten times the small one in both figures, so memory that grows with the
    // input shows up between the two rounds.
    const Size sizes[] = {{"small", 300000, 100000}, {"large", 3000000, 1000000}};
    for (const Size& size : sizes) {
        const fs::path base = scratch.path() / size.name;
        const fs::path medium = base / "medium";
        const fs::path staged = base / "staged";
        makePackage(medium, staged, TALVO_DEMO_CATALOGUE, size.entryBytes);
        const fs::path tarFile = base / "package.tar";
        // Packed once, outside the timing. -C makes the names in the archive start at VOVOVAV
        // rather than at the scratch folder.
        runChecked({"tar", "-cf", tarFile.string(), "-C", staged.string(), "VOVOVAV"});
        const auto packageBytes = fs::file_size(medium / std::string(PackageDataName));

        const auto [extract, tarX] =
            measurePair(runs, {tool, "package", "extract", medium.string(), out.string()},
                        {"tar", "-xf", tarFile.string(), "-C", floorOut.string()}, out, floorOut);
        // Whole decimal megabytes, rounded down: 8,950,000 bytes print as 8 MB.
        printFigure(std::string("talvo-medium package extract, ") + std::to_string(packageBytes / 1000000) + " MB",
                    extract.seconds, tarX.seconds, memoryNote(extract, tarX, "tar"));

        const fs::path data = base / "data";
        // Must come before the measurement, as copyCommand reads this folder when its argument is
        // built.
        makeDataFiles(data, size.cashRecords);
        const auto [create, cpIn] = measurePair(runs, {tool, "backup", "create", data.string(), "1", out.string()},
                                                copyCommand(data, floorOut), out, floorOut);
        printFigure("talvo-medium backup create, " + std::to_string(size.cashRecords) + " records", create.seconds,
                    cpIn.seconds, memoryNote(create, cpIn, "cp"));

        // The set to extract needs a folder of its own: measurePair empties `out` before every run
        // and would delete its own input there.
        const fs::path set = base / "set";
        emptyFolder(set);
        runChecked({tool, "backup", "create", data.string(), "1", set.string()});
        // The floor copies the plain data files from which the set was made, not the set itself.
        const auto [decode, cpOut] = measurePair(runs, {tool, "backup", "extract", set.string(), "1", out.string()},
                                                 copyCommand(data, floorOut), out, floorOut);
        printFigure("talvo-medium backup extract, " + std::to_string(size.cashRecords) + " records", decode.seconds,
                    cpOut.seconds, memoryNote(decode, cpOut, "cp"));
        std::error_code ec;
        // Frees the disk before the next size is built. An error is ignored here, as the scratch
        // folder removes what is left at the end.
        fs::remove_all(base, ec);
    }
    return 0;
}
