// The unpack of a 30-entry package (the catalogue, then 29 entries of 3,000,000 bytes) through
// UnpackPackage with the setup window shown, on Qt's offscreen platform, against its floor:
// tar -x of the same files plus the 10 ms pause each entry costs.
//   unpack_bench [--runs N]     (default 5 runs)

#include "bench/benchsupport.h"
#include "formats/packageformat.h"
#include "global/global.h"
#include "installer/setupunit.h"
#include "installer/unpacker.h"
#include "platform/platform.h"
#include "resources/fonts.h"
#include "resources/resources.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::bench;

namespace {

constexpr int Entries = 30;
constexpr std::size_t EntryBytes = 3000000;
constexpr double PausePerEntry = 0.010;

const char* const ProgramFolders[] = {"VOVOVAV", "VOVOVAV/KASSE", "VOVOVAV/TDB", "VOVOVAV/BILDER", "VOVOVAV/SPOOL"};

// The folder tree as the installation run leaves it before it unpacks.
void freshProgramFolder(const fs::path& root)
{
    std::error_code ec;
    fs::remove_all(root / "VOVOVAV", ec);
    for (const char* folder : ProgramFolders)
        fs::create_directories(root / folder);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontSubstitutions();
    initTalvoResources();
    const int runs = runsFromArgs(argc, argv, 5);

    ScratchFolder scratch("unpack");
    const fs::path drives = scratch.path() / "drives";
    const fs::path c = drives / "C";
    const fs::path d = drives / "D";
    const fs::path staged = scratch.path() / "staged";  // the same files, for tar
    fs::create_directories(c);
    fs::create_directories(d);

    // The package and a tar file of the very same files.
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<std::string> paths;
    {
        std::ifstream catalogue(TALVO_DEMO_CATALOGUE, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(catalogue), std::istreambuf_iterator<char>());
        paths.emplace_back("\\VOVOVAV\\TDB\\text.txt");
        writeFile(staged / "VOVOVAV" / "TDB" / "text.txt", contents.back());
    }
    for (int i = 1; i < Entries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "TEIL%02d.BIN", i);
        contents.push_back(patternBytes(EntryBytes, static_cast<std::uint32_t>(i)));
        paths.push_back(std::string("\\VOVOVAV\\") + name);
        writeFile(staged / "VOVOVAV" / name, contents.back());
    }
    std::vector<PackageSource> sources;
    std::uintmax_t totalBytes = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        sources.push_back({paths[i], contents[i]});
        totalBytes += contents[i].size();
    }
    const PackageFiles package = buildPackage(sources);
    if (!package.ok())
        fail(package.error);
    writeFile(d / std::string(PackageDirectoryName), {package.directory.begin(), package.directory.end()});
    writeFile(d / std::string(PackageDataName), package.data);
    const fs::path tarFile = scratch.path() / "package.tar";
    runChecked({"tar", "-cf", tarFile.string(), "-C", staged.string(), "VOVOVAV"});
    contents.clear();

    ::setenv("TALVO_DRIVES", drives.c_str(), 1);
    std::string error;
    if (!platform::loadDriveMap(&error))
        fail(error);

    // The setup window, as the installation run shows it while it unpacks.
    if (platform::setCurrentDir("D:\\") != 0)
        fail("drive D is not usable");
    Tsetupfrm form;
    setupfrm = &form;
    form.show();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();

    const fs::path tarTarget = scratch.path() / "tar-target";
    auto unpack = [&] {
        freshProgramFolder(c);
        if (platform::setCurrentDir("C:\\") != 0)
            fail("drive C is not usable");
        SourceFolder = "D:\\";
        const double start = now();
        UnpackPackage();
        const double seconds = now() - start;
        if (!OperationOk)
            fail("the unpack did not complete");
        return seconds;
    };
    // The floor, and apart from it the time to flush the extracted files to the disk.
    std::vector<std::string> syncFiles{"sync", "-d"};
    for (const std::string& path : paths) {
        std::string relative = path.substr(1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        syncFiles.push_back((tarTarget / relative).string());
    }
    std::vector<double> flushes;
    auto floor = [&] {
        freshProgramFolder(tarTarget);
        const double extract = runChecked({"tar", "-xf", tarFile.string(), "-C", tarTarget.string()}).seconds;
        flushes.push_back(extract + runChecked(syncFiles).seconds);
        return extract + Entries * PausePerEntry;
    };
    unpack();  // warms the caches
    if (fs::file_size(c / "VOVOVAV" / "TEIL29.BIN") != EntryBytes)
        fail("the last entry has the wrong size after the unpack");
    const Pair pair = interleave(runs, unpack, floor);
    printHeader();
    printFigure("unpack of " + std::to_string(Entries) + " entries, " + std::to_string(totalBytes / 1000000) + " MB",
                median(pair.program), median(pair.floor),
                "floor: tar -x + 30 x 10 ms; tar -x + sync " + std::to_string(median(flushes)).substr(0, 5) + " s");
    setupfrm = nullptr;
    return 0;
}
