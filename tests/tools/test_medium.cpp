// Runs the talvo-medium program as a user would: every test in its own temporary folder.

#include "formats/packageformat.h"
#include "formats/backupformat.h"
#include "formats/catalogueformat.h"
#include "formats/masterrecord.h"
#include "tests/formats/elfimage.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace talvo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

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
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
    }
    return files;
}

// One valid source line per kind plus a text for every number the setup program needs.
// Every required text; the label of the list of sets as given (short enough to leave a blank).
std::string completeSource(const std::string& setListLabel = "Vom")
{
    std::string source = "# complete\nK 1 Kasse\n";
    for (const CatalogueNumber& n : RequiredCatalogueNumbers) {
        const bool label = n.kind == 'T' && n.number == 9802;
        source += std::string(1, n.kind) + " " + std::to_string(n.number) + " "
            + (label ? setListLabel : "Text " + std::to_string(n.number)) + "\n";
    }
    return source;
}

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + (i * 13 + seed) % 251);  // never zero
    return bytes;
}

class MediumToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named once: a test that sets up again for each of its cases points TMPDIR into m_dir.
        if (m_dir.empty()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            m_dir = fs::temp_directory_path()
                / ("talvo-medium-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        }
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path(const std::string& name) const { return m_dir / name; }

    ToolRun run(const std::vector<std::string>& args)
    {
        const fs::path out = m_dir / ".stdout";
        const fs::path err = m_dir / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = {TALVO_MEDIUM_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ToolRun result;
        const int spawned = posix_spawn(&pid, TALVO_MEDIUM_TOOL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << TALVO_MEDIUM_TOOL;
            return result;
        }
        int status = 0;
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
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"-h"},
        {"catalogue", "--help"},
        {"package", "--help"},
        {"backup", "--help"},
        {"catalogue", "build", "--help"},
        {"catalogue", "dump", "--help"},
        {"catalogue", "check", "--help"},
        {"package", "build", "--help"},
        {"package", "list", "--help"},
        {"package", "extract", "--help"},
        {"backup", "create", "--help"},
        {"backup", "list", "--help"},
        {"backup", "extract", "--help"},
        {"backup", "extract", "a", "--help"},
        {"medium", "--help"},
        {"medium", "build", "--help"},
        {"medium", "image", "--help"},
        {"medium", "check", "--help"},
        {"drives", "--help"},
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
        {{"drives", "C"}, "usage: talvo-medium drives"},
        {{"medium", "build", "m"}, "usage: talvo-medium medium build MANIFEST OUTDIR"},
        {{"medium", "image", "dir"}, "usage: talvo-medium medium image DIR OUT.iso"},
        {{"medium", "check"}, "usage: talvo-medium medium check DIR|IMAGE"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 2) << joined(args);
        EXPECT_NE(r.err.find(message), std::string::npos) << joined(args) << "\n" << r.err;
    }
}

TEST_F(MediumToolTest, VersionNamesTheProjectVersion)
{
    const ToolRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "talvo-medium " TALVO_VERSION "\n");
}

// ---- Catalogue -------------------------------------------------------------------------------

TEST_F(MediumToolTest, CatalogueBuildDumpBuildGivesTheSameBytes)
{
    const std::string source = "\xEF\xBB\xBF# byte-order mark, comments and blank lines are ignored\r\n"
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
                               "K 1 "
        + std::string(90, 'k')
        + "\n"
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
    EXPECT_EQ(order, "E9603 E9602 E9406 F9910 H9420 H9421 I32 I17 K1 T9604 U2300 ");
    EXPECT_EQ(parsed.records[1].text, "");
    EXPECT_EQ(parsed.records[4].text, "  drei Blanks davor");
    EXPECT_EQ(parsed.records[5].text, "mit\tTabs");
    EXPECT_EQ(parsed.records[7].text, "f\xFChrende Nullen, \x80 und \x99 und \xDF");

    const ToolRun dump = run({"catalogue", "dump", path("out/text.txt")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    writeText(path("dumped.txt"), dump.out);
    ASSERT_EQ(run({"catalogue", "build", path("dumped.txt"), path("again.txt")}).status, 0);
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
        {"text of 91 umlauts",
         valid + "T 2 " +
             [] {
                 std::string s;
                 for (int i = 0; i < 91; ++i)
                     s += "\xC3\xA4";
                 return s;
             }()
             + "\n",
         ":8: text of 91 characters"},
        {"not in CP1252", valid + "T 2 Haken \xE2\x9C\x93\n",
         ":8: the text holds \"\xE2\x9C\x93\", which CP1252 cannot represent"},
        {"broken UTF-8", valid + "T 2 \xC3\n", ":8: the text holds byte 195"},
        {"kind without text", "E 1 a\nF 1 b\nH 1 c\nI 1 d\nT 1 f\nU 1 g\n", ":6: no text of kind \"K\""},
    };
    for (const Case& c : cases) {
        writeText(path("src.txt"), c.source);
        fs::remove(path("out.txt"));
        const ToolRun r = run({"catalogue", "build", path("src.txt"), path("out.txt")});
        EXPECT_EQ(r.status, 2) << c.name;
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
    for (const std::string line : {"I 32 Text 32\n", "H 9620 Text 9620\n", "T 9929 Text 9929\n"})
        gaps.erase(gaps.find(line), line.size());
    gaps += "H 9621 second line only\n";
    writeText(path("gaps.txt"), gaps);
    ASSERT_EQ(run({"catalogue", "build", path("gaps.txt"), path("gaps.cat")}).status, 0);
    const ToolRun missing = run({"catalogue", "check", path("gaps.cat")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "missing: H 9620\nmissing: I 32\nmissing: T 9929\n");
}

TEST_F(MediumToolTest, DamagedCatalogueFilesAreRefused)
{
    writeText(path("src.txt"), completeSource());
    ASSERT_EQ(run({"catalogue", "build", path("src.txt"), path("text.txt")}).status, 0);
    Bytes bytes = readBytes(path("text.txt"));
    const std::vector<std::pair<Bytes, std::string>> cases = {
        // The installer never reads a torn last record, so its run is missing.
        {Bytes(bytes.begin(), bytes.end() - 1),
         "6 kind runs (E F H I K T); the installer loads a catalogue of exactly seven"},
        {Bytes(bytes.begin(), bytes.end() - 1), "the 93 bytes after the last whole record are never read"},
        {Bytes(bytes.begin(), bytes.end() - CatalogueRecordSize), "6 kind runs (E F H I K T)"},
        {[&] {
             Bytes b = bytes;
             b.insert(b.end(), bytes.begin(), bytes.begin() + CatalogueRecordSize);
             b[b.size() - CatalogueRecordSize] = 'Z';
             return b;
         }(),
         "8 kind runs (E F H I K T U Z)"},
        {Bytes(50, 'E'), "50 bytes, shorter than one record of 94 bytes"},
        {{}, "empty file, no texts"},
    };
    for (const auto& [damaged, message] : cases) {
        writeBytes(path("bad.txt"), damaged);
        for (const char* command : {"dump", "check"}) {
            const ToolRun r = run({"catalogue", command, path("bad.txt")});
            EXPECT_EQ(r.status, 2) << command << " " << message;
            EXPECT_NE(r.err.find(path("bad.txt").string() + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        }
    }
}

TEST_F(MediumToolTest, CatalogueBuildKeepsARepeatedNumberInPlaceWithAWarning)
{
    const std::string complete = completeSource();
    writeText(path("src.txt"), complete + "E 9602 zweimal\nI 32 noch einmal\n");
    const ToolRun build = run({"catalogue", "build", path("src.txt"), path("text.txt")});
    ASSERT_EQ(build.status, 0) << build.err;
    const auto lines = static_cast<std::size_t>(std::count(complete.begin(), complete.end(), '\n'));
    EXPECT_NE(build.err.find(":" + std::to_string(lines + 1) + ": E 9602 already given in line 3; kept in place"),
              std::string::npos)
        << build.err;
    EXPECT_NE(build.err.find(":" + std::to_string(lines + 2) + ": I 32 already given in line"), std::string::npos)
        << build.err;
    const CatalogueParse parsed = parseCatalogue(readBytes(path("text.txt")));
    ASSERT_TRUE(parsed.ok()) << parsed.error;

    const ToolRun check = run({"catalogue", "check", path("text.txt")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.err.find("(E 9602): the number occurs twice in its run; lookups find only the first"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("(I 32): the number occurs twice in its run"), std::string::npos) << check.err;
}

// Dump and build again give the same bytes for every catalogue the installer loads, however odd.
TEST_F(MediumToolTest, DumpThenBuildGivesTheSameBytesForEveryLoadableCatalogue)
{
    const std::string runs = "EFHIKTU";
    auto record = [](char kind, std::uint16_t number, const std::string& text) {
        const CatalogueRecordBytes r = encodeCatalogueRecord({kind, number, text});
        return Bytes(r.begin(), r.end());
    };
    // One record a run, `extra` inserted before record `at`.
    auto catalogue = [&](std::size_t at, const Bytes& extra) {
        Bytes bytes;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (i == at)
                bytes.insert(bytes.end(), extra.begin(), extra.end());
            const Bytes r = record(runs[i], static_cast<std::uint16_t>(100 + i), "Text " + std::to_string(i));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        if (at >= runs.size())
            bytes.insert(bytes.end(), extra.begin(), extra.end());
        return bytes;
    };
    auto patched = [&](Bytes r, std::size_t offset, std::uint8_t value) {
        r[offset] = value;
        return r;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* warning;  // expected on stderr of the dump; empty for none
    };
    const Case cases[] = {
        {"plain", catalogue(7, {}), ""},
        {"a number twice in a run", catalogue(1, record('E', 100, "zweimal")), "occurs twice in its run"},
        {"a record of a stray kind joins the run before it", catalogue(7, record('B', 1, "stray")),
         "kind B is none of"},
        {"a record of an earlier kind joins the last run", catalogue(7, record('E', 5, "late")),
         "after the run of a later kind"},
        {"records before the first run", catalogue(0, record('0', 1, "early")), "kind 0 is none of"},
        {"length byte over 90", catalogue(3, patched(record('H', 7, "x"), 3, 200)), "length byte 200 exceeds 90"},
        {"bytes after the text", catalogue(2, patched(record('F', 7, "x"), 93, 1)),
         "bytes after the text are not zero"},
        {"a line break in the text", catalogue(4, record('I', 7, "zwei\nZeilen")), "byte 10 in the text"},
        {"a byte without a character", catalogue(5, record('K', 7, "\x81")), "byte 129 in the text"},
        {"a torn last record",
         [&] {
             Bytes b = catalogue(7, {});
             b.insert(b.end(), 50, 'x');
             return b;
         }(),
         "50 bytes after the last whole record"},
        {"seven runs of other kinds",
         [&] {
             Bytes b;
             for (const char kind : std::string("BCDEFGH")) {
                 const Bytes r = record(kind, 1, std::string(1, kind));
                 b.insert(b.end(), r.begin(), r.end());
             }
             return b;
         }(),
         "kind B is none of"},
        {"a catalogue with a K run only of raw bytes",
         [&] {
             Bytes b = catalogue(7, {});
             b[4 * CatalogueRecordSize + 10] = 7;  // padding of the K record
             return b;
         }(),
         "bytes after the text are not zero"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(loadCatalogue(c.bytes).ok()) << c.name << ": " << loadCatalogue(c.bytes).error;
        writeBytes(path("in.txt"), c.bytes);
        const ToolRun dump = run({"catalogue", "dump", path("in.txt")});
        ASSERT_EQ(dump.status, 0) << c.name << "\n" << dump.err;
        if (std::string(c.warning).empty())
            EXPECT_EQ(dump.err, "") << c.name;
        else
            EXPECT_NE(dump.err.find(c.warning), std::string::npos) << c.name << "\n" << dump.err;
        writeText(path("dumped.txt"), dump.out);
        const ToolRun build = run({"catalogue", "build", path("dumped.txt"), path("again.txt")});
        ASSERT_EQ(build.status, 0) << c.name << "\n" << build.err << "\n" << dump.out;
        EXPECT_EQ(readBytes(path("again.txt")), c.bytes) << c.name << "\n" << dump.out;
    }
}

TEST_F(MediumToolTest, CatalogueCheckWarnsAboutTextsTheDialogsShowBadly)
{
    struct Case {
        std::string line;
        std::string warning;  // empty: no warning
    };
    const Case cases[] = {
        {"F 1 Möchten Sie ein anderes Laufwerk angeben", ""},
        {"F 1 Möchten Sie ein anderes Laufwerk angeben?",
         "(F 1): the question text ends in \"?\"; the question dialog adds one"},
        {"F 1 Laufwerk angeben?  ", "ends in \"?\""},
        {"H 1234 " + std::string(75, 'x') + "\xC3\xA4", ""},  // 76 characters, the last an umlaut
        {"H 1234 " + std::string(77, 'x'), "(H 1234): help line of 77 characters; the help box shows 76"},
        {"H 1234 \t" + std::string(69, 'x'), "help line of 77 characters"},
        {"H 1234 \t" + std::string(68, 'x'), ""},
        {"H 1234 $$$" + std::string(57, 'x'), "help line of 77 characters"},
        {"I 1 " + std::string(90, 'x'), ""},  // only help lines are measured
    };
    for (const Case& c : cases) {
        writeText(path("src.txt"), completeSource() + c.line + "\n");
        ASSERT_EQ(run({"catalogue", "build", path("src.txt"), path("text.txt")}).status, 0) << c.line;
        const ToolRun check = run({"catalogue", "check", path("text.txt")});
        EXPECT_EQ(check.status, 0) << c.line;
        if (c.warning.empty())
            EXPECT_EQ(check.err.find("warning"), std::string::npos) << c.line << "\n" << check.err;
        else
            EXPECT_NE(check.err.find(c.warning), std::string::npos) << c.line << "\n" << check.err;
    }
}

TEST_F(MediumToolTest, CatalogueCheckWarnsWhenTheSetListLabelRunsIntoTheDate)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Vom", ""},
        {"Zeit", ""},
        {"Stand", "(T 9802): label of 5 characters; with its \":\" it runs into the date in the list of sets"},
        {"Sicherung", "label of 9 characters"},
    };
    for (const auto& [label, warning] : cases) {
        writeText(path("src.txt"), completeSource(label));
        ASSERT_EQ(run({"catalogue", "build", path("src.txt"), path("text.txt")}).status, 0) << label;
        const ToolRun check = run({"catalogue", "check", path("text.txt")});
        EXPECT_EQ(check.status, 0) << label;
        if (warning.empty())
            EXPECT_EQ(check.err.find("warning"), std::string::npos) << label << "\n" << check.err;
        else
            EXPECT_NE(check.err.find(warning), std::string::npos) << label << "\n" << check.err;
    }
}

TEST_F(MediumToolTest, TheDemoCatalogueIsCompleteAndDrawsNoWarning)
{
    const ToolRun build = run({"catalogue", "build", TALVO_DEMO_CATALOGUE, path("text.txt")});
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.err, "");
    const ToolRun check = run({"catalogue", "check", path("text.txt")});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.err, "");
}

// ---- Package ---------------------------------------------------------------------------------

class MediumPackageTest : public MediumToolTest {
protected:
    // A manifest with the catalogue first and files of 0, 300 and 40000 bytes.
    void writeSources()
    {
        writeText(path("in/cat.src"), completeSource());
        ASSERT_EQ(run({"catalogue", "build", path("in/cat.src"), path("in/text.txt")}).status, 0);
        writeBytes(path("in/files/empty.txt"), {});
        writeBytes(path("in/files/small.txt"), pattern(300, 1));
        writeBytes(path("in/files/big.bin"), pattern(40000, 2));
        writeText(path("in/Gr\xC3\xB6\xC3\x9F"
                       "e.txt"),
                  "umlaut name\n");
    }
    std::string manifestLines() const
    {
        return "# demo\n"
               "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n"
               "\n"
               "\\VOVOVAV\\LEER.TXT\tfiles/empty.txt\n"
               "\\VOVOVAV\\TDB\\klein.txt\tfiles/small.txt\r\n"
               "\\VOVOVAV\\BILDER\\gro\xC3\x9F.bin\tfiles/big.bin\n"
               "/VOVOVAV/Gr\xC3\xB6\xC3\x9F"
               "e.txt\tGr\xC3\xB6\xC3\x9F"
               "e.txt\n";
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

    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("again")}).status, 0);
    EXPECT_EQ(readBytes(path("again/t_alvoD.000")), directory);
    EXPECT_EQ(readBytes(path("again/t_alvoD.dat")), data);

    const ToolRun list = run({"package", "list", path("medium")});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("5 entries"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("    3 blocks       40000 bytes  \\VOVOVAV\\BILDER\\gro\xC3\x9F.bin"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("    0 blocks           0 bytes  \\VOVOVAV\\LEER.TXT"), std::string::npos) << list.out;

    const ToolRun extract = run({"package", "extract", path("medium"), path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const std::map<std::string, Bytes> expected = {
        {"VOVOVAV/TDB/text.txt", readBytes(path("in/text.txt"))},
        {"VOVOVAV/LEER.TXT", {}},
        {"VOVOVAV/TDB/klein.txt", pattern(300, 1)},
        {"VOVOVAV/BILDER/gro\xC3\x9F.bin", pattern(40000, 2)},
        {"VOVOVAV/Gr\xC3\xB6\xC3\x9F"
         "e.txt",
         readBytes(path("in/Gr\xC3\xB6\xC3\x9F"
                        "e.txt"))},
    };
    EXPECT_EQ(filesBelow(path("root")), expected);
}

// Extracting over an earlier installation: folders and files are found in any letter case, as
// the installer finds them, and a file is replaced, never written into, so that a hard link to a
// file outside ROOTDIR leaves that file alone.
TEST_F(MediumPackageTest, ExtractFindsWhatRootdirHoldsAndReplacesFilesWhole)
{
    writeSources();
    writeText(path("in/package.txt"), manifestLines());
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("medium")}).status, 0);
    writeText(path("outside.txt"), "outside");
    writeText(path("root/vovovav/Tdb/TEXT.TXT"), "old catalogue");
    fs::create_hard_link(path("outside.txt"), path("root/vovovav/Tdb/klein.txt"));
    writeText(path("root/vovovav/LEER.TXT.neu~"), "left over by a failed run");

    const ToolRun extract = run({"package", "extract", path("medium"), path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(readText(path("outside.txt")), "outside");
    const std::map<std::string, Bytes> expected = {
        {"vovovav/Tdb/TEXT.TXT", readBytes(path("in/text.txt"))},
        {"vovovav/LEER.TXT", {}},
        {"vovovav/Tdb/klein.txt", pattern(300, 1)},
        {"vovovav/BILDER/gro\xC3\x9F.bin", pattern(40000, 2)},
        {"vovovav/Gr\xC3\xB6\xC3\x9F"
         "e.txt",
         readBytes(path("in/Gr\xC3\xB6\xC3\x9F"
                        "e.txt"))},
    };
    EXPECT_EQ(filesBelow(path("root")), expected);
}

TEST_F(MediumPackageTest, BuildRefusesBadManifests)
{
    writeSources();
    std::string many = "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n";
    for (int i = 2; i <= 31; ++i)
        many += "\\VOVOVAV\\F" + std::to_string(i) + "\tfiles/empty.txt\n";
    writeText(path("in/broken.cat"), "not a catalogue");
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;
    };
    const std::string cat = "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n";
    const Case cases[] = {
        {"31 entries", many, ":31: 31 entries, a package holds at most 30"},
        {"path of 61", cat + "\\" + std::string(60, 'p') + "\tfiles/empty.txt\n",
         ":2: target path of 61 characters, at most 60"},
        {"drive letter", cat + "C:\\VOVOVAV\\x\tfiles/empty.txt\n", ":2: unsafe target path: drive letter"},
        {"climbing", cat + "\\VOVOVAV\\..\\..\\x\tfiles/empty.txt\n", ":2: unsafe target path: \"..\""},
        {"not in CP1252", cat + "\\VOVOVAV\\\xE2\x9C\x93\tfiles/empty.txt\n", ":2: the target path holds a character"},
        {"no tab", cat + "\\VOVOVAV\\x files/empty.txt\n", ":2: expected TARGET-PATH, a tab, SOURCE-FILE"},
        {"twice", cat + "\\VOVOVAV\\A\tfiles/empty.txt\n\\vovovav\\a\tfiles/empty.txt\n", ":3: \\vovovav\\a and "},
        {"catalogue not first", "\\VOVOVAV\\A\tfiles/empty.txt\n" + cat, ":1: the first entry must be the catalogue"},
        {"no entries", "# nothing\n", ":1: no entries"},
        {"damaged catalogue", "\\vovovav\\tdb\\TEXT.TXT\tbroken.cat\n",
         ":1: " + path("in/broken.cat").string() + ": 15 bytes, shorter than one record"},
        {"missing source", cat + "\\VOVOVAV\\A\tfiles/none.txt\n", "files/none.txt: cannot open"},
    };
    for (const Case& c : cases) {
        writeText(path("in/package.txt"), c.manifest);
        const ToolRun r = run({"package", "build", path("in/package.txt"), path("out")});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        if (c.message.front() == ':') {
            EXPECT_EQ(r.err.rfind(path("in/package.txt").string() + c.message.substr(0, 3), 0), 0u) << c.name << "\n"
                                                                                                    << r.err;
        }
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
    ASSERT_EQ(serializePackageDirectory(parsed.directory, climbing), "");

    struct Case {
        const char* name;
        Bytes directory;
        Bytes data;
        std::string message;
    };
    const Case cases[] = {
        {"data ends early", directory, Bytes(data.begin(), data.end() - 1), "t_alvoD.dat: the data ends at byte"},
        {"trailing data", directory,
         [&] {
             Bytes d = data;
             d.push_back(0);
             return d;
         }(),
         "1 bytes follow the last block"},
        {"block length over 16384", directory,
         [&] {
             Bytes d = data;
             d[0] = 0x01;
             d[1] = 0x40;
             return d;
         }(),
         "block length 16385 exceeds 16384"},
        {"count over 30",
         [&] {
             Bytes d = directory;
             d[0] = 31;
             return d;
         }(),
         data, "t_alvoD.000: entry count 31 exceeds 30"},
        {"path length over 60",
         [&] {
             Bytes d = directory;
             d[1] = 61;
             return d;
         }(),
         data, "entry 1: path length 61 exceeds 60"},
        {"short directory", Bytes(directory.begin(), directory.end() - 1), data,
         "directory of 1890 bytes, 1891 expected"},
        {"climbing path", Bytes(climbing.begin(), climbing.end()), data,
         "entry 5 (\\..\\..\\escape.txt): unsafe target path"},
    };
    for (const Case& c : cases) {
        writeBytes(path("bad/t_alvoD.000"), c.directory);
        writeBytes(path("bad/t_alvoD.dat"), c.data);
        for (const char* command : {"list", "extract"}) {
            std::vector<std::string> args = {"package", command, path("bad")};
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

// ---- Medium ----------------------------------------------------------------------------------

mode_t modeOf(const fs::path& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class MediumBuildTest : public MediumPackageTest {
protected:
    // A package manifest, a handbook with an umlaut in its name, a set, and a small runtime of
    // the shape the build gathers.
    void writeMediumSources()
    {
        writeSources();
        writeText(path("in/package.txt"), manifestLines());
        writeBytes(path("in/docs/Ratgeber f\xC3\xBCr Vereine.pdf"), pattern(700, 3));
        writeBytes(path("in/KAS00000.W01"), pattern(2408, 4));
        writeBytes(path("rt/bin/setup"), pattern(5000, 5));
        writeBytes(path("rt/bin/helper.exe"), pattern(100, 6));
        writeBytes(path("rt/lib/libQt6Core.so.6"), pattern(9000, 7));
        writeBytes(path("rt/plugins/platforms/libqxcb.so"), pattern(3000, 8));
        writeText(path("rt/qt.conf"), "[Paths]\nPlugins = plugins\n");
        writeBytes(path("rt/fonts/LiberationSans-Regular.ttf"), pattern(400, 9));
        fs::permissions(path("rt/bin/setup"), fs::perms(0644));  // a run bit is given by the build
    }
    std::string mediumManifest() const
    {
        return "# a medium\n"
               "package\tpackage.txt\n"
               "file\tdocs/Ratgeber f\xC3\xBCr Vereine.pdf\n"
               "file\tKAS00000.W01\n"
               "\n"
               "runtime\t../rt\n";
    }
    ToolRun build(const std::string& manifest)
    {
        writeText(path("in/medium.txt"), manifest);
        return run({"medium", "build", path("in/medium.txt"), path("out")});
    }
};

TEST_F(MediumBuildTest, WritesTheWholeMediumAndReplacesAnEarlierOne)
{
    writeMediumSources();
    const ToolRun r = build(mediumManifest());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("package")}).status, 0);

    std::map<std::string, Bytes> expected;
    for (const auto& [name, bytes] : filesBelow(path("rt")))
        expected["runtime/" + name] = bytes;
    for (const auto& [name, bytes] : filesBelow(path("package")))
        expected[name] = bytes;
    expected["Ratgeber f\xC3\xBCr Vereine.pdf"] = readBytes(path("in/docs/Ratgeber f\xC3\xBCr Vereine.pdf"));
    expected["KAS00000.W01"] = readBytes(path("in/KAS00000.W01"));
    std::map<std::string, Bytes> written = filesBelow(path("out"));
    for (const char* script : {"setup", "autorun"}) {
        ASSERT_TRUE(written.count(script)) << script;
        EXPECT_EQ(std::string(written[script].begin(), written[script].begin() + 10), "#!/bin/sh\n") << script;
        EXPECT_EQ(modeOf(path("out") / script), 0755u) << script;
        written.erase(script);
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(modeOf(path("out/runtime/bin/setup")), 0755u);
    EXPECT_EQ(modeOf(path("out/runtime/bin/helper.exe")), 0755u);
    EXPECT_EQ(modeOf(path("out/runtime/lib/libQt6Core.so.6")), 0644u);
    EXPECT_EQ(modeOf(path("out/KAS00000.W01")), 0644u);
    EXPECT_FALSE(fs::exists(path("out.part")));

    // A second build over the first: the medium then holds the new files only.
    fs::remove(path("rt/bin/helper.exe"));
    writeBytes(path("in/KAS00000.W01"), pattern(2408, 10));
    ASSERT_EQ(build("package\tpackage.txt\nfile\tKAS00000.W01\nruntime\t../rt\n").status, 0);
    EXPECT_FALSE(fs::exists(path("out/runtime/bin/helper.exe")));
    EXPECT_FALSE(fs::exists(path("out/Ratgeber f\xC3\xBCr Vereine.pdf")));
    EXPECT_EQ(readBytes(path("out/KAS00000.W01")), pattern(2408, 10));
    EXPECT_FALSE(fs::exists(path("out.part")));
}

TEST_F(MediumBuildTest, RefusesBadManifestsRuntimesAndTargetsAndKeepsTheEarlierMedium)
{
    writeMediumSources();
    ASSERT_EQ(build(mediumManifest()).status, 0);
    const std::map<std::string, Bytes> earlier = filesBelow(path("out"));
    writeBytes(path("rt-bare/bin/setup"), pattern(10, 1));
    fs::create_directories(path("rt-link"));
    fs::copy(path("rt"), path("rt-link"), fs::copy_options::recursive);
    fs::create_symlink("/etc/passwd", path("rt-link/lib/libz.so.1"));
    writeText(path("in/Setup"), "a file named like the launcher");
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;
    };
    const std::string package = "package\tpackage.txt\n";
    const std::string runtime = "runtime\t../rt\n";
    const Case cases[] = {
        {"unknown kind", package + "handbook\tKAS00000.W01\n" + runtime, ":2: unknown kind \"handbook\""},
        {"no tab", package + "file KAS00000.W01\n" + runtime, ":2: expected KIND, a tab, PATH"},
        {"two packages", package + package + runtime, ":2: a second package"},
        {"two runtimes", package + runtime + runtime, ":3: a second runtime"},
        {"no package", "file\tKAS00000.W01\n" + runtime, "names no package"},
        {"one name twice", package + "file\tKAS00000.W01\nfile\tdocs/../kas00000.w01\n" + runtime,
         ":3: \"kas00000.w01\" is the same name on the medium as the file of line 2"},
        {"launcher's name", package + "file\tSetup\n" + runtime, ":2: \"Setup\" is a name the medium build writes"},
        {"missing file", package + "file\tnone.pdf\n" + runtime, "none.pdf: not a regular file"},
        {"folder as file", package + "file\tdocs\n" + runtime, "docs: not a regular file"},
        {"runtime without qt.conf", package + "runtime\t../rt-bare\n", "not a runtime folder, it lacks qt.conf"},
        {"link in the runtime", package + "runtime\t../rt-link\n", "libz.so.1: neither a folder nor a regular file"},
        {"damaged package", "package\tbroken-package.txt\n" + runtime, "broken-package.txt: cannot open"},
    };
    for (const Case& c : cases) {
        const ToolRun r = build(c.manifest);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(filesBelow(path("out")), earlier) << c.name;
        EXPECT_FALSE(fs::exists(path("out.part"))) << c.name;
    }

    // A folder that is not a medium is not replaced, nor is a file.
    writeText(path("elsewhere/notes.txt"), "the user's own");
    writeText(path("in/medium.txt"), mediumManifest());
    const ToolRun folder = run({"medium", "build", path("in/medium.txt"), path("elsewhere")});
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("holds files but no medium"), std::string::npos) << folder.err;
    EXPECT_EQ(readText(path("elsewhere/notes.txt")), "the user's own");
    const ToolRun file = run({"medium", "build", path("in/medium.txt"), path("elsewhere/notes.txt")});
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("exists and is not a folder"), std::string::npos) << file.err;
}

class MediumBackupTest : public MediumToolTest {
protected:
    // The five data files, names in mixed case; first records with bytes beyond the 14 kept.
    std::map<std::string, Bytes> writeData(const fs::path& folder)
    {
        Bytes master(2243, 0);
        master[79] = 3;
        master[80] = '4';
        master[81] = '.';
        master[82] = '3';
        master[2242] = 7;
        Bytes bookings = pattern(81 * 120, 3);
        Bytes index = pattern(345 * 2, 4);
        std::map<std::string, Bytes> files = {
            {"stamm.dat", master},          {"KasseDat.dat", bookings}, {"KASSEDAT.IX1", index},
            {"PP.DAT", Bytes(1198 * 3, 0)}, {"ERRTEXT.DAT", {}},
        };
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
    EXPECT_EQ(readBytes(path("sets/KAS00000.001")), readBytes(path("sets/KAS00042.001")));  // deterministic

    const ToolRun list = run({"backup", "list", path("sets")});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_LT(list.out.find("KAS00000 (set 0): 5 files"), list.out.find("KAS00042 (set 42): 5 files"));
    EXPECT_NE(list.out.find("record size    81      3 blocks       120 records  \\VOVOVAV\\KASSE\\KASSEDAT.DAT"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("record size   266      0 blocks         0 records  \\VOVOVAV\\KASSE\\ERRTEXT.DAT"),
              std::string::npos)
        << list.out;

    const ToolRun extract = run({"backup", "extract", path("sets"), "42", path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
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
    const Case cases[] = {
        {"volume cut inside its last record", directory, Bytes(volume.begin(), volume.end() - BackupBlockSize + 5),
         "KAS00007.001: entry 4 (\\VOVOVAV\\KASSE\\PP.DAT)"},
        {"volume without its last block", directory, Bytes(volume.begin(), volume.end() - BackupBlockSize),
         "KAS00007.001: the volume of"},
        {"count over 50",
         [&] {
             Bytes d = directory;
             d[0] = 51;
             return d;
         }(),
         volume, "KAS00007.W01: file count 51 exceeds 50"},
        {"record count past the block end", directory,
         [&] {
             Bytes v = volume;
             v[0] = 0x40;
             return v;
         }(),
         "block 1 of 1: record count"},
        {"stored length past the block end", directory,
         [&] {
             Bytes v = volume;
             v[2] = 0x10;
             return v;
         }(),
         "stored length"},
        {"drive letter in a path",
         [&] {
             Bytes d = directory;
             d[8 + 3] = ':';
             return d;
         }(),
         volume, "unsafe path"},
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
        fs::copy_file(path("good/KAS00007.001"), path("bad/kas00008.001"), fs::copy_options::overwrite_existing);
        const ToolRun list = run({"backup", "list", path("bad")});
        EXPECT_EQ(list.status, 2) << c.name;
        EXPECT_NE(list.out.find("kas00008 (set 8): 5 files"), std::string::npos) << c.name << "\n" << list.out;
        EXPECT_EQ(list.out.find("KAS00007"), std::string::npos) << c.name;
        EXPECT_NE(list.err.find(c.message), std::string::npos) << c.name;
    }

    const ToolRun missing = run({"backup", "extract", path("good"), "9", path("root")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("KAS00009.W01: missing"), std::string::npos) << missing.err;
}

// The volume is checked as it is read: damage in its last block is found after the files before
// it were written, and must still leave the target as it was.
TEST_F(MediumBackupTest, DamageInTheLastBlockReplacesNothing)
{
    writeData(path("data"));
    ASSERT_EQ(run({"backup", "create", path("data"), "7", path("set")}).status, 0);
    Bytes volume = readBytes(path("set/KAS00007.001"));
    ASSERT_GE(volume.size(), 2 * std::size_t{BackupBlockSize});
    volume[volume.size() - BackupBlockSize + 2] = 0x10;  // the first stored length runs past the block
    writeBytes(path("set/KAS00007.001"), volume);

    for (const bool rootExists : {false, true}) {
        const Bytes old{'o', 'l', 'd'};
        if (rootExists)
            writeBytes(path("root/VOVOVAV/KASSE/STAMM.DAT"), old);
        const ToolRun r = run({"backup", "extract", path("set"), "7", path("root/deeper")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("stored length"), std::string::npos) << r.err;
        const ToolRun into = run({"backup", "extract", path("set"), "7", path("root")});
        EXPECT_EQ(into.status, 2);
        if (rootExists)
            EXPECT_EQ(filesBelow(path("root")), (std::map<std::string, Bytes>{{"VOVOVAV/KASSE/STAMM.DAT", old}}));
        else
            EXPECT_FALSE(fs::exists(path("root")));  // no folder left behind either
    }
}

// ---- Master data file ------------------------------------------------------------------------

// A made master data file is one master record: the version and the tones switch where the
// installer reads them, zeros elsewhere; the tool says what a run will do with that version.
TEST_F(MediumToolTest, MasterCreateWritesTheVersionAndTheTonesSwitch)
{
    struct Case {
        const char* version;
        const char* tones;
        const char* says;
    };
    const Case cases[] = {
        {"4.3", "off", "takes this data as it is"},
        {"4.2", "on", "converts this data to the current version"},
        {"3.9", "off", "the update to version 4.0 is missing"},
        {"4.10", "on", "newer than the version it sets up"},
        {"1234567890123", "off", "the update to version 4.0 is missing"},  // the longest that fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const ToolRun r = run({"master", "create", c.version, c.tones, path("KASSE/STAMM.DAT")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        const Bytes bytes = readBytes(path("KASSE/STAMM.DAT"));
        ASSERT_EQ(bytes.size(), MasterRecordSize);
        MasterRecordBytes record{};
        std::copy(bytes.begin(), bytes.end(), record.begin());
        EXPECT_EQ(masterVersionText(record), c.version);
        EXPECT_EQ(record[MasterField::SignalTones], std::string(c.tones) == "on" ? 1 : 0);
        Bytes rest = bytes;
        rest[MasterField::SignalTones] = 0;
        std::fill_n(rest.begin() + MasterField::DataVersion, 1 + std::string(c.version).size(), 0);
        EXPECT_EQ(rest, Bytes(MasterRecordSize, 0));
    }
}

// A new medium from nothing: the made master record goes into a set that `backup create` takes
// and `backup extract` gives back unchanged.
TEST_F(MediumToolTest, MasterCreateMakesTheMasterFileOfANewSet)
{
    ASSERT_EQ(run({"master", "create", "4.2", "on", path("data/STAMM.DAT")}).status, 0);
    writeBytes(path("data/KASSEDAT.DAT"), pattern(81 * 2, 1));
    writeBytes(path("data/KASSEDAT.IX1"), pattern(345, 2));
    writeBytes(path("data/PP.DAT"), Bytes(1198, 0));
    writeBytes(path("data/ERRTEXT.DAT"), {});
    const ToolRun create = run({"backup", "create", path("data"), "0", path("set")});
    ASSERT_EQ(create.status, 0) << create.err;
    const ToolRun extract = run({"backup", "extract", path("set"), "0", path("root")});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(readBytes(path("root/VOVOVAV/KASSE/STAMM.DAT")), readBytes(path("data/STAMM.DAT")));
}

TEST_F(MediumToolTest, MasterCreateRefusesWhatTheRecordCannotHold)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"4.3", "loud"}, "signal tones \"loud\": give on or off"},
        {{"12345678901234", "off"}, "longer than 13 characters"},
        {{"4.3\xE7\x89\x88", "off"}, "a character that CP1252 cannot represent"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(joined(args));
        const ToolRun r = run({"master", "create", args[0], args[1], path("stamm.dat")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("stamm.dat")));
    }
}

// Every byte of a stored name shows in the messages, and the cause after it: a NUL in a name
// must not end the message.
TEST_F(MediumBackupTest, MessagesShowEveryByteOfANameAndTheCause)
{
    writeData(path("data"));
    ASSERT_EQ(run({"backup", "create", path("data"), "3", path("good")}).status, 0);
    Bytes directory = readBytes(path("good/KAS00003.W01"));
    // Entry 1's path gets one more byte: "\VOVOVAV\KASSE\STAMM.DAT" followed by the byte given.
    const auto withByte = [&](std::uint8_t byte) {
        Bytes d = directory;
        const std::size_t length = d[8 + 1];
        d[8 + 1] = static_cast<std::uint8_t>(length + 1);
        d[8 + 2 + length] = byte;
        return d;
    };
    writeText(path("in/cat.src"), completeSource());
    ASSERT_EQ(run({"catalogue", "build", path("in/cat.src"), path("in/text.txt")}).status, 0);
    writeBytes(path("in/empty.txt"), {});
    writeText(path("in/package.txt"), "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n\\VOVOVAV\\LEER.TXT\tempty.txt\n");
    ASSERT_EQ(run({"package", "build", path("in/package.txt"), path("medium")}).status, 0);
    Bytes package = readBytes(path("medium/t_alvoD.000"));
    // Entry 2's path (\VOVOVAV\LEER.TXT) gets an undefined byte and a control byte in its name.
    package[1 + 63 + 1 + 10] = 0x90;
    package[1 + 63 + 1 + 11] = 0x07;

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"a NUL in a set's name",
         [&] {
             writeBytes(path("bad/KAS00003.W01"), withByte(0));
             writeBytes(path("bad/KAS00003.001"), readBytes(path("good/KAS00003.001")));
         },
         {"backup", "extract", path("bad"), "3", path("root")},
         "entry 1 (\\VOVOVAV\\KASSE\\STAMM.DAT\\x00): unsafe path: control character (byte 0) in the path"},
        {"the same in the list",
         [] {},
         {"backup", "list", path("bad")},
         "entry 1 (\\VOVOVAV\\KASSE\\STAMM.DAT\\x00): unsafe path: control character (byte 0) in the path"},
        {"an escape character in a set's name",
         [&] { writeBytes(path("bad/KAS00003.W01"), withByte(0x1B)); },
         {"backup", "extract", path("bad"), "3", path("root")},
         "STAMM.DAT\\x1B): unsafe path: control character"},
        {"bytes without a character in a package's name",
         [&] {
             writeBytes(path("pkg/t_alvoD.dat"), readBytes(path("medium/t_alvoD.dat")));
             writeBytes(path("pkg/t_alvoD.000"), package);
         },
         {"package", "extract", path("pkg"), path("root")},
         "entry 2 (\\VOVOVAV\\L\\x90\\x07R.TXT): unsafe target path: control character (byte 7) in the path"},
        {"a control character in a host folder's name",
         [] {},
         {"backup", "extract", path("x\ny"), "3", path("root")},
         path("x\\x0Ay").string() + "/KAS00003.W01: missing"},
        {"bytes that are not UTF-8 in a host folder's name",
         [] {},
         {"backup", "extract", path("x\xFFy"), "3", path("root")},
         path("x\\xFFy").string() + "/KAS00003.W01: missing"},
    };
    for (const Case& c : cases) {
        c.prepare();
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find('\0'), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(path("root"))) << c.name;
    }
}

// ---- Hostile input ---------------------------------------------------------------------------

// Everything below `root` without following links: relative path -> what it is (a file by its
// contents, a link by its target).
std::map<std::string, std::string> treeBelow(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status();
        const std::string name = fs::relative(it->path(), root).string();
        if (fs::is_symlink(status))
            tree[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status) && fs::file_size(it->path()) > (1u << 20))
            tree[name] = "file of " + std::to_string(fs::file_size(it->path())) + " bytes";
        else if (fs::is_regular_file(status))
            tree[name] = "file " + readText(it->path());
        else if (fs::is_directory(status))
            tree[name] = "folder";
        else
            tree[name] = "special";
    }
    return tree;
}

// Each case prepares a folder of its own with input files, a ROOTDIR, an output folder or a
// folder "outside"; the tool must refuse with status 2 and messages naming what is at fault, and
// nothing in that folder may change: no file is written anywhere, outside ROOTDIR least of all.
// Special files (FIFOs, devices) must be refused at once, without reading from them.
TEST_F(MediumToolTest, HostileInputIsRefusedBeforeAnythingIsWritten)
{
    const fs::path c = path("case");
    auto package = [&](const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<Bytes> contents;
        for (const auto& file : files)
            contents.emplace_back(file.second.begin(), file.second.end());
        std::vector<PackageSource> sources;
        for (std::size_t i = 0; i < files.size(); ++i)
            sources.push_back({files[i].first, contents[i]});
        const PackageFiles built = buildPackage(sources);
        ASSERT_TRUE(built.ok()) << built.error;
        writeBytes(c / "pkg/t_alvoD.000", Bytes(built.directory.begin(), built.directory.end()));
        writeBytes(c / "pkg/t_alvoD.dat", built.data);
    };
    auto backupSet = [&](const std::vector<std::string>& paths) {
        const Bytes records(20, 1);
        std::vector<BackupSource> sources;
        for (const std::string& p : paths)
            sources.push_back({p, 10, 0, records});
        const BackupSetFiles built = buildBackupSet(sources);
        ASSERT_TRUE(built.ok()) << built.error;
        writeBytes(c / "sets/KAS00001.W01", Bytes(built.directory.begin(), built.directory.end()));
        writeBytes(c / "sets/KAS00001.001", built.volume);
    };
    auto fifo = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
    };
    auto zeros = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        fs::create_symlink("/dev/zero", p);
    };
    auto link = [&](const fs::path& target, const fs::path& p) {
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    };
    auto dataFiles = [&] {
        for (const char* name : {"STAMM.DAT", "KASSEDAT.DAT", "KASSEDAT.IX1", "PP.DAT", "ERRTEXT.DAT"})
            writeBytes(c / "data" / name, {});
    };
    const std::string pkg = (c / "pkg").string();
    const std::string root = (c / "root").string();
    const std::vector<std::string> extract = {"package", "extract", pkg, root};
    const std::vector<std::string> extractSet = {"backup", "extract", (c / "sets").string(), "1", root};

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> args;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // A package must not reach outside ROOTDIR through links that ROOTDIR holds.
        {"a folder link inside ROOTDIR",
         [&] {
             package({{"\\VOVOVAV\\TDB\\a.txt", "a"}});
             fs::create_directories(c / "outside");
             link("../outside", c / "root/VOVOVAV");
         },
         extract,
         {"entry 1 (\\VOVOVAV\\TDB\\a.txt): " + root + "/VOVOVAV is a symbolic link"}},
        {"a file link inside ROOTDIR",
         [&] {
             package({{"\\VOVOVAV\\a.txt", "a"}});
             link("../../outside/a.txt", c / "root/VOVOVAV/a.txt");
         },
         extract,
         {root + "/VOVOVAV/a.txt is a symbolic link"}},
        {"a link found ignoring letter case",
         [&] {
             package({{"\\VOVOVAV\\TDB\\a.txt", "a"}});
             link("/tmp", c / "root/vovovav/tdb");
         },
         extract,
         {root + "/vovovav/tdb is a symbolic link"}},
        // Names as the installer sees them.
        {"an entry named like another's temporary file",
         [&] {
             package({{"\\VOVOVAV\\X", "x"}, {"\\VOVOVAV\\X.neu~", "y"}});
         },
         extract,
         {"entry 2 (\\VOVOVAV\\X.neu~) ends in .neu~, the name of a file still being written"}},
        {"the temporary suffix in another letter case, first",
         [&] {
             package({{"\\VOVOVAV\\x.NEU~", "y"}, {"\\vovovav\\X", "x"}});
         },
         extract,
         {"entry 1 (\\VOVOVAV\\x.NEU~) ends in .neu~"}},
        {"two names in other letter case",
         [&] {
             package({{"\\VOVOVAV\\Liste.txt", "1"}, {"\\vovovav\\LISTE.TXT", "2"}});
         },
         extract,
         {"entry 2 (\\vovovav\\LISTE.TXT) and entry 1 (\\VOVOVAV\\Liste.txt) are one file on the drive"}},
        {"two names with CP1252 letters in other case",
         [&] {
             package({{"\\VOVOVAV\\\xE4rger", "1"}, {"\\VOVOVAV\\\xC4RGER", "2"}});
         },
         extract,
         {"entry 2 (\\VOVOVAV\\\xC3\x84RGER) and entry 1 (\\VOVOVAV\\\xC3\xA4rger) are one file"}},
        {"two bytes without a character",
         [&] {
             package({{"\\VOVOVAV\\x\x81", "1"}, {"\\VOVOVAV\\x\x8D", "2"}});
         },
         extract,
         {"entry 2 (\\VOVOVAV\\x\\x8D) and entry 1 (\\VOVOVAV\\x\\x81) are one file"}},
        {"a file, then an entry below it",
         [&] {
             package({{"\\VOVOVAV\\A", "a"}, {"\\VOVOVAV\\A\\B", "b"}, {"\\VOVOVAV\\C", "c"}});
         },
         extract,
         {"entry 2 (\\VOVOVAV\\A\\B) needs a folder where entry 1 (\\VOVOVAV\\A) is a file"}},
        {"a folder, then a file in its place",
         [&] {
             package({{"\\VOVOVAV\\A\\B", "b"}, {"/vovovav/a", "a"}});
         },
         extract,
         {"entry 2 (/vovovav/a) is a file where entry 1 (\\VOVOVAV\\A\\B) needs a folder"}},
        // What ROOTDIR holds already.
        {"a file in ROOTDIR where a folder is needed",
         [&] {
             package({{"\\VOVOVAV\\a.txt", "a"}});
             writeText(c / "root/VOVOVAV", "file");
         },
         extract,
         {"entry 1 (\\VOVOVAV\\a.txt): needs " + root + "/VOVOVAV as a folder, but it is a file"}},
        {"a folder in ROOTDIR where a file goes",
         [&] {
             package({{"\\VOVOVAV\\a.txt", "a"}});
             fs::create_directories(c / "root/vovovav/A.TXT");
         },
         extract,
         {root + "/vovovav/A.TXT is a folder, not a file"}},
        {"a folder in ROOTDIR at a temporary name",
         [&] {
             package({{"\\VOVOVAV\\a.txt", "a"}});
             fs::create_directories(c / "root/VOVOVAV/a.txt.neu~");
         },
         extract,
         {"its temporary file " + root + "/VOVOVAV/a.txt.neu~ is a folder"}},
        {"ROOTDIR is a file",
         [&] {
             package({{"\\VOVOVAV\\a.txt", "a"}});
             writeText(c / "root", "file");
         },
         extract,
         {root + ": cannot open the folder"}},
        // A package brings program files only, as the installer takes it.
        {"an entry outside the program folder",
         [&] {
             package({{"\\briefe\\brief.txt", "a"}});
         },
         extract,
         {"entry 1 (\\briefe\\brief.txt) lies outside the program folder \\VOVOVAV"}},
        {"an entry in a kept folder",
         [&] {
             package({{"\\VOVOVAV\\KASSE\\alt001\\KASSEDAT.DAT", "a"}});
         },
         extract,
         {"lies in a folder that keeps replaced data files"}},
        // Special files as input.
        {"the package data is a FIFO",
         [&] {
             package({{"\\a", "a"}});
             fs::remove(c / "pkg/t_alvoD.dat");
             fifo(c / "pkg/t_alvoD.dat");
         },
         extract,
         {pkg + "/t_alvoD.dat: a FIFO, not a regular file"}},
        {"the package data is /dev/zero",
         [&] {
             package({{"\\a", "a"}});
             fs::remove(c / "pkg/t_alvoD.dat");
             zeros(c / "pkg/t_alvoD.dat");
         },
         {"package", "list", pkg},
         {pkg + "/t_alvoD.dat: a character device, not a regular file"}},
        {"the package directory is a folder",
         [&] {
             package({{"\\a", "a"}});
             fs::remove(c / "pkg/t_alvoD.000");
             fs::create_directories(c / "pkg/T_ALVOD.000");
         },
         extract,
         {pkg + "/T_ALVOD.000: a folder, not a regular file"}},
        {"a backup set with one file twice",
         [&] {
             backupSet({"\\VOVOVAV\\KASSE\\A.DAT", "\\vovovav\\kasse\\a.dat"});
         },
         extractSet,
         {"entry 2 (\\vovovav\\kasse\\a.dat) and entry 1 (\\VOVOVAV\\KASSE\\A.DAT) are one file"}},
        {"a backup set writing through a link",
         [&] {
             backupSet({"\\VOVOVAV\\KASSE\\A.DAT"});
             link("../outside", c / "root/VOVOVAV");
         },
         extractSet,
         {root + "/VOVOVAV is a symbolic link"}},
        {"the backup volume is a FIFO",
         [&] {
             backupSet({"\\A.DAT"});
             fs::remove(c / "sets/KAS00001.001");
             fifo(c / "sets/KAS00001.001");
         },
         extractSet,
         {"KAS00001.001: a FIFO, not a regular file"}},
        {"the backup volume is /dev/zero",
         [&] {
             backupSet({"\\A.DAT"});
             fs::remove(c / "sets/KAS00001.001");
             zeros(c / "sets/KAS00001.001");
         },
         {"backup", "list", (c / "sets").string()},
         {"KAS00001.001: a character device"}},
        {"a data file is a FIFO",
         [&] {
             dataFiles();
             fs::remove(c / "data/PP.DAT");
             fifo(c / "data/PP.DAT");
         },
         {"backup", "create", (c / "data").string(), "3", (c / "out").string()},
         {"PP.DAT: a FIFO, not a regular file"}},
        {"a catalogue is a FIFO",
         [&] { fifo(c / "text.txt"); },
         {"catalogue", "dump", (c / "text.txt").string()},
         {"text.txt: a FIFO, not a regular file"}},
        {"a catalogue is /dev/zero",
         [&] { zeros(c / "text.txt"); },
         {"catalogue", "check", (c / "text.txt").string()},
         {"text.txt: a character device"}},
        {"a catalogue larger than any",
         [&] {
             writeText(c / "text.txt", "");
             fs::resize_file(c / "text.txt", std::uintmax_t{1} << 32);  // sparse: nothing to read
         },
         {"catalogue", "check", (c / "text.txt").string()},
         {"text.txt: 4294967296 bytes, more than any catalogue can hold"}},
        {"a catalogue source is a FIFO",
         [&] { fifo(c / "src.txt"); },
         {"catalogue", "build", (c / "src.txt").string(), (c / "out/text.txt").string()},
         {"src.txt: a FIFO"}},
        {"a manifest is /dev/zero",
         [&] { zeros(c / "package.txt"); },
         {"package", "build", (c / "package.txt").string(), (c / "out").string()},
         {"package.txt: a character device"}},
        {"a package source is a FIFO",
         [&] {
             writeText(c / "src.txt", completeSource());
             ASSERT_EQ(run({"catalogue", "build", (c / "src.txt").string(), (c / "text.txt").string()}).status, 0);
             writeText(c / "package.txt", "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n\\VOVOVAV\\A\tpipe\n");
             fifo(c / "pipe");
         },
         {"package", "build", (c / "package.txt").string(), (c / "out").string()},
         {"pipe: a FIFO, not a regular file"}},
        {"a manifest line without end",
         [&] { writeText(c / "package.txt", "# " + std::string(5000, 'x') + "\n"); },
         {"package", "build", (c / "package.txt").string(), (c / "out").string()},
         {"package.txt:1: line longer than 4096 bytes"}},
        {"two manifest targets the installer sees as one file",
         [&] {
             writeText(c / "src.txt", completeSource());
             ASSERT_EQ(run({"catalogue", "build", (c / "src.txt").string(), (c / "text.txt").string()}).status, 0);
             writeText(c / "package.txt",
                       "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n\\VOVOVAV\\TDB\\TEXT.TXT\\x\ttext.txt\n");
         },
         {"package", "build", (c / "package.txt").string(), (c / "out").string()},
         {"package.txt:2: \\VOVOVAV\\TDB\\TEXT.TXT\\x needs \\VOVOVAV\\TDB\\TEXT.TXT as a folder, but "}},
    };
    for (const Case& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        fs::remove_all(c);
        fs::create_directories(c);
        hostile.prepare();
        const std::map<std::string, std::string> before = treeBelow(c);
        const ToolRun r = run(hostile.args);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const std::string& message : hostile.messages)
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
        EXPECT_EQ(treeBelow(c), before);
    }
    fs::remove_all(c);
}

// ---- Drive map -------------------------------------------------------------------------------

// Sets environment variables for the tool's runs and puts the old values back.
class Environment {
public:
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The lines of the table below its two heading lines.
std::vector<std::string> driveLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines.size() > 2 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : std::vector<std::string>{};
}

TEST_F(MediumToolTest, DrivesPrintsTheMapTheInstallerUses)
{
    Environment env;
    // A map given by TALVO_DRIVES, with a drive of each kind.
    const fs::path map = path("map");
    fs::create_directories(path("disk-c"));
    fs::create_directories(path("disk e"));
    fs::create_directories(map);
    fs::create_directory_symlink(path("disk-c"), map / "C");
    fs::create_directory_symlink(path("nowhere"), map / "D");
    fs::create_directory_symlink(path("disk e"), map / "E");
    writeText(map / "E.readonly", "");
    writeText(map / "E.free", "12345");
    env.set("TALVO_DRIVES", map.string());
    ToolRun r = run({"drives"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TALVO_DRIVES=" + map.string()), std::string::npos) << r.out;
    const std::string c = fs::canonical(path("disk-c")).string();
    const std::string e = fs::canonical(path("disk e")).string();
    std::vector<std::string> lines = driveLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 14), "C:     yes    ") << lines[0];
    EXPECT_TRUE(lines[0].ends_with("  no               " + c)) << lines[0];
    EXPECT_EQ(lines[1], "D:     no     -                no               " + (map / "D").string());
    EXPECT_EQ(lines[2], "E:     yes    12345            yes              " + e);

    // Without it: the default map, a stick from the mount table (not mounted here: no medium).
    env.set("TALVO_DRIVES", std::nullopt);
    env.set("HOME", path("home").string());
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("WINEPREFIX", std::nullopt);
    writeText(path("mountinfo"),
              "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
              "40 1 8:17 / /media/anna/MY\\040STICK ro,nosuid - vfat /dev/sdb1 ro\n"
              "41 1 8:18 / /media/anna/bad\\012name rw - vfat /dev/sdc1 rw\n");
    env.set("TALVO_MOUNTINFO", path("mountinfo").string());
    const fs::path start = path("medium");
    fs::create_directories(start);
    const fs::path saved = fs::current_path();
    fs::current_path(start);
    r = run({"drives"});
    fs::current_path(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("default map"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
    lines = driveLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("C:     yes")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(fs::canonical(path("home/.local/share/talvo/drive_c")).string())) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("D:     yes")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(fs::canonical(start).string())) << lines[1];
    EXPECT_EQ(lines[2], "E:     no     -                no               /media/anna/MY STICK");

    // A Wine prefix in the home folder: its drives, the start medium as D, the stick after them.
    const fs::path prefix = path("home/.wine");
    fs::create_directories(prefix / "drive_c");
    fs::create_directories(prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
    fs::create_directory_symlink(path("disk e"), prefix / "dosdevices/e:");
    fs::create_directory_symlink("/", prefix / "dosdevices/z:");
    fs::current_path(start);
    r = run({"drives"});
    fs::current_path(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Drive map: Wine's drive map of the prefix " + fs::canonical(prefix).string()),
              std::string::npos)
        << r.out;
    lines = driveLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(lines[0].starts_with("C:     yes")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(fs::canonical(prefix / "drive_c").string())) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(fs::canonical(start).string())) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("E:     yes")) << lines[2];
    EXPECT_TRUE(lines[2].ends_with(e)) << lines[2];
    EXPECT_EQ(lines[3], "F:     no     -                no               /media/anna/MY STICK");

    // An unusable TALVO_DRIVES is refused.
    env.set("TALVO_DRIVES", path("nothing-here").string());
    r = run({"drives"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("TALVO_DRIVES"), std::string::npos) << r.err;
}

// ---- Whole media: image and check ------------------------------------------------------------

namespace {

void writeElf(const fs::path& path, const testing::ElfParts& parts, bool executable = false)
{
    writeBytes(path, testing::makeElf(parts).bytes);
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// Changes every occurrence of `from` in the file to `to` (of the same length); how many.
std::size_t patch(const fs::path& file, const std::string& fromText, const std::string& toText)
{
    Bytes bytes = readBytes(file);
    const Bytes from(fromText.begin(), fromText.end());
    const Bytes to(toText.begin(), toText.end());
    std::size_t count = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), at);
        ++count;
    }
    writeBytes(file, bytes);
    return count;
}

// The offset of the first byte in which two files differ (the shorter one's size when one is the
// start of the other); nullopt when they are the same.
std::optional<std::size_t> firstDifference(const Bytes& a, const Bytes& b)
{
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() && y == b.end())
        return std::nullopt;
    return static_cast<std::size_t>(x - a.begin());
}

}  // namespace

// A complete medium: the demo medium's files, a launcher, an autorun file and a small runtime of
// made-up ELF files that need one bundled library and the host's libraries.
class MediumImageTest : public MediumToolTest {
public:
    // For the damage of a case, which may build a part with the tool.
    using MediumToolTest::path;
    using MediumToolTest::run;

protected:
    void SetUp() override
    {
        MediumToolTest::SetUp();
        m_medium = path("medium");
        // The demo medium's package, set and handbooks; the runtime here is a small one of our own.
        fs::create_directories(m_medium);
        for (const auto& entry : fs::directory_iterator(TALVO_DEMO_MEDIUM)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name != "setup" && name != "autorun")
                fs::copy_file(entry.path(), m_medium / name);
        }
        writeText(m_medium / "setup", "#!/bin/sh\nexec \"$(dirname \"$0\")/runtime/bin/setup\" \"$@\"\n");
        fs::permissions(m_medium / "setup", fs::perms(0755));
        writeText(m_medium / "autorun", "[Desktop Entry]\nType=Application\nExec=sh setup\n");
        writeText(m_medium / "runtime/qt.conf", "[Paths]\nPrefix = ..\n");
        writeElf(m_medium / "runtime/bin/setup", program(), true);
        writeElf(m_medium / "runtime/lib/libQt6Core.so.6", library("libQt6Core.so.6", {"libc.so.6"}));
        testing::ElfParts plugin;
        plugin.needed = {"libQt6Core.so.6", "libxcb.so.1", "libc.so.6"};
        plugin.runPath = "$ORIGIN/../../lib";
        writeElf(m_medium / "runtime/plugins/platforms/libqxcb.so", plugin);
        // The tool's temporary folders go here, so that the test sees whether they are gone.
        fs::create_directories(path("tmp"));
        m_env.set("TMPDIR", path("tmp").string());
        m_env.set("SOURCE_DATE_EPOCH", std::nullopt);
    }

    static testing::ElfParts program()
    {
        testing::ElfParts parts;
        parts.needed = {"libQt6Core.so.6", "libc.so.6"};
        parts.runPath = "$ORIGIN/../lib";
        parts.interpreter = "/lib64/ld-linux-x86-64.so.2";
        return parts;
    }

    static testing::ElfParts library(const std::string& soname, std::vector<std::string> needed)
    {
        testing::ElfParts parts;
        parts.soname = soname;
        parts.needed = std::move(needed);
        parts.runPath = "$ORIGIN";
        return parts;
    }

    ToolRun image(const fs::path& out) { return run({"medium", "image", m_medium.string(), out.string()}); }
    ToolRun check(const fs::path& target) { return run({"medium", "check", target.string()}); }

    bool temporaryFoldersGone() const { return fs::is_empty(m_dir / "tmp"); }

    fs::path m_medium;
    Environment m_env;
};

TEST_F(MediumImageTest, ACompleteMediumPassesAsFolderAndAsImage)
{
    const ToolRun folder = check(m_medium);
    EXPECT_EQ(folder.status, 0) << folder.err;
    ASSERT_EQ(image(path("TALVO.iso")).status, 0);
    const ToolRun fromImage = check(path("TALVO.iso"));
    EXPECT_EQ(fromImage.status, 0) << fromImage.err;
    EXPECT_EQ(fromImage.err, "");
    for (const std::string expected :
         {"ISO 9660 with Rock Ridge and Joliet, volume \"TALVO\"", "initial set KAS00000: 5 files, data version 4.3",
          "handbooks: 4 of 4", "runtime: 3 programs and libraries", "size of the medium: ", "size of the runtime: "})
        EXPECT_NE(fromImage.out.find(expected), std::string::npos) << expected << "\n" << fromImage.out;
    // The folder and the image read out of it are the same medium.
    const auto sizeLine = [](const std::string& out) { return out.substr(out.find("size of the medium")); };
    EXPECT_EQ(sizeLine(folder.out), sizeLine(fromImage.out));
    EXPECT_TRUE(temporaryFoldersGone());
}

TEST_F(MediumImageTest, TheSameMediumGivesTheSameImageBytes)
{
    ASSERT_EQ(image(path("first.iso")).status, 0);
    // A copy made later, with other file times and permissions (the same run bits), gives the same bytes.
    const fs::path copy = path("copy");
    fs::copy(m_medium, copy, fs::copy_options::recursive);
    fs::last_write_time(copy / "setup", fs::file_time_type::clock::now() - std::chrono::hours(30));
    fs::permissions(copy / "autorun", fs::perms(0600));
    ASSERT_EQ(run({"medium", "image", copy.string(), path("second.iso").string()}).status, 0);
    EXPECT_EQ(firstDifference(readBytes(path("first.iso")), readBytes(path("second.iso"))), std::nullopt);

    m_env.set("SOURCE_DATE_EPOCH", "1700000000");
    ASSERT_EQ(image(path("dated.iso")).status, 0);
    const std::string dated = readText(path("dated.iso"));
    EXPECT_NE(dated.find("2023111422132000"), std::string::npos) << "the volume's time is SOURCE_DATE_EPOCH's";
    EXPECT_NE(firstDifference(readBytes(path("dated.iso")), readBytes(path("first.iso"))), std::nullopt);

    m_env.set("SOURCE_DATE_EPOCH", "yesterday");
    const ToolRun refused = image(path("bad.iso"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("SOURCE_DATE_EPOCH=\"yesterday\""), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(path("bad.iso")));
}

// The sector at which a file's data starts in an image (files start on whole sectors); nullopt
// when its first sector is nowhere.
std::optional<std::size_t> sectorOf(const Bytes& image, const Bytes& file)
{
    constexpr std::size_t Sector = 2048;
    Bytes first(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), Sector)));
    first.resize(Sector, 0);
    for (std::size_t at = 0; at + Sector <= image.size(); at += Sector)
        if (std::equal(first.begin(), first.end(), image.begin() + static_cast<std::ptrdiff_t>(at)))
            return at / Sector;
    return std::nullopt;
}

TEST_F(MediumImageTest, WhatAStartReadsLiesFirstInTheImageInTheOrderItIsRead)
{
    // A library only the X11 plugin needs, one nothing needs, and a large one (as the ICU data)
    // that the program's library needs.
    writeElf(m_medium / "runtime/lib/libQt6Core.so.6", library("libQt6Core.so.6", {"libicudata.so.72", "libc.so.6"}));
    testing::ElfParts plugin;
    plugin.needed = {"libQt6XcbQpa.so.6", "libxcb.so.1", "libc.so.6"};
    plugin.runPath = "$ORIGIN/../../lib";
    writeElf(m_medium / "runtime/plugins/platforms/libqxcb.so", plugin);
    writeElf(m_medium / "runtime/lib/libQt6XcbQpa.so.6", library("libQt6XcbQpa.so.6", {"libQt6Core.so.6"}));
    writeElf(m_medium / "runtime/lib/libQt6WaylandClient.so.6", library("libQt6WaylandClient.so.6", {}));
    const fs::path large = m_medium / "runtime/lib/libicudata.so.72";
    writeElf(large, library("libicudata.so.72", {}));
    fs::resize_file(large, 17 * 1000 * 1000);
    ASSERT_EQ(image(path("TALVO.iso")).status, 0);

    const Bytes bytes = readBytes(path("TALVO.iso"));
    const std::vector<std::string> startOrder = {"setup",
                                                 "runtime/bin/setup",
                                                 "runtime/lib/libQt6Core.so.6",
                                                 "runtime/qt.conf",
                                                 "runtime/plugins/platforms/libqxcb.so",
                                                 "runtime/lib/libQt6XcbQpa.so.6",
                                                 "runtime/lib/libicudata.so.72"};
    std::vector<std::size_t> sectors;
    for (const std::string& file : startOrder) {
        const auto sector = sectorOf(bytes, readBytes(m_medium / file));
        ASSERT_TRUE(sector.has_value()) << file;
        sectors.push_back(*sector);
    }
    EXPECT_TRUE(std::is_sorted(sectors.begin(), sectors.end()));
    // What a start does not read comes after all of it.
    for (const std::string file :
         {"t_alvoD.dat", "TALVO-Handbuch.pdf", "autorun", "KAS00000.W01", "runtime/lib/libQt6WaylandClient.so.6"}) {
        const auto sector = sectorOf(bytes, readBytes(m_medium / file));
        ASSERT_TRUE(sector.has_value()) << file;
        EXPECT_GT(*sector, sectors.back()) << file;
    }
    // The image is still a whole medium.
    const ToolRun checked = check(path("TALVO.iso"));
    EXPECT_EQ(checked.status, 0) << checked.err;
}

TEST_F(MediumImageTest, ImageRefusesWhatAMediumCannotHoldAndLeavesNoHalfFile)
{
    ASSERT_EQ(::mkfifo((m_medium / "pipe").c_str(), 0644), 0);
    const ToolRun fifo = image(path("TALVO.iso"));
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("pipe: not a file, folder or symbolic link"), std::string::npos) << fifo.err;
    fs::remove(m_medium / "pipe");
    const ToolRun inside = image(m_medium / "TALVO.iso");
    EXPECT_EQ(inside.status, 2);
    EXPECT_NE(inside.err.find("may not lie inside the medium folder"), std::string::npos) << inside.err;
    EXPECT_FALSE(fs::exists(path("TALVO.iso")));
    EXPECT_FALSE(fs::exists(m_medium / "TALVO.iso"));
}

struct BadMedium {
    const char* name;
    std::function<void(const fs::path& medium, MediumImageTest& test)> damage;
    const char* cause;
};

// Each damage, in the folder and (made after the damage) in the image: status 2 with the cause.
TEST_F(MediumImageTest, DamagedOrIncompleteMediaAreRefusedWithTheCause)
{
    const BadMedium cases[] = {
        {"no launcher", [](const fs::path& m, auto&) { fs::remove(m / "setup"); }, "setup is missing"},
        {"no package data", [](const fs::path& m, auto&) { fs::remove(m / "t_alvoD.dat"); }, "t_alvoD.dat: missing"},
        {"damaged catalogue",
         [](const fs::path& m, auto&) {
             // The first record's kind byte (after the block's two length bytes): every record then
             // joins the run it begins, and the catalogue no longer has seven runs.
             Bytes data = readBytes(m / "t_alvoD.dat");
             ASSERT_EQ(data[2], 'E');
             data[2] = 'U';
             writeBytes(m / "t_alvoD.dat", data);
         },
         "entry 1 (\\VOVOVAV\\TDB\\text.txt)"},
        {"initial set cut short", [](const fs::path& m, auto&) { fs::resize_file(m / "KAS00000.001", 4096 + 100); },
         "KAS00000.001"},
        {"initial set of an old data version",
         [](const fs::path& m, MediumImageTest& t) {
             const fs::path data = t.path("data");
             fs::copy(TALVO_DEMO_DATA, data);
             // The version field: length byte at 79, then the characters.
             Bytes master = readBytes(data / "STAMM.DAT");
             master[80] = '3', master[82] = '9';
             writeBytes(data / "STAMM.DAT", master);
             ASSERT_EQ(t.run({"backup", "create", data.string(), "0", m.string()}).status, 0);
         },
         "the master record has the data version \"3.9\""},
        {"handbook missing", [](const fs::path& m, auto&) { fs::remove(m / "Ratgeber für Vereinsbuchführung.pdf"); },
         "the handbook \"Ratgeber für Vereinsbuchführung.pdf\" is missing"},
        {"runtime library missing", [](const fs::path& m, auto&) { fs::remove(m / "runtime/lib/libQt6Core.so.6"); },
         "runtime/bin/setup: needs libQt6Core.so.6, which is neither in runtime/lib nor on the host list"},
        {"a library neither bundled nor on the host list",
         [](const fs::path& m, auto&) {
             writeElf(m / "runtime/lib/libQt6Core.so.6", library("libQt6Core.so.6", {"libicuuc.so.72", "libc.so.6"}));
         },
         "runtime/lib/libQt6Core.so.6: needs libicuuc.so.72, which is neither in runtime/lib nor on the host list"},
        {"an old-style run path into the host's folders, searched before runtime/lib",
         [](const fs::path& m, auto&) {
             testing::ElfParts parts = program();
             parts.runPath.clear();
             parts.rPath = "/usr/lib/x86_64-linux-gnu:$ORIGIN/../lib";
             writeElf(m / "runtime/bin/setup", parts, true);
         },
         "runtime/bin/setup: its run path \"/usr/lib/x86_64-linux-gnu:$ORIGIN/../lib\" leads out of the runtime"},
        {"a library for another machine",
         [](const fs::path& m, auto&) {
             testing::ElfParts parts = library("libQt6Core.so.6", {"libc.so.6"});
             parts.machine = 183;  // AArch64
             writeElf(m / "runtime/lib/libQt6Core.so.6", parts);
         },
         "needs libQt6Core.so.6, but runtime/lib/libQt6Core.so.6 is made for another machine"},
        {"a catalogue without a text the setup program shows",
         [](const fs::path& m, MediumImageTest& t) {
             // One required text left out, of a kind that keeps others: the catalogue still loads.
             std::map<char, int> perKind;
             for (const CatalogueNumber& n : RequiredCatalogueNumbers)
                 ++perKind[n.kind];
             const CatalogueNumber gap = *std::find_if(RequiredCatalogueNumbers.begin(), RequiredCatalogueNumbers.end(),
                                                       [&](const CatalogueNumber& n) { return perKind[n.kind] > 1; });
             const std::string left = std::string(1, gap.kind) + " " + std::to_string(gap.number) + " ";
             std::string source;
             std::istringstream lines(completeSource());
             for (std::string line; std::getline(lines, line);) {
                 if (line.rfind(left, 0) != 0)
                     source += line + "\n";
             }
             writeText(t.path("cat.txt"), source);
             ASSERT_EQ(
                 t.run({"catalogue", "build", t.path("cat.txt").string(), t.path("pkg/text.txt").string()}).status, 0);
             writeText(t.path("pkg/package.txt"), "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n");
             ASSERT_EQ(t.run({"package", "build", t.path("pkg/package.txt").string(), m.string()}).status, 0);
         },
         "lacks texts the setup program shows"},
        {"a bundled library that is a link to a copy outside the medium",
         [](const fs::path& m, MediumImageTest& t) {
             const fs::path outside = t.path("host/libQt6Core.so.6");
             writeElf(outside, library("libQt6Core.so.6", {"libc.so.6"}));
             fs::remove(m / "runtime/lib/libQt6Core.so.6");
             fs::create_symlink(outside, m / "runtime/lib/libQt6Core.so.6");
         },
         "needs libQt6Core.so.6, which is neither in runtime/lib nor on the host list (runtime/lib/libQt6Core.so.6 "
         "leads out of runtime/lib)"},
        {"the runtime a link to a folder of the host",
         [](const fs::path& m, MediumImageTest& t) {
             fs::rename(m / "runtime", t.path("hostruntime"));
             // Out of the medium from the folder; from the image's files, nowhere.
             fs::create_directory_symlink("../hostruntime", m / "runtime");
         },
         "runtime: a link that leads "},
        {"damaged library", [](const fs::path& m, auto&) { fs::resize_file(m / "runtime/lib/libQt6Core.so.6", 100); },
         "runtime/lib/libQt6Core.so.6: the program header table"},
        {"platform plugin missing",
         [](const fs::path& m, auto&) { fs::remove(m / "runtime/plugins/platforms/libqxcb.so"); },
         "runtime/plugins/platforms/libqxcb.so is missing"},
    };
    for (const BadMedium& bad : cases) {
        fs::remove_all(m_medium);
        fs::remove_all(path("data"));
        SetUp();
        bad.damage(m_medium, *this);
        const ToolRun folder = check(m_medium);
        EXPECT_EQ(folder.status, 2) << bad.name;
        EXPECT_NE(folder.err.find(bad.cause), std::string::npos) << bad.name << ":\n" << folder.err;
        const ToolRun imaged = image(path("bad.iso"));
        ASSERT_EQ(imaged.status, 0) << bad.name << ": " << imaged.err;
        const ToolRun fromImage = check(path("bad.iso"));
        EXPECT_EQ(fromImage.status, 2) << bad.name;
        EXPECT_NE(fromImage.err.find(bad.cause), std::string::npos) << bad.name << ":\n" << fromImage.err;
        EXPECT_EQ(fromImage.err.find(path("tmp").string()), std::string::npos) << "names the image's files as such";
        EXPECT_TRUE(temporaryFoldersGone()) << bad.name;
    }
}

TEST_F(MediumImageTest, DamagedImagesAreRefusedWithTheCause)
{
    ASSERT_EQ(image(path("TALVO.iso")).status, 0);
    const Bytes whole = readBytes(path("TALVO.iso"));
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* cause;
    } cases[] = {
        {"cut in half", [&](const fs::path& f) { fs::resize_file(f, whole.size() / 2); }, "cut short"},
        {"cut in the volume descriptors", [&](const fs::path& f) { fs::resize_file(f, 20000); },
         "too short for an ISO 9660 image"},
        {"no image at all", [&](const fs::path& f) { writeBytes(f, pattern(100000, 5)); }, "not an ISO 9660 image"},
        {"no Rock Ridge",
         [&](const fs::path& f) {
             // The SUSP indicator in the root folder's first record tells a reader that Rock Ridge is there.
             EXPECT_EQ(patch(f, std::string("SP\x07\x01\xBE\xEF", 6), std::string("XX\x07\x01\xBE\xEF", 6)), 1U);
         },
         "the image has no Rock Ridge"},
    };
    for (const auto& c : cases) {
        writeBytes(path("damaged.iso"), whole);
        c.damage(path("damaged.iso"));
        const ToolRun r = check(path("damaged.iso"));
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find("damaged.iso: "), std::string::npos) << c.name << ":\n" << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.name << ":\n" << r.err;
        EXPECT_TRUE(temporaryFoldersGone()) << c.name;
    }

    // Run bits are what Rock Ridge carries for the launcher: an image without them is refused.
    fs::permissions(m_medium / "runtime/bin/setup", fs::perms(0644));
    ASSERT_EQ(image(path("nobits.iso")).status, 0);
    const ToolRun noBits = check(path("nobits.iso"));
    EXPECT_EQ(noBits.status, 2);
    EXPECT_NE(noBits.err.find("runtime/bin/setup has no run bit in the image"), std::string::npos) << noBits.err;
}

}  // namespace
}  // namespace talvo
