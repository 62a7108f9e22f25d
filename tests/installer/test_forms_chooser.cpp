// The drive chooser of the program folder search (unit setupzeiglws).
#include "global/global.h"
#include "installer/setupzeiglws.h"
#include "restore/inputzeiglws.h"
#include "tests/support/qtprinters.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

using namespace talvo;

// Fills the shared drive list by hand. The count is raised before it is used, so entries start at
// 1 and slot 0 stays as it was: "CE" gives FoundDrives[1] = "C", FoundDrives[2] = "E" and a count
// of 2.
void listDrives(const QString& letters)
{
    FoundDriveCount = 0;
    for (const QChar letter : letters)
        FoundDrives[++FoundDriveCount] = std::string(1, letter.toLatin1());
}

// A click on the radio's indicator, where every style takes it.
void pick(DriveChooser& chooser, int index)
{
    QRadioButton* radio = chooser.item(index);
    ASSERT_TRUE(radio);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

QStringList itemTexts(const DriveChooser& chooser)
{
    QStringList texts;
    for (int i = 0; i < chooser.itemCount(); ++i)
        texts << chooser.item(i)->text();
    return texts;
}

class Chooser : public ::testing::Test {
protected:
    void SetUp() override { ResetSharedState(); }
};

TEST_F(Chooser, ListsTheFoundDrivesUnchecked)
{
    const std::tuple<const char*, QStringList, int> rows[] = {
        {"CE", {"C   ", "E   "}, 72},
        {"D", {"D   "}, 52},
        {"CDEFGHIJKL", {"C   ", "D   ", "E   ", "F   ", "G   ", "H   ", "I   ", "J   ", "K   ", "L   "}, 232},
    };
    for (const auto& [drives, items, groupHeight] : rows) {
        SCOPED_TRACE(std::string("drives ") + drives);
        listDrives(QString::fromLatin1(drives));
        ChosenDriveIndex = 7;  // left from before: the activation clears it

        Tsetupzeiglwsfrm chooser(nullptr);
        EXPECT_EQ(chooser.itemCount(), 0);
        chooser.show();
        EXPECT_EQ(int(ChosenDriveIndex), 0);
        EXPECT_EQ(itemTexts(chooser), items);
        EXPECT_EQ(chooser.RadioGroup1->height(), groupHeight);
        EXPECT_EQ(chooser.itemIndex(), -1);
        for (int i = 0; i < chooser.itemCount(); ++i) {
            EXPECT_FALSE(chooser.item(i)->isChecked()) << "item " << i;
            EXPECT_TRUE(chooser.RadioGroup1->rect().contains(chooser.item(i)->geometry())) << "item " << i;
        }
        EXPECT_FALSE(chooser.button_ok->isEnabled());
    }
}

TEST_F(Chooser, APickEnablesCloseAndIsKept)
{
    const std::tuple<const char*, std::vector<int>, int> rows[] = {
        {"second", {1}, 2},
        {"first", {0}, 1},
        {"second, then first", {1, 0}, 1},
    };
    for (const auto& [name, picks, chosen] : rows) {
        SCOPED_TRACE(name);
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        chooser.show();
        for (int index : picks) {
            pick(chooser, index);
            EXPECT_TRUE(chooser.button_ok->isEnabled()) << "after picking " << index;
        }
        EXPECT_EQ(int(ChosenDriveIndex), chosen);
        EXPECT_EQ(chooser.itemIndex(), chosen - 1);
        EXPECT_TRUE(chooser.isVisible());
    }
}

TEST_F(Chooser, EscapeDoesNotClose)
{
    for (const auto& [name, onItem] : {std::pair{"on the window", false}, std::pair{"on a radio item", true}}) {
        SCOPED_TRACE(name);
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        chooser.show();
        QTest::keyClick(onItem ? static_cast<QWidget*>(chooser.item(0)) : &chooser, Qt::Key_Escape);
        EXPECT_TRUE(chooser.isVisible());
        EXPECT_EQ(int(ChosenDriveIndex), 0);
    }
}

// Shown modally as the setup window shows it: Esc is ignored, a pick and the close button end it.
TEST_F(Chooser, ModalRunEndsWithAPickAndClose)
{
    listDrives(QStringLiteral("CE"));
    Tsetupzeiglwsfrm chooser(nullptr);
    bool openAfterEscape = false;
    bool closeEnabledBeforePick = true;
    QTimer::singleShot(0, &chooser, [&] {
        QTest::keyClick(&chooser, Qt::Key_Escape);
        openAfterEscape = chooser.isVisible();
        closeEnabledBeforePick = chooser.button_ok->isEnabled();
        pick(chooser, 1);
        QTest::mouseClick(chooser.button_ok, Qt::LeftButton);
        if (chooser.isVisible())
            chooser.done(-1);  // the test failed; do not hang in the loop
    });
    const int result = chooser.exec();
    EXPECT_TRUE(openAfterEscape);
    EXPECT_FALSE(closeEnabledBeforePick);
    EXPECT_NE(result, -1);
    EXPECT_EQ(int(ChosenDriveIndex), 2);
    EXPECT_EQ(FoundDrives[ChosenDriveIndex].str(), std::string("E"));
}

// Each chooser, shown as its dialog shows it, returns the letter picked; before a pick it names none.
TEST_F(Chooser, ReturnsTheLetterPicked)
{
    FoundBackupDrives[1] = "D";
    FoundBackupDrives[2] = "F";
    FoundBackupDrives[3] = "G";
    FoundBackupDriveCount = 3;
    listDrives(QStringLiteral("CE"));
    const std::tuple<const char*, std::function<PString<1>()>, int, const char*> rows[] = {
        {"program folder", [] { return chooseProgramFolderDrive(nullptr); }, 1, "E"},
        {"backup folder", [] { return chooseBackupDrive(nullptr); }, 2, "G"},
    };
    for (const auto& [name, choose, index, letter] : rows) {
        SCOPED_TRACE(name);
        bool noneBeforePick = false;
        QTimer::singleShot(0, [&, index = index] {
            auto* chooser = qobject_cast<DriveChooser*>(QApplication::activeModalWidget());
            ASSERT_TRUE(chooser);
            noneBeforePick = chooser->chosenDrive().empty();
            pick(*chooser, index);
            QTest::mouseClick(chooser->button_ok, Qt::LeftButton);
            if (chooser->isVisible())
                chooser->done(-1);  // the test failed; do not hang in the loop
        });
        EXPECT_EQ(choose().str(), std::string(letter));
        EXPECT_TRUE(noneBeforePick);
    }
}

TEST_F(Chooser, IsFilledOnceThoughShownAgain)
{
    listDrives(QStringLiteral("CE"));
    Tsetupzeiglwsfrm chooser(nullptr);
    chooser.show();
    pick(chooser, 1);
    chooser.hide();
    chooser.show();
    EXPECT_EQ(chooser.itemCount(), 2);
    EXPECT_EQ(int(ChosenDriveIndex), 2);
    EXPECT_TRUE(chooser.button_ok->isEnabled());
}

// The backup drive chooser is the same class with its own folder, width and list.
TEST_F(Chooser, TwinUsesItsOwnList)
{
    listDrives(QStringLiteral("CE"));
    FoundBackupDrives[1] = "D";
    FoundBackupDrives[2] = "F";
    FoundBackupDrives[3] = "G";
    FoundBackupDriveCount = 3;
    DriveChooser twin(nullptr, BackupFolder, 478, 437, {FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive});
    twin.show();
    EXPECT_EQ(twin.size(), QSize(478, 315));
    EXPECT_EQ(twin.Label1->width(), 437);
    EXPECT_EQ(twin.Label1->text(), QStringLiteral("WSICH-TALVOD auf verschiedenen Laufwerken gefunden"));
    EXPECT_EQ(itemTexts(twin), (QStringList{"D   ", "F   ", "G   "}));
    EXPECT_EQ(twin.RadioGroup1->height(), 92);
    pick(twin, 2);
    EXPECT_EQ(int(ChosenBackupDrive), 3);
    EXPECT_EQ(int(ChosenDriveIndex), 0);
}

}  // namespace
