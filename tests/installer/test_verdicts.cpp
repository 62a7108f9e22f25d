// The installer and the media tool judge every backup set and package alike: each input, the fuzz
// corpora's and the hand-made edge cases, goes to the restore engine or the unpacker and to
// `talvo-medium ... list` and `... extract`, and the verdicts must agree.
#include "formats/backupformat.h"
#include "formats/packageformat.h"
#include "global/global.h"
#include "installer/setupunit.h"
#include "installer/unpacker.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "restore/restoreengine.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace talvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Input {
    std::string name;
    Bytes directory;
    Bytes data;
    int taken = -1;  // hand-made cases: the verdict they are made for (1 taken, 0 refused)
};

// The fuzz inputs: a directory record followed by the other file.
std::vector<Input> corpus(const std::string& kind, std::size_t directorySize)
{
    std::vector<Input> inputs;
    for (const auto& entry : fs::directory_iterator(fs::path(TALVO_FUZZ_CORPUS) / kind)) {
        const Bytes bytes = test::readBytes(entry.path());
        const auto cut = static_cast<std::ptrdiff_t>(std::min(bytes.size(), directorySize));
        inputs.push_back({"corpus " + entry.path().filename().string(), Bytes(bytes.begin(), bytes.begin() + cut),
                          Bytes(bytes.begin() + cut, bytes.end())});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

// The media tool's exit status; its output is not looked at here.
int tool(std::vector<std::string> args)
{
    args.insert(args.begin(), TALVO_MEDIUM_TOOL);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TALVO_MEDIUM_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Backup sets ------------------------------------------------------------------------------

Bytes masterRecord(const std::string& version)
{
    Bytes record(MasterRecordSize, 0);
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    std::copy(version.begin(), version.end(), record.begin() + MasterField::DataVersion + 1);
    record.back() = 1;
    return record;
}

Input builtSet(const std::string& name, const std::vector<BackupSource>& sources, int taken)
{
    const BackupSetFiles set = buildBackupSet(sources);
    EXPECT_TRUE(set.ok()) << name << ": " << set.error;
    return {name, Bytes(set.directory.begin(), set.directory.end()), set.volume, taken};
}

// Sets made by the layout rule, and the damage the format leaves open.
std::vector<Input> handMadeSets()
{
    static const Bytes master = masterRecord("4.3");
    static const Bytes old = masterRecord("3.9");
    static const Bytes cash(81 * 60, 5);
    static const Bytes big = [] {
        Bytes b(4091, 0);
        b.back() = 9;
        return b;
    }();
    const std::vector<BackupSource> files = {
        {"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash},
        {"\\VOVOVAV\\KASSE\\KASSEDAT.IX1", 345, 1, {}},   {"\\VOVOVAV\\KASSE\\PP.DAT", 1198, 0, {}},
        {"\\VOVOVAV\\KASSE\\ERRTEXT.DAT", 266, 0, {}},
    };
    const Input whole = builtSet("whole", files, 1);
    // The volume: STAMM.DAT's block, then KASSEDAT.DAT's two; the records of the last are stored
    // whole (81 bytes, none zero) after its count.
    const std::size_t lastStart = 2 * BackupBlockSize;
    const std::size_t lastUsed = 2 + std::size_t{backupBlockRecordCount(std::span(whole.data).subspan(lastStart))} * 83;
    const auto cutTo = [&](const std::string& name, std::size_t size, int taken) {
        Input c = whole;
        c.name = name;
        c.data.resize(size);
        c.taken = taken;
        return c;
    };
    // ERRTEXT.DAT (entry 5) given a record size and blocks appended to the volume.
    const auto lastEntry = [&](const std::string& name, std::uint16_t recordSize, const Bytes& block,
                               std::uint16_t blocks = 1) {
        Input c = whole;
        c.name = name;
        c.taken = 0;
        const std::size_t entry = 8 + 4 * 48;
        c.directory[entry + 44] = static_cast<std::uint8_t>(recordSize & 0xFF);
        c.directory[entry + 45] = static_cast<std::uint8_t>(recordSize >> 8);
        c.directory[entry + 46] = static_cast<std::uint8_t>(blocks);
        for (std::uint16_t b = 0; b < blocks; ++b)
            c.data.insert(c.data.end(), block.begin(), block.end());
        return c;
    };
    // 1000 records stored with no bytes at all: 2 + 1000 × 2 bytes of the block.
    Bytes emptyRecords(BackupBlockSize, 0);
    emptyRecords[0] = 1000 >> 8;
    emptyRecords[1] = 1000 & 0xFF;
    Bytes trailing = whole.data;
    trailing.push_back(0);

    std::vector<Input> sets = {
        whole,
        cutTo("cut right after the last record of its last block", lastStart + lastUsed, 1),
        cutTo("cut inside the last record", lastStart + lastUsed - 1, 0),
        cutTo("cut inside the record count of its last block", lastStart + 1, 0),
        cutTo("without its last block", lastStart, 0),
        {"bytes after the last block", whole.directory, trailing, 0},
        lastEntry("record size 64512, one block of 1000 empty records", 64512, emptyRecords),
        lastEntry("record size 4092", 4092, emptyRecords),
        lastEntry("record size 0", 0, emptyRecords),
        lastEntry("a block with record count 0", 266, Bytes(BackupBlockSize, 0)),
        builtSet("record size 4091, one record filling its block",
                 {files[0], {"\\VOVOVAV\\KASSE\\GROSS.DAT", 4091, 0, big}}, 1),
        builtSet("a master record of version 3.9", {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, old}}, 0),
        builtSet("no master file", {files[1]}, 0),
        builtSet("a file outside the data folder", {files[0], {"\\VOVOVAV\\KASSE\\SUB\\X.DAT", 81, 0, cash}}, 0),
        builtSet("two names for one file", {files[0], files[1], {"\\VOVOVAV\\KASSE\\kassedat.dat", 81, 0, cash}}, 0),
    };
    return sets;
}

TEST(Verdicts, TheRestoreAndTheMediaToolTakeTheSameSets)
{
    std::vector<Input> inputs = corpus("backup", BackupDirectorySize);
    for (Input& made : handMadeSets())
        inputs.push_back(std::move(made));
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        test::TempDrives drives;
        fs::create_directories(drives.root('C') / "VOVOVAV/KASSE");
        drives.writeFile('C', "WSICH-TALVOD/KAS00000.W01", input.directory);
        drives.writeFile('C', "WSICH-TALVOD/KAS00000.001", input.data);
        const RestoreOutcome restored =
            restoreBackupSet(input.directory, "KAS00000.W01", "C:\\WSICH-TALVOD\\KAS00000.001");
        EXPECT_TRUE(restored.ok() || restored.result == RestoreResult::Damaged) << restored.cause;
        const bool installer = restored.ok();
        if (input.taken >= 0) {
            EXPECT_EQ(installer, input.taken == 1) << restored.cause;
        }

        const fs::path folder = drives.root('C') / "WSICH-TALVOD";
        const fs::path out = drives.addDrive('F') / "out";
        EXPECT_EQ(tool({"backup", "list", folder}) == 0, installer) << restored.cause;
        EXPECT_EQ(tool({"backup", "extract", folder, "0", out}) == 0, installer) << restored.cause;
        EXPECT_EQ(fs::exists(out), installer);
    }
}

// ---- Packages ---------------------------------------------------------------------------------

Bytes standardCatalogueBytes()
{
    Bytes bytes;
    for (const auto& r : test::standardCatalogue()) {
        const auto one = encodeCatalogueRecord(r);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

Input builtPackage(const std::string& name, const std::vector<PackageSource>& sources, int taken)
{
    const PackageFiles files = buildPackage(sources);
    EXPECT_TRUE(files.ok()) << name << ": " << files.error;
    return {name, Bytes(files.directory.begin(), files.directory.end()), files.data, taken};
}

std::vector<Input> handMadePackages()
{
    static const Bytes catalogue = standardCatalogueBytes();
    static const Bytes program(20000, 'p');
    static const Bytes small = {'s'};
    const PackageSource first = {"\\VOVOVAV\\TDB\\text.txt", catalogue};
    const Input whole = builtPackage("whole", {first, {"\\VOVOVAV\\PROG.TXT", program}}, 1);
    Input trailing = whole;
    trailing.name = "a byte after the last block";
    trailing.data.push_back(0);
    trailing.taken = 0;
    Input cut = whole;
    cut.name = "data cut inside the last block";
    cut.data.pop_back();
    cut.taken = 0;
    Input tooLong = builtPackage("a block length of 16385", {first, {"\\VOVOVAV\\X.TXT", small}}, 0);
    // The last block's header: its length becomes 16385, and 16384 more bytes follow.
    tooLong.data[tooLong.data.size() - 3] = 0x01;
    tooLong.data[tooLong.data.size() - 2] = 0x40;
    tooLong.data.resize(tooLong.data.size() + 16384, 0);
    return {
        whole,
        trailing,
        cut,
        tooLong,
        builtPackage("no entry at all", {}, 1),
        builtPackage("two names for one file", {first, {"\\VOVOVAV\\A.TXT", small}, {"\\vovovav\\a.txt", small}}, 0),
        builtPackage("a file where another entry needs a folder",
                     {first, {"\\VOVOVAV\\A", small}, {"\\VOVOVAV\\A\\B", small}}, 0),
        builtPackage("a name ending in the temporary suffix", {first, {"\\VOVOVAV\\A.TXT.NEU~", small}}, 0),
        builtPackage("a catalogue that does not load", {{"\\VOVOVAV\\TDB\\text.txt", small}}, 0),
    };
}

TEST(Verdicts, TheUnpackerAndTheMediaToolTakeTheSamePackages)
{
    std::vector<Input> inputs = corpus("package", PackageDirectorySize);
    for (Input& made : handMadePackages())
        inputs.push_back(std::move(made));
    const std::string damaged = cp("Probleme bei der Installation;Fehler :4/");
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        test::TempDrives drives;
        drives.addDrive('D');
        ASSERT_EQ(platform::setCurrentDir("C:\\"), 0);
        for (const char* folder : {"\\VOVOVAV", "\\VOVOVAV\\TDB"})
            platform::createDir(folder);
        drives.writeFile('D', "medium/t_alvoD.000", input.directory);
        drives.writeFile('D', "medium/t_alvoD.dat", input.data);
        SourceFolder = cp("D:\\medium\\");
        test::ModalScript user;
        Tsetupfrm form;
        setupfrm = &form;
        platform::runExitProcs();
        UnpackPackage();
        setupfrm = nullptr;
        platform::runExitProcs();
        const bool installer = std::none_of(user.shown().begin(), user.shown().end(), [&](const test::Shown& s) {
            return toCp1252(s.text).rfind(damaged, 0) == 0;
        });
        if (input.taken >= 0) {
            EXPECT_EQ(installer, input.taken == 1);
        }

        const fs::path medium = drives.root('D') / "medium";
        const fs::path out = drives.addDrive('F') / "out";
        EXPECT_EQ(tool({"package", "list", medium}) == 0, installer);
        EXPECT_EQ(tool({"package", "extract", medium, out}) == 0, installer);
    }
}

}  // namespace
}  // namespace talvo
