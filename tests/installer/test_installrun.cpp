// The steps of the installation run and the conversion, without the setup window or the notice.
#include "global/global.h"
#include "installer/conversion.h"
#include "installer/installrun.h"
#include "platform/platform.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

// One record whose filler bytes run from 1 to 251 and then start again, so none of them is zero
// and a cleared byte stands out. The version is laid over it as a length byte and its characters.
std::vector<std::uint8_t> masterRecord(const std::string& version)
{
    std::vector<std::uint8_t> record(MasterRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i % 251 + 1);
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    for (std::size_t i = 0; i < version.size(); ++i)
        record[MasterField::DataVersion + 1 + i] = static_cast<std::uint8_t>(version[i]);
    return record;
}

class InstallRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::setCurrentDir("C:\\"), 0); }
    // The members are destroyed after TearDown, so the exit procedures still find the temporary
    // drives.
    void TearDown() override { platform::runExitProcs(); }

    test::TempDrives drives;
    test::ModalScript user;
};

TEST_F(InstallRun, ConversionStampsOnlyWhatItMay)
{
    struct Case {
        const char* version;
        // ok and stamped differ for 4.3, which is accepted without touching the file.
        bool ok;
        bool stamped;
        const char* message;  // "" = none
    };
    const Case cases[] = {
        {"4.3", true, false, ""},
        {"4.0", true, true, ""},
        {"3.9", false, false, "UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen"},
        {"4.10", false, false,
         "Die Daten haben bereits die neuere Version 4.10; sie bleiben unverändert. Dieses Setup richtet nur Version "
         "4.3 ein."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const auto before = masterRecord(c.version);
        drives.writeFile('C', "VOVOVAV/KASSE/stamm.dat", before);
        // A new script for each case, so that shown() holds the messages of this conversion and
        // none from the cases before.
        test::ModalScript run;
        ConvertMasterData();
        EXPECT_EQ(OperationOk, c.ok);
        const auto after = drives.readFile('C', "VOVOVAV/KASSE/stamm.dat");
        if (c.stamped) {
            // The range starts after the length byte and takes three characters.
            EXPECT_EQ(
                std::string(after.begin() + MasterField::DataVersion + 1, after.begin() + MasterField::DataVersion + 4),
                "4.3");
        } else {
            EXPECT_EQ(after, before);
        }
        if (*c.message == '\0') {
            EXPECT_TRUE(run.shown().empty());
        } else {
            // ASSERT ends the test here when there is no message; the next line would otherwise
            // read past the end of the list.
            ASSERT_EQ(run.shown().size(), 1u);
            EXPECT_EQ(run.shown()[0].text, c.message);
        }
    }
}

// The conversion writes a new master file and renames it into place: a hard link to the old one
// outside the drive keeps the old bytes, a leftover temporary file that links to a letter of the
// user's is replaced rather than written through, and what follows the record comes along.
TEST_F(InstallRun, ConversionWritesANewFileAndNeverThroughALink)
{
    auto before = masterRecord("4.1");
    before.insert(before.end(), {'R', 'E', 'S', 'T'});
    drives.writeFile('C', "VOVOVAV/KASSE/stamm.dat", before);
    const std::filesystem::path kasse = drives.root('C') / "VOVOVAV/KASSE";
    const std::filesystem::path snapshot = drives.root('C').parent_path() / "snapshot.dat";
    const std::filesystem::path letter = drives.root('C').parent_path() / "brief.txt";
    std::filesystem::create_hard_link(kasse / "stamm.dat", snapshot);
    test::writeBytes(letter, {'L', 'i', 'e', 'b', 'e'});
    std::filesystem::create_symlink(letter, kasse / "stamm.dat.neu~");

    test::ModalScript run;
    ConvertMasterData();
    EXPECT_TRUE(OperationOk);
    const auto after = drives.readFile('C', "VOVOVAV/KASSE/stamm.dat");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::string(after.begin() + MasterField::DataVersion + 1, after.begin() + MasterField::DataVersion + 4),
              "4.3");
    EXPECT_EQ(std::string(after.end() - 4, after.end()), "REST");
    EXPECT_EQ(test::readBytes(snapshot), before);
    EXPECT_EQ(test::readBytes(letter), (std::vector<std::uint8_t>{'L', 'i', 'e', 'b', 'e'}));
    EXPECT_FALSE(std::filesystem::exists(kasse / "stamm.dat.neu~"));
}

TEST_F(InstallRun, TheDriveStepRefusesBadLettersAndTooLittleRoom)
{
    // A bad letter is reported by the return value alone: B, an empty text and a letter without a
    // drive give the same result, and no message is shown.
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("B")), DriveCheck::InvalidLetter);
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("")), DriveCheck::InvalidLetter);
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("Q")), DriveCheck::InvalidLetter);  // no such drive
    EXPECT_TRUE(user.shown().empty());
    // The limit is 8 MB counted as 8,000,000 bytes, and it is inclusive: one byte less is refused
    // with a message, exactly 8,000,000 is enough.
    drives.setFreeBytes('C', 7'999'999);
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("C")), DriveCheck::NotEnoughSpace);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].text,
              "Auf dem Laufwerk ist nicht genügend Speicherplatz frei. TALVO benötigt mind. 8 MB");
    drives.setFreeBytes('C', 8'000'000);
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("C")), DriveCheck::Ready);
    // After a successful check the current folder is the root of the chosen drive.
    EXPECT_EQ(platform::currentDir(), "C:\\");
}

// Both ends of the letter range install: C and Z, each made the current drive.
TEST_F(InstallRun, TheDriveStepTakesCToZ)
{
    drives.addDrive('Z');
    drives.setFreeBytes('Z', 8'000'000);
    for (const char* letter : {"Z", "C"}) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(PrepareInstallationDrive(PString<1>(letter)), DriveCheck::Ready);
        EXPECT_EQ(platform::currentDir(), std::string(letter) + ":\\");
    }
    EXPECT_EQ(PrepareInstallationDrive(PString<1>("[")), DriveCheck::InvalidLetter);  // the character after Z
    EXPECT_TRUE(user.shown().empty());
}

}  // namespace
}  // namespace talvo
