// Hostile media and drive contents for the installation run: a table of cases, each a whole run
// of the installer in its own child process. Every case asserts that no success is shown over
// bad data, that not a byte of the user's earlier files is lost (a copy kept in a folder ALTnnn
// of the data folder counts as kept), and that the run ends within the harness's limit.
#include "global/global.h"
#include "formats/packageformat.h"
#include "tests/support/scenario.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <ostream>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

const std::string Success = "Die Installation von TALVO wurde erfolgreich abgeschlossen.";
const std::string Aborted = "Installation abgebrochen";

std::vector<std::uint8_t> readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void makeFifo(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return s;
}

// A master record of the given version with a recognisable pattern in the other bytes.
std::vector<std::uint8_t> masterRecord(const std::string& version, std::uint8_t seed = 1)
{
    std::vector<std::uint8_t> record(MasterRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>((i + seed) % 251 + 1);
    record[MasterField::SignalTones] = 0;
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    for (std::size_t i = 0; i < version.size(); ++i)
        record[MasterField::DataVersion + 1 + i] = static_cast<std::uint8_t>(version[i]);
    return record;
}

// The user's own cash records: not what any package carries.
std::vector<std::uint8_t> usersBookings()
{
    std::vector<std::uint8_t> bytes(1134);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// The demo medium's package with extra entries after the demo catalogue (or a catalogue of
// the case's own in its place).
void writePackage(const fs::path& medium, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& extra,
                  const std::vector<std::uint8_t>* catalogue = nullptr)
{
    std::vector<PackageSource> sources;
    sources.push_back(
        {"\\VOVOVAV\\TDB\\text.txt", catalogue != nullptr ? *catalogue : readBytes(TALVO_DEMO_CATALOGUE)});
    for (const auto& [path, bytes] : extra)
        sources.push_back({path, bytes});
    const PackageFiles files = buildPackage(sources);
    ASSERT_TRUE(files.ok()) << files.error;
    writeBytes(medium / "t_alvoD.000", {files.directory.begin(), files.directory.end()});
    writeBytes(medium / "t_alvoD.dat", files.data);
}

// Every regular file below a folder, by its path relative to the folder.
std::map<std::string, std::vector<std::uint8_t>> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).generic_string()] = readBytes(e.path());
    return files;
}

// Bytes of the data folder's earlier files that are neither where they were nor kept in ALTnnn.
std::uint64_t bytesLost(const std::map<std::string, std::vector<std::uint8_t>>& before, const fs::path& dataFolder)
{
    const auto after = filesBelow(dataFolder);
    std::uint64_t lost = 0;
    for (const auto& [name, bytes] : before) {
        if (auto it = after.find(name); it != after.end() && it->second == bytes)
            continue;
        const std::string leaf = upper(fs::path(name).filename().string());
        const bool kept = std::any_of(after.begin(), after.end(), [&](const auto& other) {
            const std::string path = upper(other.first);
            return path.starts_with("ALT") && path.ends_with("/" + leaf) && other.second == bytes;
        });
        if (!kept)
            lost += bytes.size();
    }
    return lost;
}

struct Case {
    const char* name;
    // Prepares drive C (its root) and the medium (its folder).
    std::function<void(Scenario& s, const fs::path& c, const fs::path& medium)> prepare;
    bool succeeds;
    // Text of a message the run must show (empty: none asked for). A handbook that cannot be
    // copied is told, and the run still ends well: the program and the data are in place.
    std::string shows;
    // Further checks of drive C after the run.
    std::function<void(const fs::path& c)> check;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class HostileInstall : public ::testing::TestWithParam<Case> { };

TEST_P(HostileInstall, EndsWellAndKeepsTheUsersData)
{
    const Case& k = GetParam();
    Scenario s;
    const fs::path c = s.addDrive('C');
    const fs::path medium = s.useDemoMedium('D');
    k.prepare(s, c, medium);
    const auto before = filesBelow(c / "VOVOVAV/KASSE");
    s.typeDrive("C");
    const RunResult r = s.run();

    EXPECT_EQ(r.end, "exitProcess") << r.log;
    EXPECT_EQ(r.showedText(Success), k.succeeds);
    EXPECT_EQ(r.showedText(Aborted), !k.succeeds);
    if (!k.shows.empty()) {
        EXPECT_TRUE(r.showedText(k.shows)) << "texts shown:\n" << ::testing::PrintToString(r.texts());
    }
    EXPECT_EQ(bytesLost(before, c / "VOVOVAV/KASSE"), 0u);
    if (k.check)
        k.check(c);
}

// An existing installation of data version 4.3 with the user's own bookings.
void existingInstallation(const fs::path& c)
{
    writeBytes(c / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", usersBookings());
}

const std::string DamagedCatalogue =
    "Probleme bei der Installation;Fehler :4/0\\VOVOVAV\\TDB\\text.txt Bitte wenden Sie sich an KORVAN";

const Case Cases[] = {
    {"UpdateReplacesTheBookings",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         writePackage(medium, {{"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", std::vector<std::uint8_t>(81, 0)}});
     },
     true, "",
     [](const fs::path& c) {
         EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT"), std::vector<std::uint8_t>(81, 0));
         EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), usersBookings());
     }},
    {"UpdateReplacesTheMasterFile",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         writePackage(medium, {{"\\VOVOVAV\\KASSE\\STAMM.DAT", masterRecord("4.3", 9)}});
     },
     true, "",
     [](const fs::path& c) {
         EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/ALT001/stamm.dat"), masterRecord("4.3"));
         EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/stamm.dat"), masterRecord("4.3", 9));
     }},
    {"UpdateWithTheSameBytesKeepsNoCopy",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         writePackage(medium, {{"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", usersBookings()}});
     },
     true, "", [](const fs::path& c) { EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE/ALT001")); }},
    {"BrokenCatalogueInAnUpdate",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         writeBytes(c / "VOVOVAV/TDB/text.txt", readBytes(TALVO_DEMO_CATALOGUE));
         auto broken = readBytes(TALVO_DEMO_CATALOGUE);
         broken.resize(broken.size() / 2 + 7);
         writePackage(medium, {}, &broken);
     },
     false, DamagedCatalogue,
     [](const fs::path& c) {
         EXPECT_EQ(readBytes(c / "VOVOVAV/TDB/text.txt"), readBytes(TALVO_DEMO_CATALOGUE));
         EXPECT_FALSE(fs::exists(c / "VOVOVAV/TDB/text.txt.neu~"));
     }},
    {"FifoAsThePackageDataFile",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         makeFifo(medium / "t_alvoD.dat");
     },
     false,
     "Probleme bei der Installation;Fehler :1/5 Bitte wenden Sie sich an KORVAN",
     {}},
    {"FifoAsThePackageDirectory",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         makeFifo(medium / "t_alvoD.000");
     },
     false,
     "Probleme bei der Installation;Fehler :2/5 Bitte wenden Sie sich an KORVAN",
     {}},
    {"FifoAsAHandbook",
     [](Scenario&, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         makeFifo(medium / "TALVO-Handbuch.pdf");
     },
     true,
     "Das Handbuch TALVO-Handbuch.pdf konnte nicht kopiert werden: der Zugriff wird verweigert oder sie ist keine "
     "gewöhnliche Datei (Fehler 5).",
     {}},
    {"FifoAsTheInitialSet",
     [](Scenario&, const fs::path&, const fs::path& medium) { makeFifo(medium / "KAS00000.001"); }, false,
     "Die Datensicherung KAS00000.001 (nach C:\\WSICH-TALVOD) konnte nicht kopiert werden: der Zugriff wird "
     "verweigert oder sie ist keine gewöhnliche Datei (Fehler 5).",
     [](const fs::path& c) { EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE/STAMM.DAT")); }},
    {"FifoAtTheMasterFile",
     [](Scenario&, const fs::path& c, const fs::path&) {
         writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", usersBookings());
         makeFifo(c / "VOVOVAV/KASSE/STAMM.DAT");
     },
     false,
     "Die Stammdatei \\VOVOVAV\\KASSE\\stamm.dat kann nicht geöffnet werden: der Zugriff wird verweigert (Fehler 5). "
     "Die vorhandenen Daten bleiben unverändert.",
     [](const fs::path& c) { EXPECT_TRUE(fs::is_fifo(c / "VOVOVAV/KASSE/STAMM.DAT")); }},
    {"FullDiskDuringTheHandbookCopies",
     [](Scenario& s, const fs::path& c, const fs::path& medium) {
         existingInstallation(c);
         // Room for the package and the services' start, not for this handbook.
         writeBytes(medium / "Struktur des Kontenrahmens.pdf", std::vector<std::uint8_t>(8'300'000, '%'));
         s.setFreeBytes('C', 8'200'000);
     },
     true,
     "Das Handbuch Struktur des Kontenrahmens.pdf konnte nicht kopiert werden: auf dem Laufwerk ist nicht genügend "
     "Speicherplatz frei.",
     [](const fs::path& c) { EXPECT_FALSE(fs::exists(c / "VOVOVAV/Struktur des Kontenrahmens.pdf")); }},
    {"FullDiskDuringTheInitialSetCopy",
     [](Scenario& s, const fs::path&, const fs::path& medium) {
         // A fresh installation: the set's volume does not fit, so there would be nothing to restore.
         writeBytes(medium / "KAS00000.001", std::vector<std::uint8_t>(8'300'000, 0));
         s.setFreeBytes('C', 8'200'000);
     },
     false,
     "Die Datensicherung KAS00000.001 (nach C:\\WSICH-TALVOD) konnte nicht kopiert werden: auf dem Laufwerk ist "
     "nicht genügend Speicherplatz frei.",
     [](const fs::path& c) {
         EXPECT_FALSE(fs::exists(c / "WSICH-TALVOD/KAS00000.001"));
         EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE/STAMM.DAT"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInstall, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvo::test
