// Runs the talvo-medium program as a user would: every test in its own temporary folder.

#include "formats/packageformat.h"
#include "formats/backupformat.h"
#include "formats/catalogueformat.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Starts the built command line tool as a child process and judges it by exit status, captured
// output and the files it leaves. A test writes its input below a private folder, calls run() once
// or more, then reads the results back as bytes or through the format parsers. Success tests go
// round a full circle, such as build, dump and build again, and compare bytes. Refusal tests
// damage one detail per case and expect status 2, a message that names the place, and no output.
// Status 1 is kept for a readable catalogue that lacks required numbers.
extern char** environ;

namespace talvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What one run of the tool gave. The status stays -1 when the tool could not be started or did not
// exit by itself, for example when a signal ended it, so it cannot be mistaken for the exit codes
// 0, 1 and 2.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string without an error, so a test for emptiness
// does not prove that the file exists. Binary mode keeps bytes as they are.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes readBytes(const fs::path& path)
{
    const std::string s = readText(path);
    return Bytes(s.begin(), s.end());
}

void writeBytes(const fs::path& path, const Bytes& bytes)
{
    // Makes the folders on the way, so tests can name a path such as "in/files/small.txt" without
    // preparing it. An existing file is replaced, which the case loops use to write their next
    // input to the same name.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const fs::path& path, const std::string& text)
{
    writeBytes(path, Bytes(text.begin(), text.end()));
}

// Every file below `root`, relative path -> contents.
std::map<std::string, Bytes> filesBelow(const fs::path& root)
{
    std::map<std::string, Bytes> files;
    // A missing root gives an empty map; the directory iterator would throw on it.
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get no entry, so a comparison of two maps covers files and their contents but
        // does not notice an extra empty folder.
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
    }
    return files;
}

// One valid source line per kind plus a text for every number the setup program needs.
std::string completeSource()
{
    // K 1 is written by hand to give kind K its text. It must not also be in
    // RequiredCatalogueNumbers, since the build refuses a number given twice.
    std::string source = "# complete\nK 1 Kasse\n";
    // The entry I 32 becomes the line "I 32 Text 32". The check test cuts lines out by this exact
    // wording, so a change here has to be made there too.
    for (const CatalogueNumber& n : RequiredCatalogueNumbers)
        source += std::string(1, n.kind) + " " + std::to_string(n.number) + " Text " + std::to_string(n.number) + "\n";
    return source;
}

// Repeatable test data with values from 1 to 251. With seed 1 it starts 2, 15, 28. Since 13 and
// 251 share no factor, the sequence repeats after 251 bytes, which does not line up with block or
// record sizes, so swapped or shifted pieces show up in a comparison.
Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + (i * 13 + seed) % 251);  // never zero
    return bytes;
}

// Gives a test its own folder and a way to run the tool in it. The folder name joins the test name
// and the process id, so test processes running side by side do not meet. SetUp clears what an
// earlier process with the same id may have left, and TearDown removes the folder again.
class MediumToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path()
            / ("talvo-medium-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    // Runs the tool with the given arguments and waits for its end. Output goes to two files
    // instead of pipes, so the child cannot block on a full pipe while the parent waits. The child
    // inherits the environment and the current folder, which is why tests pass full paths.
    ToolRun run(const std::vector<std::string>& args)
    {
        const fs::path out = m_dir / ".stdout";
        const fs::path err = m_dir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are opened in the child before the tool starts; the parent's own
        // output is untouched. O_TRUNC drops old content.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = {TALVO_MEDIUM_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv holds pointers into the strings of `all`, so that vector must be complete before
        // this loop and stay unchanged until the spawn. The loop takes references because a copy
        // would leave the pointers dangling.
        for (std::string& a : all)
            argv.push_back(a.data());
        // The argument array has to end with a null pointer.
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun result;
        const int spawned = posix_spawn(&pid, TALVO_MEDIUM_TOOL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number and leaves no child to wait for. ADD_FAILURE marks
        // the test as failed but does not leave the function, so the result is returned with
        // status -1.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << TALVO_MEDIUM_TOOL;
            return result;
        }
        int status = 0;
        // The files are read after this wait, when the child has written everything.
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(out);
        result.err = readText(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    fs::path m_dir;
};

std::string joined(const std::vector<std::string>& args)
{
    std::string s;
    for (const auto& a : args)
        s += a + " ";
    return s;
}

// ---- Command line ----------------------------------------------------------------------------

TEST_F(MediumToolTest, HelpOnEveryCommandAndSubCommand)
{
    // The last case puts --help behind an incomplete argument list: "backup extract a" alone lacks
    // two arguments, yet the help request wins over the usage error.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"},
        {"catalogue", "--help"}, {"package", "--help"}, {"backup", "--help"},
        {"catalogue", "build", "--help"}, {"catalogue", "dump", "--help"}, {"catalogue", "check", "--help"},
        {"package", "build", "--help"}, {"package", "list", "--help"}, {"package", "extract", "--help"},
        {"backup", "create", "--help"}, {"backup", "list", "--help"}, {"backup", "extract", "--help"},
        {"backup", "extract", "a", "--help"},
    };
    for (const auto& args : cases) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << joined(args);
        EXPECT_NE(r.out.find("talvo-medium"), std::string::npos) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
    }
}

TEST_F(MediumToolTest, UsageErrorsExitWithStatusTwo)
{
    // The set number 65536 is one above the largest 16-bit value. The last case shows that an
    // unreadable input file shares status 2 with a wrong command line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Usage:"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"catalogue"}, "catalogue build SOURCE OUTFILE"},
        {{"catalogue", "zap", "x"}, "unknown sub-command \"catalogue zap\""},
        {{"catalogue", "build", "only-one"}, "usage: talvo-medium catalogue build SOURCE OUTFILE"},
        {{"package", "list"}, "usage: talvo-medium package list DIR"},
        {{"backup", "extract", "a", "b"}, "usage: talvo-medium backup extract FOLDER NUMBER ROOTDIR"},
        {{"backup", "create", "d", "65536", "o"}, "set number 65536 outside 0..65535"},
        {{"backup", "create", "d", "x1", "o"}, "set number \"x1\": a number 0..65535 expected"},
        {{"catalogue", "dump", "/nonexistent/text.txt"}, "/nonexistent/text.txt: cannot open"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 2) << joined(args);
        EXPECT_NE(r.err.find(message), std::string::npos) << joined(args) << "\n" << r.err;
    }
}

// ---- Catalogue -------------------------------------------------------------------------------

TEST_F(MediumToolTest, CatalogueBuildDumpBuildGivesTheSameBytes)
{
    // Packs the tolerated source forms into one file: a byte-order mark, both line ends, blank and
    // indented comment lines, two blanks before a number, leading zeros, a line without text and a
    // text of exactly 90 characters, the longest allowed. The kinds are out of order on purpose,
    // with a second run of E at the end.
    const std::string source =
        "\xEF\xBB\xBF# byte-order mark, comments and blank lines are ignored\r\n"
        "U 2300 Ersteinrichtung: Datensicherung einlesen\r\n"
        "\n"
        "   \t\n"
        "   # indented comment\n"
        "E 9603 Ein-/Ausgabefehler an Stelle\n"
        "E 9602\n"
        "H 9420   drei Blanks davor\n"
        "H 9421\tmit\tTabs\n"
        "I  32 Die Installation von TALVO wurde erfolgreich abgeschlossen.\n"
        "I 00017 führende Nullen, € und ™ und ß\n"
        "F 9910 Möchten Sie ein anderes Laufwerk angeben?\n"
        "K 1 " + std::string(90, 'k') + "\n"
        "T 9604 Schließen\n"
        "E 9406 zuletzt, doch im E-Lauf\n";
    writeText(path("src.txt"), source);
    ASSERT_EQ(run({"catalogue", "build", path("src.txt"), path("out/text.txt")}).status, 0);
    const Bytes first = readBytes(path("out/text.txt"));

    const CatalogueParse parsed = parseCatalogue(first);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    std::string order;
    for (const auto& r : parsed.records)
        order += std::string(1, r.kind) + std::to_string(r.number) + " ";
    // The build groups records by kind in ascending order and keeps the source order within a
    // kind. E 9406 from the last line therefore joins the E run behind 9602, and I 32 stays before
    // I 17.
    EXPECT_EQ(order, "E9603 E9602 E9406 F9910 H9420 H9421 I32 I17 K1 T9604 U2300 ");
    EXPECT_EQ(parsed.records[1].text, "");
    // One blank or tab after the number is the separator, and the rest belongs to the text. Three
    // blanks in the source leave two here, and the second tab of H 9421 survives below.
    EXPECT_EQ(parsed.records[4].text, "  drei Blanks davor");
    EXPECT_EQ(parsed.records[5].text, "mit\tTabs");
    // Characters are stored as single CP1252 bytes: ü is FC, € is 80, ™ is 99 and ß is DF.
    EXPECT_EQ(parsed.records[7].text, "f\xFChrende Nullen, \x80 und \x99 und \xDF");

    const ToolRun dump = run({"catalogue", "dump", path("out/text.txt")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    writeText(path("dumped.txt"), dump.out);
    ASSERT_EQ(run({"catalogue", "build", path("dumped.txt"), path("again.txt")}).status, 0);
    // Equal bytes mean that the dump lost nothing, including the empty text of E 9602 and the
    // leading blanks of H 9420.
    EXPECT_EQ(readBytes(path("again.txt")), first);
}

TEST_F(MediumToolTest, CatalogueBuildRefusesWithFileAndLine)
{
    const std::string valid = "E 1 a\nF 1 b\nH 1 c\nI 1 d\nK 1 e\nT 1 f\nU 1 g\n";  // lines 1..7
    struct Case {
        const char* name;
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {"unknown kind", valid + "X 5 text\n", ":8: unknown kind \"X\""},
        {"lower-case kind", valid + "e 5 text\n", ":8: unknown kind \"e\""},
        {"kind word", valid + "EE 5 text\n", ":8: unknown kind \"EE\""},
        {"number too large", valid + "E 65536 text\n", ":8: number 65536 outside 0..65535"},
        {"number far too large", valid + "E 99999999999999999999 x\n", ":8: number 99999999999999999999 outside"},
        {"not a number", valid + "E 12a text\n", ":8: \"12a\" is not a number"},
        {"negative", valid + "E -1 text\n", ":8: \"-1\" is not a number"},
        {"no number", valid + "E\n", ":8: \"\" is not a number"},
        {"text of 91", valid + "T 2 " + std::string(91, 'x') + "\n", ":8: text of 91 characters, at most 90"},
        {"text of 91 umlauts", valid + "T 2 " + [] { std::string s; for (int i = 0; i < 91; ++i) s += "\xC3\xA4"; return s; }() + "\n",
         ":8: text of 91 characters"},
        {"not in CP1252", valid + "T 2 Haken \xE2\x9C\x93\n", ":8: the text holds \"\xE2\x9C\x93\", which CP1252 cannot represent"},
        {"broken UTF-8", valid + "T 2 \xC3\n", ":8: the text holds byte 195"},
        {"number twice", valid + "\nE 1 again\n", ":9: E 1 already given in line 1"},
        {"kind without text", "E 1 a\nF 1 b\nH 1 c\nI 1 d\nT 1 f\nU 1 g\n", ":6: no text of kind \"K\""},
    };
    for (const Case& c : cases) {
        writeText(path("src.txt"), c.source);
        const ToolRun r = run({"catalogue", "build", path("src.txt"), path("out.txt")});
        EXPECT_EQ(r.status, 2) << c.name;
        // The message must follow the source path directly, so the colon and line number at its
        // start are checked as well.
        EXPECT_NE(r.err.find(path("src.txt").string() + c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(path("out.txt"))) << c.name;
    }
}

TEST_F(MediumToolTest, CatalogueCheckListsMissingNumbers)
{
    writeText(path("full.txt"), completeSource());
    ASSERT_EQ(run({"catalogue", "build", path("full.txt"), path("full.cat")}).status, 0);
    const ToolRun complete = run({"catalogue", "check", path("full.cat")});
    EXPECT_EQ(complete.status, 0) << complete.err;
    EXPECT_EQ(complete.out.find("missing"), std::string::npos);

    std::string gaps = completeSource();
    // erase throws when find does not succeed, so these three numbers must be among the required
    // ones and carry the text that completeSource gives them.
    for (const std::string line : {"I 32 Text 32\n", "H 9620 Text 9620\n", "T 9929 Text 9929\n"})
        gaps.erase(gaps.find(line), line.size());
    // A neighbouring number does not stand in for the required one: H 9621 is present and H 9620
    // still counts as missing.
    gaps += "H 9621 second line only\n";
    writeText(path("gaps.txt"), gaps);
    ASSERT_EQ(run({"catalogue", "build", path("gaps.txt"), path("gaps.cat")}).status, 0);
    const ToolRun missing = run({"catalogue", "check", path("gaps.cat")});
    EXPECT_EQ(missing.status, 1);
    // The whole output is compared, so the gaps come in order of kind and nothing else may be
    // printed beside them.
    EXPECT_EQ(missing.out, "missing: H 9620\nmissing: I 32\nmissing: T 9929\n");
}

TEST_F(MediumToolTest, DamagedCatalogueFilesAreRefused)
{
    writeText(path("src.txt"), completeSource());
    ASSERT_EQ(run({"catalogue", "build", path("src.txt"), path("text.txt")}).status, 0);
    Bytes bytes = readBytes(path("text.txt"));
    // The first case loses one byte, so the size is no multiple of 94. In the second, offset 3 is
    // the length byte of record 0; up to 90 text bytes follow it, and 4 + 90 gives the 94. The
    // third cuts off the last record. U sorts last and has a single record in this source, so its
    // run disappears.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes(bytes.begin(), bytes.end() - 1), "not a multiple of the record size 94"},
        {[&] { Bytes b = bytes; b[3] = 200; return b; }(), "record 0: length byte 200 exceeds 90"},
        {Bytes(bytes.begin(), bytes.end() - CatalogueRecordSize), "the runs \"U\" are missing"},
    };
    for (const auto& [damaged, message] : cases) {
        writeBytes(path("bad.txt"), damaged);
        for (const char* command : {"dump", "check"}) {
            const ToolRun r = run({"catalogue", command, path("bad.txt")});
            EXPECT_EQ(r.status, 2) << command << " " << message;
            EXPECT_NE(r.err.find(path("bad.txt").string() + ": " ), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
    }
}

// ---- Package ---------------------------------------------------------------------------------

class MediumPackageTest : public MediumToolTest {
protected:
    // A manifest with the catalogue first and files of 0, 300 and 40000 bytes.
    void writeSources()
    {
        // The package build checks the catalogue it packs, so a real one has to be built first.
        // ASSERT_EQ returns from the function it stands in, which requires this helper to be void.
        writeText(path("in/cat.src"), completeSource());
        ASSERT_EQ(run({"catalogue", "build", path("in/cat.src"), path("in/text.txt")}).status, 0);
        writeBytes(path("in/files/empty.txt"), {});
        writeBytes(path("in/files/small.txt"), pattern(300, 1));
        // The listing expects three blocks for this file, because two blocks of at most 16384
        // bytes hold 32768 of the 40000.
        writeBytes(path("in/files/big.bin"), pattern(40000, 2));
        // The literal is split before "e.txt" because e is a hex digit and would otherwise be read
        // as part of the escape \x9F.
        writeText(path("in/Gr\xC3\xB6\xC3\x9F" "e.txt"), "umlaut name\n");
    }
    std::string manifestLines() const
    {
        // Sources are named relative to the manifest's own folder. The lines also cover a comment,
        // a blank line, a CRLF end, a target with forward slashes and targets with umlauts. That
        // leaves five entries.
        return "# demo\n"
               "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n"
               "\n"
               "\\VOVOVAV\\LEER.TXT\tfiles/empty.txt\n"
               "\\VOVOVAV\\TDB\\klein.txt\tfiles/small.txt\r\n"
               "\\VOVOVAV\\BILDER\\gro\xC3\x9F.bin\tfiles/big.bin\n"
               "/VOVOVAV/Gr\xC3\xB6\xC3\x9F" "e.txt\tGr\xC3\xB6\xC3\x9F" "e.txt\n";
    }
};

TEST_F(MediumPackageTest, BuildListAndExtractGiveBackTheFiles)
{
    writeSources();
    writeText(path("in/package.txt"), manifestLines());
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("medium")}).status, 0);
    const Bytes directory = readBytes(path("medium/t_alvoD.000"));
    const Bytes data = readBytes(path("medium/t_alvoD.dat"));
    EXPECT_EQ(directory.size(), PackageDirectorySize);

    // A second build from the same manifest must give identical files, so nothing such as a time
    // or a folder name may enter the package.
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("again")}).status, 0);
    EXPECT_EQ(readBytes(path("again/t_alvoD.000")), directory);
    EXPECT_EQ(readBytes(path("again/t_alvoD.dat")), data);

    const ToolRun list = run({"package", "list", path("medium")});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("5 entries"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("    3 blocks       40000 bytes  \\VOVOVAV\\BILDER\\gro\xC3\x9F.bin"), std::string::npos) << list.out;
    // An empty file has an entry but no data block, and the extraction must still create it.
    EXPECT_NE(list.out.find("    0 blocks           0 bytes  \\VOVOVAV\\LEER.TXT"), std::string::npos) << list.out;

    const ToolRun extract = run({"package", "extract", path("medium"), path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::map<std::string, Bytes> expected = {
        {"VOVOVAV/TDB/text.txt", readBytes(path("in/text.txt"))},
        {"VOVOVAV/LEER.TXT", {}},
        {"VOVOVAV/TDB/klein.txt", pattern(300, 1)},
        {"VOVOVAV/BILDER/gro\xC3\x9F.bin", pattern(40000, 2)},
        {"VOVOVAV/Gr\xC3\xB6\xC3\x9F" "e.txt", readBytes(path("in/Gr\xC3\xB6\xC3\x9F" "e.txt"))},
    };
    // Comparing the whole tree also catches files that should not be there. Target paths have
    // become folders, and CP1252 names are UTF-8 again.
    EXPECT_EQ(filesBelow(path("root")), expected);
}

TEST_F(MediumPackageTest, BuildRefusesBadManifests)
{
    writeSources();
    std::string many = "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n";
    for (int i = 2; i <= 31; ++i)
        many += "\\VOVOVAV\\F" + std::to_string(i) + "\tfiles/empty.txt\n";
    // These 15 bytes are no multiple of the record size 94, which the "damaged catalogue" case
    // expects to be told.
    writeText(path("in/broken.cat"), "not a catalogue");
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;
    };
    const std::string cat = "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n";
    // The backslash and 60 letters make the path of 61. Target paths are compared without regard
    // to case: \vovovav\a repeats \VOVOVAV\A, and \vovovav\tdb\TEXT.TXT counts as the catalogue.
    // The last message starts without a colon, since a missing source is reported by its own path
    // and not by a manifest line.
    const Case cases[] = {
        {"31 entries", many, ":31: 31 entries, a package holds at most 30"},
        {"path of 61", cat + "\\" + std::string(60, 'p') + "\tfiles/empty.txt\n", ":2: target path of 61 characters, at most 60"},
        {"drive letter", cat + "C:\\VOVOVAV\\x\tfiles/empty.txt\n", ":2: unsafe target path: drive letter"},
        {"climbing", cat + "\\VOVOVAV\\..\\..\\x\tfiles/empty.txt\n", ":2: unsafe target path: \"..\""},
        {"not in CP1252", cat + "\\VOVOVAV\\\xE2\x9C\x93\tfiles/empty.txt\n", ":2: the target path holds a character"},
        {"no tab", cat + "\\VOVOVAV\\x files/empty.txt\n", ":2: expected TARGET-PATH, a tab, SOURCE-FILE"},
        {"twice", cat + "\\VOVOVAV\\A\tfiles/empty.txt\n\\vovovav\\a\tfiles/empty.txt\n", ":3: target path given already in line 2"},
        {"catalogue not first", "\\VOVOVAV\\A\tfiles/empty.txt\n" + cat, ":1: the first entry must be the catalogue"},
        {"no entries", "# nothing\n", ":1: no entries"},
        {"damaged catalogue", "\\vovovav\\tdb\\TEXT.TXT\tbroken.cat\n", ":1: " + path("in/broken.cat").string() + ": size 15 bytes"},
        {"missing source", cat + "\\VOVOVAV\\A\tfiles/none.txt\n", "files/none.txt: cannot open"},
    };
    for (const Case& c : cases) {
        writeText(path("in/package.txt"), c.manifest);
        const ToolRun r = run({"package", "build", path("in/package.txt"), path("out")});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        if (c.message.front() == ':') {
            // The first three characters, such as ":2:" or ":31", tie the error to the manifest
            // line. rfind with position 0 matches at the very start of stderr, so no other output
            // may come before it.
            EXPECT_EQ(r.err.rfind(path("in/package.txt").string() + c.message.substr(0, 3), 0), 0u) << c.name << "\n" << r.err;
        }
        // Not even the output folder may exist, so a manifest has to be checked completely before
        // anything is created.
        EXPECT_FALSE(fs::exists(path("out"))) << c.name;
    }
}

TEST_F(MediumPackageTest, DamagedPackagesAreRefusedBeforeAnythingIsWritten)
{
    writeSources();
    writeText(path("in/package.txt"), manifestLines());
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("good")}).status, 0);
    const Bytes directory = readBytes(path("good/t_alvoD.000"));
    const Bytes data = readBytes(path("good/t_alvoD.dat"));

    // A directory whose last entry climbs out of the drive, over otherwise valid data.
    PackageDirectoryParse parsed = parsePackageDirectory(directory);
    ASSERT_TRUE(parsed.ok());
    parsed.directory.entries.back().path = "\\..\\..\\escape.txt";
    PackageDirectoryBytes climbing{};
    // An empty string means success. The serializer accepts the climbing path, so the refusal
    // tested below has to come from the reading side.
    ASSERT_EQ(serializePackageDirectory(parsed.directory, climbing), "");

    struct Case {
        const char* name;
        Bytes directory;
        Bytes data;
        std::string message;
    };
    // The bytes 01 40 at the start of the data are the first block's length, low byte first:
    // 0x4001 is 16385, one too many. In the directory, byte 0 is the entry count and byte 1 the
    // path length of entry 1, so 31 and 61 are each one above their limit. Entries are counted
    // from 1 in messages, which makes the climbing last one entry 5.
    const Case cases[] = {
        {"data ends early", directory, Bytes(data.begin(), data.end() - 1), "t_alvoD.dat: the data ends at byte"},
        {"trailing data", directory, [&] { Bytes d = data; d.push_back(0); return d; }(), "1 bytes follow the last block"},
        {"block length over 16384", directory, [&] { Bytes d = data; d[0] = 0x01; d[1] = 0x40; return d; }(),
         "block length 16385 exceeds 16384"},
        {"count over 30", [&] { Bytes d = directory; d[0] = 31; return d; }(), data, "t_alvoD.000: entry count 31 exceeds 30"},
        {"path length over 60", [&] { Bytes d = directory; d[1] = 61; return d; }(), data, "entry 1: path length 61 exceeds 60"},
        {"short directory", Bytes(directory.begin(), directory.end() - 1), data, "directory of 1890 bytes, 1891 expected"},
        {"climbing path", Bytes(climbing.begin(), climbing.end()), data, "entry 5 (\\..\\..\\escape.txt): unsafe target path"},
    };
    for (const Case& c : cases) {
        // Both files are written anew for each case, so damage from the case before does not
        // remain.
        writeBytes(path("bad/t_alvoD.000"), c.directory);
        writeBytes(path("bad/t_alvoD.dat"), c.data);
        for (const char* command : {"list", "extract"}) {
            std::vector<std::string> args = {"package", command, path("bad")};
            // Extract needs a target besides the package folder. It lies two levels deep, so that
            // "\..\..\escape.txt" taken literally from root/drive would land in the test folder,
            // where the check after the loop looks for it.
            if (std::string(command) == "extract")
                args.push_back(path("root/drive"));
            const ToolRun r = run(args);
            EXPECT_EQ(r.status, 2) << c.name << " " << command;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
            EXPECT_NE(r.err.find(path("bad").string()), std::string::npos) << c.name << "\n" << r.err;
        }
        EXPECT_FALSE(fs::exists(path("root"))) << c.name;
        EXPECT_FALSE(fs::exists(path("escape.txt"))) << c.name;
    }
}

// ---- Backup sets -----------------------------------------------------------------------------

class MediumBackupTest : public MediumToolTest {
protected:
    // The five data files, names in mixed case; first records with bytes beyond the 14 kept.
    std::map<std::string, Bytes> writeData(const fs::path& folder)
    {
        // Bytes 79 to 82 and the last byte are set in an otherwise zero master file. They lie
        // beyond the first 14 bytes, and the extraction must still return this file in full.
        Bytes master(2243, 0);
        master[79] = 3;
        master[80] = '4';
        master[81] = '.';
        master[82] = '3';
        master[2242] = 7;
        // 120 records of 81 bytes and 2 index records of 345 bytes, without a zero byte, so that
        // the part cleared in the first record can be told from kept data.
        Bytes bookings = pattern(81 * 120, 3);
        Bytes index = pattern(345 * 2, 4);
        std::map<std::string, Bytes> files = {
            {"stamm.dat", master}, {"KasseDat.dat", bookings}, {"KASSEDAT.IX1", index},
            {"PP.DAT", Bytes(1198 * 3, 0)}, {"ERRTEXT.DAT", {}},
        };
        // The names are written in mixed case; create has to find them regardless, and extract
        // gives them back in capitals.
        for (const auto& [name, bytes] : files)
            writeBytes(folder / name, bytes);
        return files;
    }
};

TEST_F(MediumBackupTest, CreateListAndExtractGiveBackTheData)
{
    const std::map<std::string, Bytes> files = writeData(path("data"));
    ASSERT_EQ(run({"backup", "create", path("data"), "42", path("sets")}).status, 0);
    EXPECT_EQ(readBytes(path("sets/KAS00042.W01")).size(), BackupDirectorySize);
    EXPECT_EQ(readBytes(path("sets/KAS00042.001")).size() % BackupBlockSize, 0u);
    ASSERT_EQ(run({"backup", "create", path("data"), "0", path("sets")}).status, 0);
    // The set number is part of the file name but must not enter the volume, so sets 0 and 42 of
    // the same data have equal volumes.
    EXPECT_EQ(readBytes(path("sets/KAS00000.001")), readBytes(path("sets/KAS00042.001")));  // deterministic

    const ToolRun list = run({"backup", "list", path("sets")});
    ASSERT_EQ(list.status, 0) << list.err;
    // Set 0 was created after set 42 and is still listed first.
    EXPECT_LT(list.out.find("KAS00000 (set 0): 5 files"), list.out.find("KAS00042 (set 42): 5 files"));
    EXPECT_NE(list.out.find("record size    81      3 blocks       120 records  \\VOVOVAV\\KASSE\\KASSEDAT.DAT"),
              std::string::npos) << list.out;
    EXPECT_NE(list.out.find("record size   266      0 blocks         0 records  \\VOVOVAV\\KASSE\\ERRTEXT.DAT"),
              std::string::npos) << list.out;

    const ToolRun extract = run({"backup", "extract", path("sets"), "42", path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    // What a backup returns for the bookings and the index: of the first record the leading 14
    // bytes survive and the rest is zero, while later records are complete. For 81-byte records,
    // bytes 14 to 80 are cleared. The data must hold at least one full record.
    auto abridged = [](Bytes b, std::size_t recordSize) {
        std::fill(b.begin() + 14, b.begin() + static_cast<std::ptrdiff_t>(recordSize), 0);
        return b;
    };
    const std::map<std::string, Bytes> expected = {
        {"VOVOVAV/KASSE/STAMM.DAT", files.at("stamm.dat")},
        {"VOVOVAV/KASSE/KASSEDAT.DAT", abridged(files.at("KasseDat.dat"), 81)},
        {"VOVOVAV/KASSE/KASSEDAT.IX1", abridged(files.at("KASSEDAT.IX1"), 345)},
        {"VOVOVAV/KASSE/PP.DAT", files.at("PP.DAT")},
        {"VOVOVAV/KASSE/ERRTEXT.DAT", {}},
    };
    EXPECT_EQ(filesBelow(path("root")), expected);
}

TEST_F(MediumBackupTest, CreateRefusesMissingAndMisfitDataFiles)
{
    writeData(path("data"));
    fs::remove(path("data/PP.DAT"));
    ToolRun r = run({"backup", "create", path("data"), "1", path("sets")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(path("data").string() + ": data file PP.DAT missing"), std::string::npos) << r.err;

    // Restores PP.DAT and the other files, so that the size of KasseDat.dat is the one thing wrong
    // in the second run. Two records of 81 bytes and 5 more make the 167 in the message.
    writeData(path("data"));
    writeBytes(path("data/KasseDat.dat"), Bytes(81 * 2 + 5, 1));
    r = run({"backup", "create", path("data"), "1", path("sets")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("KasseDat.dat: size 167 bytes is not a multiple of the record size 81"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("sets")));
}

TEST_F(MediumBackupTest, DamagedSetsAreRefusedBeforeAnythingIsWritten)
{
    writeData(path("data"));
    ASSERT_EQ(run({"backup", "create", path("data"), "7", path("good")}).status, 0);
    const Bytes directory = readBytes(path("good/KAS00007.W01"));
    const Bytes volume = readBytes(path("good/KAS00007.001"));

    struct Case {
        const char* name;
        Bytes directory;
        Bytes volume;
        std::string message;
    };
    // Byte 0 of the directory is the file count, and 51 is one above the limit. In the volume,
    // byte 0 belongs to the first block's record count and byte 2 to its stored length; the raised
    // values point past the block. The colon is put inside a stored path, where it has to be
    // refused as a drive letter.
    const Case cases[] = {
        {"short volume", directory, Bytes(volume.begin(), volume.end() - 1), "KAS00007.001: the volume of"},
        {"count over 50", [&] { Bytes d = directory; d[0] = 51; return d; }(), volume, "KAS00007.W01: file count 51 exceeds 50"},
        {"record count past the block end", directory, [&] { Bytes v = volume; v[0] = 0x40; return v; }(),
         "block 1 of 1: record count"},
        {"stored length past the block end", directory, [&] { Bytes v = volume; v[2] = 0x10; return v; }(),
         "stored length"},
        {"drive letter in a path", [&] { Bytes d = directory; d[8 + 3] = ':'; return d; }(), volume, "unsafe path"},
    };
    for (const Case& c : cases) {
        writeBytes(path("bad/KAS00007.W01"), c.directory);
        writeBytes(path("bad/KAS00007.001"), c.volume);
        const ToolRun r = run({"backup", "extract", path("bad"), "7", path("root")});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(path("bad").string()), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(path("root"))) << c.name;

        // The list names the damaged set and still shows the good one beside it.
        fs::copy_file(path("good/KAS00007.W01"), path("bad/kas00008.w01"), fs::copy_options::overwrite_existing);
        // The copied set was made as number 7 but is listed as 8, so the number comes from the
        // file name, and lower-case names are found too. Overwriting is needed because later cases
        // copy into the same folder.
        fs::copy_file(path("good/KAS00007.001"), path("bad/kas00008.001"), fs::copy_options::overwrite_existing);
        const ToolRun list = run({"backup", "list", path("bad")});
        // One damaged set makes the status 2 although the listing continues. Its name stays out of
        // the normal output and its error goes to stderr.
        EXPECT_EQ(list.status, 2) << c.name;
        EXPECT_NE(list.out.find("kas00008 (set 8): 5 files"), std::string::npos) << c.name << "\n" << list.out;
        EXPECT_EQ(list.out.find("KAS00007"), std::string::npos) << c.name;
        EXPECT_NE(list.err.find(c.message), std::string::npos) << c.name;
    }

    // A set that does not exist is reported by the file name built from its number, padded to five
    // digits.
    const ToolRun missing = run({"backup", "extract", path("good"), "9", path("root")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("KAS00009.W01: missing"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace talvo
