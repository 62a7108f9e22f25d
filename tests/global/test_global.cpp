#include "global/global.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(Global, ConstantsAsTheInstallationUsesThem)
{
    EXPECT_EQ(BackupFilePrefix.str(), "KAS");
    EXPECT_EQ(DataFolder.str(), "\\VOVOVAV\\KASSE\\");
    EXPECT_EQ(BackupFolder.str(), "\\WSICH-TALVOD");
    EXPECT_EQ(SsFilePath.str(), "\\VOVOVAV\\ss.dat");
    EXPECT_EQ(ProductName.str(), "TALVO");
    EXPECT_EQ(BackupBlockSize, 4096);
    const std::pair<std::string_view, std::uint16_t> used[] = {
        {"STAMM.DAT", 2243}, {"KASSEDAT.DAT", 81}, {"KASSEDAT.IX1", 345}, {"PP.DAT", 1198}, {"ERRTEXT.DAT", 266}};
    for (std::size_t i = 0; i < DataFileTableRows; ++i) {
        if (i < std::size(used)) {
            EXPECT_EQ(DataFileTable[i].name, used[i].first);
            EXPECT_EQ(DataFileTable[i].recordSize, used[i].second);
        } else {
            EXPECT_TRUE(DataFileTable[i].name.empty());
        }
    }
    EXPECT_EQ(DataFileTable[1].firstRecordAbridged, 1);
    EXPECT_EQ(DataFileTable[2].firstRecordAbridged, 1);
    EXPECT_EQ(DataFileTable[0].firstRecordAbridged + DataFileTable[3].firstRecordAbridged
                  + DataFileTable[4].firstRecordAbridged,
              0);
}

TEST(Global, MasterRecordFields)
{
    ResetSharedState();
    SetMasterVersionText("4.3");
    EXPECT_EQ(MasterRecord[79], 3);
    EXPECT_EQ(MasterRecord[80], '4');
    EXPECT_EQ(MasterRecord[82], '3');
    EXPECT_EQ(MasterVersionText(), "4.3");
    SetMasterVersionText("4.3 ");
    EXPECT_NE(MasterVersionText(), "4.3");  // a trailing blank is another version

    // A length byte running past the field reads only to the field's end (offset 92).
    MasterRecord[79] = 200;
    EXPECT_EQ(MasterVersionText().size(), 13u);

    PutMasterU16(96, 0xBEEF);
    EXPECT_EQ(MasterRecord[96], 0xEF);
    EXPECT_EQ(MasterRecord[97], 0xBE);
    PutMasterI32(319, -2);
    EXPECT_EQ(GetMasterI32(319), -2);
    EXPECT_EQ(MasterRecord[319], 0xFE);
    EXPECT_EQ(MasterRecord[322], 0xFF);
}

TEST(Global, ResetBringsEverythingBackToItsStart)
{
    OperationOk = true;
    LastIoResult = 5;
    CurrentDrive = "C:";
    SetupRestoreMode = true;
    MasterRecord[75] = 1;
    FoundDriveCount = 3;
    HelpNumber = 942;
    DialogKey = 27;
    ShowCatalogueErrors = true;
    TableLevel = 4;
    RowChosen = true;
    ResetSharedState();
    EXPECT_FALSE(OperationOk);
    EXPECT_EQ(LastIoResult, 0);
    EXPECT_TRUE(CurrentDrive.empty());
    EXPECT_FALSE(SetupRestoreMode);
    EXPECT_EQ(MasterRecord, MasterRecordBytes{});
    EXPECT_EQ(FoundDriveCount, 0);
    EXPECT_EQ(HelpNumber, 0);
    EXPECT_EQ(DialogKey, 0);
    EXPECT_FALSE(ShowCatalogueErrors);
    EXPECT_EQ(TableLevel, 0);
    EXPECT_FALSE(RowChosen);
}

}  // namespace
}  // namespace talvo
