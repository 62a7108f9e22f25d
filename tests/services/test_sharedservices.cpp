#include "global/global.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/sharedservices.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace talvo {
namespace {

class SharedServices : public ::testing::Test {
protected:
    void SetUp() override { platform::runExitProcs(); }
    void TearDown() override { platform::runExitProcs(); }
    // Kept out of SetUp because some tests need a drive without a catalogue.
    void installCatalogue() { drives.writeCatalogue('C', test::standardCatalogue()); }

    test::TempDrives drives;
    test::ModalScript user;
};

TEST_F(SharedServices, NoProgramFolder)
{
    // Without the folder there is no catalogue to take a message from, so this text has to come
    // from the program itself.
    InitSharedServices(NoOperation);
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text, "Ordner \\VOVOVAV gelöscht oder in einen Unterordner verschoben.");
    EXPECT_NE(LastIoResult, 0);
    EXPECT_EQ(CurrentDrive.str(), "C:");
}

TEST_F(SharedServices, ProgramFolderOnAnotherDriveFailsTheCheck)
{
    drives.addDrive('E');
    installCatalogue();
    // The catalogue is on C, but the current drive is now E; start-up must fail there and not fall
    // back to C.
    ASSERT_EQ(platform::setCurrentDir("E:\\"), 0);
    InitSharedServices(NoOperation);
    EXPECT_FALSE(OperationOk);
    EXPECT_EQ(CurrentDrive.str(), "E:");
}

TEST_F(SharedServices, MissingCatalogueNeverReportsMissingTextsLater)
{
    // The folder exists without the catalogue file, which gets a different message from a missing
    // folder.
    std::filesystem::create_directories(drives.root('C') / "VOVOVAV" / "TDB");
    InitSharedServices(NoOperation);
    EXPECT_FALSE(OperationOk);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text, "DATEIEN fehlen; führen Sie bitte den SETUP-Lauf nochmals durch.");
    // With the flag left off, later lookups return empty texts without a further window for each.
    EXPECT_FALSE(ShowCatalogueErrors);
    EXPECT_EQ(GetInfoText(32).str(), "");
    EXPECT_EQ(user.shown().size(), 1u);
}

TEST_F(SharedServices, FreeSpaceBoundary)
{
    installCatalogue();
    struct Case {
        std::int64_t free;
        bool ok;
    };
    const Case cases[] = {{8000000, true}, {7999999, false}, {5'000'000'000LL, true}, {-1, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("free bytes " + std::to_string(c.free));
        drives.setFreeBytes('C', c.free);
        const std::size_t before = user.shown().size();
        HelpNumber = 5;
        DialogKey = 9;
        SetupRestoreMode = true;
        InitSharedServices(NoOperation);
        EXPECT_EQ(OperationOk, c.ok) << c.free;
        // The resets happen before the space check, whatever its outcome.
        EXPECT_TRUE(ShowCatalogueErrors);
        EXPECT_EQ(HelpNumber, 0);
        EXPECT_EQ(TableLevel, 0);
        if (c.ok) {
            EXPECT_EQ(user.shown().size(), before);
            EXPECT_FALSE(SetupRestoreMode);
            EXPECT_EQ(DialogKey, 0);
        } else {
            ASSERT_EQ(user.shown().size(), before + 1);
            EXPECT_EQ(user.shown().back().caption, "Information  (9601)");
            EXPECT_EQ(user.shown().back().text, "Weniger als 8 MB frei.");
            EXPECT_TRUE(SetupRestoreMode);
        }
    }
}

TEST_F(SharedServices, ExitProcedureRunsAtTheOrderlyEnd)
{
    installCatalogue();
    int runs = 0;
    // The procedure refers to a local variable, so it has to run before the test body returns;
    // TearDown would come too late.
    InitSharedServices([&runs] { ++runs; });
    EXPECT_TRUE(OperationOk);
    platform::runExitProcs();
    EXPECT_EQ(runs, 1);
}

// The same fixture under another name, so that the copy tests form a suite of their own.
class Copy : public SharedServices { };

TEST_F(Copy, CopiesWholeFilesAndRefusesWhatItCannot)
{
    // The size is no multiple of 4096, so a copy in blocks of that size ends on a partial one.
    std::vector<std::uint8_t> big(10000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    drives.writeFile('C', "src/big.bin", big);
    drives.writeFile('C', "src/empty.bin", {});

    EXPECT_TRUE(CopyWholeFile("\\src\\big.bin", "\\big.bin"));
    EXPECT_EQ(drives.readFile('C', "big.bin"), big);
    EXPECT_TRUE(CopyWholeFile("\\src\\empty.bin", "\\empty.bin"));
    // An empty source moves no data, yet its target still has to be created.
    EXPECT_TRUE(std::filesystem::exists(drives.root('C') / "empty.bin"));
    EXPECT_TRUE(drives.readFile('C', "empty.bin").empty());

    EXPECT_FALSE(CopyWholeFile("\\src\\missing.bin", "\\missing.bin"));
    EXPECT_EQ(LastIoResult, 2);
    EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "missing.bin"));

    // Free space must cover the source and a block more.
    drives.setFreeBytes('C', 10000 + 4095);
    EXPECT_FALSE(CopyWholeFile("\\src\\big.bin", "\\tight.bin"));
    EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "tight.bin"));
    // 14096 free bytes are the least that is accepted for this file; 14095 were refused just
    // above.
    drives.setFreeBytes('C', 10000 + 4096);
    EXPECT_TRUE(CopyWholeFile("\\src\\big.bin", "\\tight.bin"));
}

// A copy that fails half-way never replaces the target: the old one (or none) stays, and no
// temporary file is left behind. A full disk that moves fewer bytes without a result counts too.
TEST_F(Copy, AFailedCopyLeavesTheOldTargetWhole)
{
    struct Case {
        const char* name;
        std::function<void()> arm;
    };
    const Case cases[] = {
        {"second write fails", [] { platform::RecordFile::failNthWrite(2); }},
        {"second write comes up short",
         [] { platform::armFault(platform::FaultOp::Write, 2, platform::FaultAction::Short); }},
        {"read fault", [] { platform::RecordFile::failNthRead(2, platform::IoReadFault); }},
        {"rename refused", [] { platform::armFault(platform::FaultOp::Rename, 1, platform::FaultAction::Fail, 5); }},
    };
    drives.writeFile('C', "src/big.bin", std::vector<std::uint8_t>(10000, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool oldTarget : {false, true}) {
            SCOPED_TRACE(oldTarget ? "over an older target" : "no target before");
            if (oldTarget)
                drives.writeFile('C', "target.bin", {'o', 'l', 'd'});
            else
                std::filesystem::remove(drives.root('C') / "target.bin");
            c.arm();
            EXPECT_FALSE(CopyWholeFile("\\src\\big.bin", "\\target.bin"));
            platform::disarmFaults();
            if (oldTarget)
                EXPECT_EQ(drives.readFile('C', "target.bin"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
            else
                EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "target.bin"));
            EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "target.bin.neu~"));
        }
    }
    EXPECT_TRUE(CopyWholeFile("\\src\\big.bin", "\\target.bin"));
    EXPECT_EQ(drives.readFile('C', "target.bin").size(), 10000u);
    EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "target.bin.neu~"));
}

TEST_F(Copy, ADriveWithAHardwareFaultIsAResultNotAnException)
{
    drives.writeFile('C', "src/big.bin", std::vector<std::uint8_t>(100, 1));
    drives.addDrive('F');
    // The presence of this empty file marks drive F as faulty. The temporary stream closes at the
    // end of the statement, so the file is in place before the copy starts.
    std::ofstream(drives.root('F').parent_path() / "map" / "F.fault") << "";
    EXPECT_FALSE(CopyWholeFile("\\src\\big.bin", "F:\\big.bin"));
    EXPECT_EQ(LastIoResult, platform::IoGeneralFailure);
}

}  // namespace
}  // namespace talvo
