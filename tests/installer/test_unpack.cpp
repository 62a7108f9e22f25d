#include "global/global.h"
#include "formats/packageformat.h"
#include "installer/setupunit.h"
#include "installer/unpacker.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <QLabel>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace talvo {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The medium lies in a folder of drive D; the run installs onto drive C.
class Unpack : public ::testing::Test {
protected:
    void SetUp() override
    {
        drives.addDrive('D');
        ASSERT_EQ(platform::setCurrentDir("C:\\"), 0);
        for (const char* folder : {"\\VOVOVAV", "\\VOVOVAV\\TDB"})
            platform::createDir(folder);
        setupfrm = &form;
        platform::runExitProcs();
    }
    void TearDown() override
    {
        setupfrm = nullptr;
        platform::disarmFaults();
        platform::runExitProcs();
    }

    void putMedium(const std::string& folder,
                   const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries,
                   bool withCatalogue = true)
    {
        std::vector<std::uint8_t> catalogue;
        for (const auto& r : test::standardCatalogue()) {
            const auto one = encodeCatalogueRecord(r);
            catalogue.insert(catalogue.end(), one.begin(), one.end());
        }
        std::vector<PackageSource> sources;
        if (withCatalogue)
            sources.push_back({"\\VOVOVAV\\TDB\\text.txt", catalogue});
        for (const auto& [path, bytes] : entries)
            sources.push_back({path, bytes});
        const PackageFiles files = buildPackage(sources);
        ASSERT_TRUE(files.ok()) << files.error;
        drives.writeFile('D', folder + "/t_alvoD.000", {files.directory.begin(), files.directory.end()});
        drives.writeFile('D', folder + "/t_alvoD.dat", files.data);
        for (const char* handbook :
             {"TALVO-Handbuch.pdf", "Informationen zu TALVO-Demo.pdf", "Ratgeber für Vereinsbuchführung.pdf",
              "Struktur des Kontenrahmens.pdf", "KAS00000.W01", "KAS00000.001"})
            drives.writeFile('D', folder + "/" + handbook, bytesOf(handbook));
        SourceFolder = toCp1252("D:\\" + folder + "\\");
    }

    test::TempDrives drives;
    test::ModalScript user;
    Tsetupfrm form;
};

TEST_F(Unpack, WritesEveryEntryThenHandbooksAndTheInitialSet)
{
    putMedium("medium", {{"\\VOVOVAV\\PROG.TXT", bytesOf("program")}});
    UnpackPackage();
    EXPECT_TRUE(OperationOk);
    EXPECT_TRUE(user.shown().empty());
    EXPECT_TRUE(ShowCatalogueErrors);  // the services started after the first entry
    EXPECT_EQ(form.Label5->text().toStdString(), "Alle Programmdateien erfolgreich kopiert");
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/PROG.TXT"), bytesOf("program"));
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/Ratgeber für Vereinsbuchführung.pdf"),
              bytesOf("Ratgeber für Vereinsbuchführung.pdf"));
    EXPECT_EQ(drives.readFile('C', "WSICH-TALVOD/KAS00000.W01"), bytesOf("KAS00000.W01"));
    EXPECT_EQ(platform::fileMode(), platform::FileMode::ReadOnly);
}

TEST_F(Unpack, EmptyPackageStillCopiesHandbooksWithoutStartingServices)
{
    putMedium("medium", {}, false);
    UnpackPackage();
    EXPECT_TRUE(OperationOk);
    EXPECT_FALSE(ShowCatalogueErrors);
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/TDB/text.txt"));
    EXPECT_TRUE(fs::exists(drives.root('C') / "VOVOVAV/TALVO-Handbuch.pdf"));
    EXPECT_TRUE(fs::exists(drives.root('C') / "WSICH-TALVOD/KAS00000.001"));
}

TEST_F(Unpack, LongPackageFolderLeavesTheLongestHandbookBehind)
{
    // "D:\" + 42 characters + "\" is 46 characters: with the 35 of the longest handbook name
    // the source path passes 80 characters and is cut.
    const std::string folder(42, 'm');
    putMedium(folder, {});
    ASSERT_EQ(SourceFolder.length(), 46u);
    UnpackPackage();
    EXPECT_TRUE(OperationOk);
    EXPECT_TRUE(user.shown().empty());
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/Ratgeber für Vereinsbuchführung.pdf"));
    EXPECT_TRUE(fs::exists(drives.root('C') / "VOVOVAV/Struktur des Kontenrahmens.pdf"));
}

// Every refusal keeps the design's message; its help says what the person can do for the kind of
// trouble and names the file and what is wrong with it, and standard error carries that cause as
// one line.
TEST_F(Unpack, ARefusalTellsItsCauseInItsHelpAndOnStandardError)
{
    using Bytes = std::vector<std::uint8_t>;
    using Damage = std::function<void(Bytes & directory, Bytes & data)>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> entries;
        Damage damage;
        std::function<void()> arm;
        std::string step;  // what the message shows after "Fehler :"
        std::string help;  // the first sentence of the help
        std::string cause;
        bool withCatalogue = true;
    };
    const std::string prog = "\\VOVOVAV\\PROG.TXT";
    const Bytes twoBlocks(20000, 7);  // blocks of 16384 and 3616 bytes, the last entry
    const Damage none = [](Bytes&, Bytes&) {};
    const std::function<void()> nothing = [] {};
    const std::string damaged = "Das Installationspaket ist beschädigt.";
    const std::string unreadable = "Das Installationspaket kann nicht gelesen werden.";
    const std::string full = "Das Laufwerk ist zu voll für die Programmdateien.";
    const std::string unwritable = "Eine Programmdatei kann auf dem Laufwerk nicht geschrieben werden.";
    const Case cases[] = {
        {"data ends before the last block",
         {{prog, twoBlocks}},
         [](Bytes&, Bytes& data) { data.resize(data.size() - 2 - 3616); },
         nothing,
         "4/0",
         damaged,
         "Datei t_alvoD.dat des Installationspakets: Eintrag 2 (\\VOVOVAV\\PROG.TXT) endet vor seinem letzten Block"},
        {"data ends inside a block",
         {{prog, twoBlocks}},
         [](Bytes&, Bytes& data) { data.resize(data.size() - 100); },
         nothing,
         "4/0",
         damaged,
         "Datei t_alvoD.dat des Installationspakets: Eintrag 2 (\\VOVOVAV\\PROG.TXT) endet mitten in seinem letzten "
         "Block"},
        {"block too long",
         {{prog, twoBlocks}},
         [](Bytes&, Bytes& data) {
             const std::size_t first = data.size() - (2 + 16384) - (2 + 3616);
             data[first] = 0x01;  // 16385
             data[first + 1] = 0x40;
         },
         nothing,
         "4/0",
         damaged,
         "Datei t_alvoD.dat des Installationspakets: Eintrag 2 (\\VOVOVAV\\PROG.TXT): die Länge in seinem Block 1 "
         "von 2 ist 16385 Bytes, höchstens 16384 sind möglich"},
        {"bytes after the last block",
         {{prog, bytesOf("program")}},
         [](Bytes&, Bytes& data) {
             data.insert(data.end(), {1, 2, 3});
         },
         nothing,
         "4/0",
         damaged,
         "Datei t_alvoD.dat des Installationspakets: nach dem letzten Block folgen noch 3 Bytes"},
        {"count over 30",
         {},
         [](Bytes& directory, Bytes&) { directory[0] = 31; },
         nothing,
         "4/0",
         damaged,
         "Datei t_alvoD.000 des Installationspakets: es nennt 31 Einträge, höchstens 30 sind möglich"},
        {"directory too short",
         {},
         [](Bytes& directory, Bytes&) { directory.resize(1000); },
         nothing,
         "3/100",
         damaged,
         "Datei t_alvoD.000 des Installationspakets: sie ist kürzer als ihr Verzeichnis von 1891 Bytes"},
        {"entry outside the program folder",
         {{"\\briefe\\brief.txt", bytesOf("x")}},
         none,
         nothing,
         "4/0\\briefe\\brief.txt",
         damaged,
         "Datei t_alvoD.000 des Installationspakets: Eintrag 2 (\\briefe\\brief.txt) liegt außerhalb des "
         "Programmordners \\VOVOVAV"},
        {"two entries for one file",
         {{prog, bytesOf("a")}, {"\\vovovav\\prog.txt", bytesOf("b")}},
         none,
         nothing,
         "4/0\\vovovav\\prog.txt",
         damaged,
         "Datei t_alvoD.000 des Installationspakets: Eintrag 3 (\\vovovav\\prog.txt) und Eintrag 2 "
         "(\\VOVOVAV\\PROG.TXT) sind auf dem Laufwerk eine Datei"},
        {"a catalogue that does not load",
         {{"\\VOVOVAV\\TDB\\text.txt",
           [] {
               const auto one = encodeCatalogueRecord({'E', 1, "Fehler"});
               return Bytes(one.begin(), one.end());
           }()}},
         none,
         nothing,
         "4/0\\VOVOVAV\\TDB\\text.txt",
         damaged,
         "Datei t_alvoD.dat des Installationspakets: der Eintrag \\VOVOVAV\\TDB\\text.txt ist kein Meldungskatalog, "
         "den das Setup laden kann: ihre Sätze bilden 1 Gruppe von Textarten (E) statt der sieben E F H I K T U",
         false},
        {"a block header that cannot be read",
         {{prog, bytesOf("program")}},
         none,
         [] { platform::RecordFile::failNthRead(3, platform::IoReadFault); },  // after the directory and one header
         "5/30",
         unreadable,
         "Datei t_alvoD.dat des Installationspakets: der Kopf von Block 1 des Eintrags 2 (\\VOVOVAV\\PROG.TXT) kann "
         "nicht gelesen werden: sie kann nicht gelesen werden (Fehler 30)"},
        {"no data file",
         {},
         [](Bytes&, Bytes& data) { data.clear(); },
         nothing,
         "1/2",
         unreadable,
         "Datei t_alvoD.dat des Installationspakets kann nicht gelesen werden: die Datei oder ihr Ordner fehlt "
         "(Fehler 2)"},
        {"a file larger than the room left",
         {{prog, Bytes(8100000, 7)}},
         none,
         [this] {
             drives.setFreeBytes('C', 8000000);
             platform::RecordFile::failNthWrite(2);  // the first piece of the large file
         },
         "7/101\\VOVOVAV\\PROG.TXT",
         full,
         "Datei \\VOVOVAV\\PROG.TXT (8100000 Bytes) passt nicht mehr auf das Laufwerk: dort sind nur noch 8000000 "
         "Bytes frei"},
        {"a write that fails with room left",
         {{prog, bytesOf("program")}},
         none,
         [] { platform::RecordFile::failNthWrite(2); },
         "7/101\\VOVOVAV\\PROG.TXT",
         unwritable,
         "Datei \\VOVOVAV\\PROG.TXT kann auf dem Laufwerk nicht geschrieben werden: sie konnte nicht vollständig "
         "geschrieben werden, vielleicht ist das Laufwerk voll (Fehler 101)"},
        {"a file that cannot be put in place",
         {{prog, bytesOf("program")}, {"\\VOVOVAV\\B.TXT", bytesOf("b")}},
         none,
         [] { platform::armFault(platform::FaultOp::Rename, 3, platform::FaultAction::Fail, 5); },
         "6/5\\VOVOVAV\\B.TXT",
         unwritable,
         "Datei \\VOVOVAV\\B.TXT kann auf dem Laufwerk nicht angelegt werden: der Zugriff wird verweigert oder sie "
         "ist keine gewöhnliche Datei (Fehler 5)"},
    };
    const auto flat = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putMedium("medium", c.entries, c.withCatalogue);
        Bytes directory = drives.readFile('D', "medium/t_alvoD.000");
        Bytes data = drives.readFile('D', "medium/t_alvoD.dat");
        c.damage(directory, data);
        drives.writeFile('D', "medium/t_alvoD.000", directory);
        if (data.empty())
            fs::remove(drives.root('D') / "medium/t_alvoD.dat");
        else
            drives.writeFile('D', "medium/t_alvoD.dat", data);
        drives.setFreeBytes('C', 100000000);
        c.arm();
        test::ModalScript run;
        run.then(test::pressKey(Qt::Key_F1));
        ::testing::internal::CaptureStderr();
        UnpackPackage();
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        platform::disarmFaults();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 3u) << "the message, its help, the message again";
        const std::string message =
            "Probleme bei der Installation;Fehler :" + c.step + " Bitte wenden Sie sich an KORVAN";
        EXPECT_EQ(run.shown()[0].text, message);
        EXPECT_EQ(run.shown()[0].buttons, (std::vector<std::string>{"OK", "Hilfe"}));
        EXPECT_EQ(run.shown()[1].window, "Thilfefrm");
        EXPECT_EQ(run.shown()[1].caption, "Hilfe");
        const std::string help = flat(run.shown()[1].text);
        EXPECT_TRUE(help.starts_with(c.help)) << help;
        EXPECT_NE(help.find(c.cause), std::string::npos) << help;
        EXPECT_EQ(run.shown()[2].text, message);
        EXPECT_TRUE(
            stderrText.starts_with("TALVO-Setup: Fehler :" + c.step.substr(0, c.step.find('\\')) + " " + c.cause))
            << stderrText;
        // One line of ours (the toolkit may add its own notes after it).
        const std::string ours = stderrText.substr(0, stderrText.find('\n'));
        EXPECT_EQ(stderrText.find("TALVO-Setup:", ours.size()), std::string::npos) << stderrText;
        fs::remove_all(drives.root('C') / "VOVOVAV");
        for (const char* folder : {"\\VOVOVAV", "\\VOVOVAV\\TDB"})
            platform::createDir(folder);
    }
}

TEST_F(Unpack, FailedWriteIsReportedAndNeverCalledSuccess)
{
    putMedium(
        "medium",
        {{"\\VOVOVAV\\PROG.TXT", std::vector<std::uint8_t>(20000, 7)}, {"\\VOVOVAV\\DANACH.TXT", bytesOf("after")}});
    platform::RecordFile::failNthWrite(2);  // the first block of the second entry
    UnpackPackage();
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text,
              "Probleme bei der Installation;Fehler :7/101\\VOVOVAV\\PROG.TXT Bitte wenden Sie sich an KORVAN");
    EXPECT_NE(form.Label5->text().toStdString(), "Alle Programmdateien erfolgreich kopiert");
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/DANACH.TXT"));
}

// An update that fails half-way leaves every old program file as it was and no temporary file
// behind; a full disk that moves fewer bytes without any result counts as a failure too.
TEST_F(Unpack, AFailedUpdateLeavesTheOldFilesWhole)
{
    struct Case {
        const char* name;
        std::function<void()> arm;
        std::string message;
    };
    const std::string big = "\\VOVOVAV\\PROG.TXT";
    const Case cases[] = {
        {"write fails", [] { platform::RecordFile::failNthWrite(3); },
         "Probleme bei der Installation;Fehler :7/101\\VOVOVAV\\PROG.TXT Bitte wenden Sie sich an KORVAN"},
        {"short write without a result",
         [] { platform::armFault(platform::FaultOp::Write, 3, platform::FaultAction::Short); },
         "Probleme bei der Installation;Fehler :7/101\\VOVOVAV\\PROG.TXT Bitte wenden Sie sich an KORVAN"},
        {"replacing the second file refused",
         [] { platform::armFault(platform::FaultOp::Rename, 3, platform::FaultAction::Fail, 5); },
         "Probleme bei der Installation;Fehler :6/5\\VOVOVAV\\DANACH.TXT Bitte wenden Sie sich an KORVAN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough to be written in two pieces: the third write is the second piece of it.
        putMedium("medium", {{big, std::vector<std::uint8_t>(300000, 7)}, {"\\VOVOVAV\\DANACH.TXT", bytesOf("after")}});
        drives.writeFile('C', "VOVOVAV/PROG.TXT", bytesOf("old program"));
        drives.writeFile('C', "VOVOVAV/DANACH.TXT", bytesOf("old after"));
        drives.writeFile('C', "VOVOVAV/TDB/text.txt", bytesOf("old catalogue"));
        test::ModalScript run;
        c.arm();
        UnpackPackage();
        platform::disarmFaults();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text, c.message);
        EXPECT_NE(form.Label5->text().toStdString(), "Alle Programmdateien erfolgreich kopiert");
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/PROG.TXT"), bytesOf("old program"));
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/TDB/text.txt"), bytesOf("old catalogue"));
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/DANACH.TXT"), bytesOf("old after"));
        for (const auto& entry : fs::recursive_directory_iterator(drives.root('C')))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".neu~")) << entry.path();
    }
}

// Two entries that name one file (in any spelling) make a damaged package, found before the
// first file is written.
TEST_F(Unpack, TwoEntriesForOneFileAreADamagedPackage)
{
    for (const char* second : {"\\VOVOVAV\\PROG.TXT", "\\vovovav\\prog.txt", "VOVOVAV\\\\Prog.txt",
                               "\\VOVOVAV/PROG.TXT", "\\VOVOVAV\\TDB\\TEXT.TXT", "\\VOVOVAV\\X.TXT.neu~"}) {
        SCOPED_TRACE(second);
        putMedium("medium", {{"\\VOVOVAV\\PROG.TXT", bytesOf("one")}, {second, bytesOf("two")}});
        test::ModalScript run;
        UnpackPackage();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text,
                  "Probleme bei der Installation;Fehler :4/0" + std::string(second)
                      + " Bitte wenden Sie sich an KORVAN");
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/PROG.TXT"));
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/TDB/text.txt"));
    }
}

// A package brings program files only: an entry outside the program folder, or in a folder that
// keeps replaced data, makes it damaged before anything is written.
TEST_F(Unpack, EntriesOutsideTheProgramFolderOrInAKeptFolderAreADamagedPackage)
{
    drives.writeFile('C', "briefe/brief.txt", bytesOf("Liebe Anna"));
    drives.writeFile('C', "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT", bytesOf("kept"));
    for (const char* path : {"\\briefe\\brief.txt", "briefe\\brief.txt", "\\VOVOVAV", "\\VOVOVAVX\\A.TXT",
                             "\\VOVOVAV\\KASSE\\ALT001\\KASSEDAT.DAT", "\\vovovav\\kasse\\alt999\\X",
                             "\\VOVOVAV\\KASSE\\SUB\\ALT002\\X"}) {
        SCOPED_TRACE(path);
        putMedium("medium", {{"\\VOVOVAV\\PROG.TXT", bytesOf("one")}, {path, bytesOf("package bytes")}});
        test::ModalScript run;
        UnpackPackage();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text,
                  "Probleme bei der Installation;Fehler :4/0" + std::string(path) + " Bitte wenden Sie sich an KORVAN");
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/PROG.TXT"));
        EXPECT_EQ(drives.readFile('C', "briefe/brief.txt"), bytesOf("Liebe Anna"));
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), bytesOf("kept"));
    }
    // ALT names elsewhere in the program folder, and files merely named like one, are program files.
    putMedium("medium", {{"\\VOVOVAV\\ALT001\\A.TXT", bytesOf("a")}, {"\\VOVOVAV\\KASSE\\ALT003", bytesOf("b")}});
    platform::createDir("\\VOVOVAV\\ALT001");
    platform::createDir("\\VOVOVAV\\KASSE");
    test::ModalScript run;
    UnpackPackage();
    EXPECT_TRUE(OperationOk);
}

// The package is judged against the drive before the first file is replaced, the catalogue
// included: a refusal leaves every old file as it was and says its cause.
TEST_F(Unpack, WhatTheDriveHoldsIsJudgedBeforeAnythingIsReplaced)
{
    struct Case {
        const char* name;
        std::string entry;
        std::function<void()> drive;
        std::string message;
    };
    const Case cases[] = {
        {"a folder where a file goes", "\\VOVOVAV\\KASSE\\BELEGE",
         [this] { fs::create_directories(drives.root('C') / "VOVOVAV/KASSE/BELEGE"); },
         "Probleme bei der Installation;Fehler :6/5\\VOVOVAV\\KASSE\\BELEGE Bitte wenden Sie sich an KORVAN"},
        {"a file where a folder is needed", "\\VOVOVAV\\SPOOL\\X.TXT",
         [this] { drives.writeFile('C', "VOVOVAV/SPOOL", bytesOf("a file")); },
         "Probleme bei der Installation;Fehler :6/3\\VOVOVAV\\SPOOL\\X.TXT Bitte wenden Sie sich an KORVAN"},
        {"two files one name", "\\VOVOVAV\\KASSE\\KASSEDAT.DAT",
         [this] {
             drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", bytesOf("upper"));
             drives.writeFile('C', "VOVOVAV/KASSE/Kassedat.dat", bytesOf("lower"));
         },
         "Im Ordner C:\\VOVOVAV\\KASSE gibt es die Dateien KASSEDAT.DAT und Kassedat.dat, deren Namen das Setup "
         "nicht unterscheiden kann. Bitte benennen Sie eine der beiden um oder verschieben Sie sie an eine andere "
         "Stelle und starten Sie das Setup erneut. Die Daten bleiben unverändert."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drives.writeFile('C', "VOVOVAV/TDB/text.txt", bytesOf("old catalogue"));
        drives.writeFile('C', "VOVOVAV/PROG.TXT", bytesOf("old program"));
        c.drive();
        putMedium("medium", {{"\\VOVOVAV\\PROG.TXT", bytesOf("new program")}, {c.entry, bytesOf("new")}});
        const auto before = [this] {
            std::map<std::string, std::vector<std::uint8_t>> files;
            for (const auto& e : fs::recursive_directory_iterator(drives.root('C')))
                files[e.path().string()] =
                    e.is_regular_file() ? test::readBytes(e.path()) : std::vector<std::uint8_t>();
            return files;
        };
        const auto was = before();
        test::ModalScript run;
        UnpackPackage();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text, c.message);
        EXPECT_EQ(before(), was) << "nothing written, nothing replaced";
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        fs::remove_all(drives.root('C') / "VOVOVAV/SPOOL");
    }
    // Two entries the drive sees as one file: bytes 81 and 8D both become U+FFFD there.
    putMedium("medium", {{"\\VOVOVAV\\A\x81.TXT", bytesOf("one")}, {"\\VOVOVAV\\A\x8D.TXT", bytesOf("two")}});
    test::ModalScript run;
    UnpackPackage();
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(run.shown().size(), 1u);
    EXPECT_TRUE(run.shown()[0].text.starts_with("Probleme bei der Installation;Fehler :4/0")) << run.shown()[0].text;
}

// A copy of a handbook or of the initial set that comes up short is not put in place.
TEST_F(Unpack, ShortCopiesAreNotPutInPlace)
{
    putMedium("medium", {});
    drives.writeFile('D', "medium/TALVO-Handbuch.pdf", std::vector<std::uint8_t>(10000, 3));
    // Writes: 1 the catalogue, 2 to 4 the first handbook.
    platform::armFault(platform::FaultOp::Write, 3, platform::FaultAction::Short);
    UnpackPackage();
    EXPECT_TRUE(OperationOk) << "the copies' results are not the run's";
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/TALVO-Handbuch.pdf"));
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/TALVO-Handbuch.pdf.neu~"));
    EXPECT_TRUE(fs::exists(drives.root('C') / "WSICH-TALVOD/KAS00000.001"));
}

TEST_F(Unpack, TooLittleSpaceForTheServicesStopsAfterTheFirstEntry)
{
    putMedium("medium", {{"\\VOVOVAV\\PROG.TXT", bytesOf("program")}});
    drives.setFreeBytes('C', 7999999);
    UnpackPackage();
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].caption, "Information  (9601)");
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/PROG.TXT"));
}

// An entry that would replace a file of the data folder with other bytes keeps the old file in
// the first free ALTnnn first; the same bytes need no copy.
TEST_F(Unpack, ReplacedDataFilesAreKeptInTheFirstFreeFolder)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packaged;
        std::vector<std::string> taken;  // ALT folders already there
        const char* keptIn;  // nullptr = no copy
    };
    const Case cases[] = {
        {"other bytes", bytesOf("new"), {}, "ALT001"},
        {"other bytes, ALT001 and ALT002 taken", bytesOf("new"), {"ALT001", "ALT002"}, "ALT003"},
        {"the same bytes", bytesOf("the user's own"), {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", bytesOf("the user's own"));
        for (const std::string& folder : c.taken)
            fs::create_directories(drives.root('C') / "VOVOVAV/KASSE" / folder);
        putMedium("medium", {{"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", c.packaged}});
        test::ModalScript run;
        UnpackPackage();
        EXPECT_TRUE(OperationOk);
        EXPECT_TRUE(run.shown().empty());
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT"), c.packaged);
        if (c.keptIn != nullptr)
            EXPECT_EQ(drives.readFile('C', std::string("VOVOVAV/KASSE/") + c.keptIn + "/KASSEDAT.DAT"),
                      bytesOf("the user's own"));
        else
            EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/ALT001"));
    }
}

// A copy of the user's data file into ALTnnn that fails (a write error, or a write cut short as
// on a full drive) stops the update before anything is replaced, and says why.
TEST_F(Unpack, AFailedCopyIntoTheKeptFolderReplacesNothing)
{
    const std::vector<std::uint8_t> users(5000, 'u');  // copied in two writes of 4096 and 904 bytes
    const auto prepare = [&] {
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", users);
        drives.writeFile('C', "VOVOVAV/PROG.TXT", bytesOf("old program"));
    };
    putMedium("medium",
              {{"\\VOVOVAV\\PROG.TXT", bytesOf("new program")}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", bytesOf("new")}});
    // Without the copies beside the package, the copy into ALT001 holds the last writes of a run.
    for (const auto& entry : fs::directory_iterator(drives.root('D') / "medium"))
        if (!entry.path().filename().string().starts_with("t_alvoD"))
            fs::remove(entry.path());
    // The first run installs the catalogue, so that every later run writes alike; the second
    // counts its writes: the last is the second write of the copy into ALT001.
    prepare();
    UnpackPackage();
    ASSERT_TRUE(OperationOk);
    prepare();
    platform::resetOperationCounts();
    UnpackPackage();
    ASSERT_TRUE(OperationOk);
    ASSERT_EQ(drives.readFile('C', "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), users);
    const auto lastWrite = static_cast<int>(platform::operationCounts().writes);

    struct Case {
        const char* name;
        platform::FaultAction action;
        int code;
        std::string cause;
    };
    const Case cases[] = {
        {"a write error", platform::FaultAction::Fail, platform::IoWriteFailed,
         "sie konnte nicht vollständig geschrieben werden, vielleicht ist das Laufwerk voll (Fehler 101)"},
        {"a short write", platform::FaultAction::Short, 0,
         "sie konnte nicht vollständig geschrieben werden, vielleicht ist das Laufwerk voll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        test::ModalScript run;
        platform::resetOperationCounts();
        platform::armFault(platform::FaultOp::Write, lastWrite, c.action, c.code);
        UnpackPackage();
        platform::disarmFaults();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text,
                  "Die vorhandene Datei \\VOVOVAV\\KASSE\\KASSEDAT.DAT kann nicht aufbewahrt werden: " + c.cause
                      + ". Sie bleibt unverändert; die Installation wird nicht fortgesetzt.");
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT"), users);
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/PROG.TXT"), bytesOf("old program"));
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/KASSEDAT.DAT.neu~"));
    }
}

// With ALT001 to ALT999 taken the old file cannot be kept: nothing of the update goes in, and
// the message names the folder to tidy.
TEST_F(Unpack, NoFreeKeptFolderReplacesNothing)
{
    drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", bytesOf("the user's own"));
    drives.writeFile('C', "VOVOVAV/PROG.TXT", bytesOf("old program"));
    for (int n = 1; n <= 999; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "ALT%03d", n);
        fs::create_directories(drives.root('C') / "VOVOVAV/KASSE" / name);
    }
    putMedium("medium",
              {{"\\VOVOVAV\\PROG.TXT", bytesOf("new program")}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", bytesOf("new")}});
    UnpackPackage();
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text,
              "Die vorhandene Datei \\VOVOVAV\\KASSE\\KASSEDAT.DAT kann nicht aufbewahrt werden: im Ordner "
              "\\VOVOVAV\\KASSE\\ ist kein Ordner ALT001 bis ALT999 mehr frei; bitte räumen Sie diesen Ordner auf. "
              "Sie bleibt unverändert; die Installation wird nicht fortgesetzt.");
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT"), bytesOf("the user's own"));
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/PROG.TXT"), bytesOf("old program"));
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/KASSEDAT.DAT.neu~"));
}

// A catalogue entry that does not load as the services load it makes the package damaged; the
// installed catalogue stays whole and nothing else is written.
TEST_F(Unpack, ACatalogueThatDoesNotLoadIsADamagedPackage)
{
    std::vector<std::uint8_t> installed;
    for (const auto& r : test::standardCatalogue()) {
        const auto one = encodeCatalogueRecord(r);
        installed.insert(installed.end(), one.begin(), one.end());
    }
    std::vector<std::uint8_t> torn(installed.begin(),
                                   installed.begin() + static_cast<std::ptrdiff_t>(installed.size() / 2 + 11));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> catalogue;
    };
    const Case cases[] = {
        {"torn in the middle", torn},
        {"empty", {}},
        {"records of one kind only", std::vector<std::uint8_t>(CatalogueRecordSize * 8, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drives.writeFile('C', "VOVOVAV/TDB/text.txt", installed);
        putMedium("medium", {{"\\VOVOVAV\\TDB\\text.txt", c.catalogue}, {"\\VOVOVAV\\PROG.TXT", bytesOf("program")}},
                  false);
        test::ModalScript run;
        UnpackPackage();
        EXPECT_FALSE(OperationOk);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text,
                  "Probleme bei der Installation;Fehler :4/0\\VOVOVAV\\TDB\\text.txt Bitte wenden Sie sich an KORVAN");
        EXPECT_EQ(drives.readFile('C', "VOVOVAV/TDB/text.txt"), installed);
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/TDB/text.txt.neu~"));
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/PROG.TXT"));
    }
}

// A handbook or an initial set that is there but cannot be copied is told with its cause, and
// the run goes on (the restore then chooses among the sets that are there).
TEST_F(Unpack, FailedCopiesBesideThePackageAreTold)
{
    struct Case {
        const char* name;
        const char* source;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {"a handbook that is a folder", "Ratgeber für Vereinsbuchführung.pdf", true,
         "Das Handbuch Ratgeber für Vereinsbuchführung.pdf konnte nicht kopiert werden: der Zugriff wird verweigert "
         "oder sie ist keine gewöhnliche Datei (Fehler 5)."},
        {"the set's volume is a folder", "KAS00000.001", true,
         "Die Datensicherung KAS00000.001 (nach C:\\WSICH-TALVOD) konnte nicht kopiert werden: der Zugriff wird "
         "verweigert oder sie ist keine gewöhnliche Datei (Fehler 5)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putMedium("medium", {});
        const fs::path source = drives.root('D') / "medium" / c.source;
        fs::remove(source);
        fs::create_directories(source);
        test::ModalScript run;
        UnpackPackage();
        EXPECT_EQ(OperationOk, c.ok);
        ASSERT_EQ(run.shown().size(), 1u);
        EXPECT_EQ(run.shown()[0].text, c.message);
        EXPECT_TRUE(fs::exists(drives.root('C') / "VOVOVAV/Struktur des Kontenrahmens.pdf"));
        fs::remove_all(source);
    }
}

}  // namespace
}  // namespace talvo
