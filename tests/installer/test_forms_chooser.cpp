// The drive chooser of the program folder search (unit setupzeiglws).
#include "global/global.h"
#include "installer/setupzeiglws.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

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
    // On a null item this marks the test as failed and leaves pick(), but the calling test
    // function goes on with its next line.
    QVERIFY(radio);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

QStringList itemTexts(const DriveChooser& chooser)
{
    QStringList texts;
    for (int i = 0; i < chooser.itemCount(); ++i)
        texts << chooser.item(i)->text();
    return texts;
}

}  // namespace

class ChooserTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before every data row too. The drive lists and choices are globals, so a
    // pick made in one row would otherwise still be there in the next.
    void init() { ResetSharedState(); }

    void items_data()
    {
        QTest::addColumn<QString>("drives");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("groupHeight");
        // The item text is the letter with three blanks after it. The group grows by 20 pixels an
        // item on a base of 32: two items give 32 + 2 * 20 = 72, one gives 52, ten give 232.
        QTest::newRow("C and E") << "CE" << QStringList{"C   ", "E   "} << 72;
        QTest::newRow("one") << "D" << QStringList{"D   "} << 52;
        QTest::newRow("ten") << "CDEFGHIJKL" << QStringList{"C   ", "D   ", "E   ", "F   ", "G   ",
                                                            "H   ", "I   ", "J   ", "K   ", "L   "}
                             << 232;
    }
    void items()
    {
        QFETCH(QString, drives);
        QFETCH(QStringList, items);
        QFETCH(int, groupHeight);
        listDrives(drives);
        ChosenDriveIndex = 7;  // left from before: the activation clears it

        Tsetupzeiglwsfrm chooser(nullptr);
        // The constructor leaves the list empty; showing the window activates it, and that fills
        // the items from the globals. The drives must therefore be listed before show().
        QCOMPARE(chooser.itemCount(), 0);
        chooser.show();
        QCOMPARE(int(ChosenDriveIndex), 0);
        QCOMPARE(itemTexts(chooser), items);
        QCOMPARE(chooser.RadioGroup1->height(), groupHeight);
        // Two ways of counting meet here: itemIndex() starts at 0 and uses -1 for no choice,
        // ChosenDriveIndex starts at 1 and uses 0.
        QCOMPARE(chooser.itemIndex(), -1);
        for (int i = 0; i < chooser.itemCount(); ++i) {
            QVERIFY(!chooser.item(i)->isChecked());
            // With ten items this shows that the group's height really follows the list, so the
            // last radio is not cut off.
            QVERIFY(chooser.RadioGroup1->rect().contains(chooser.item(i)->geometry()));
        }
        QVERIFY(!chooser.button_ok->isEnabled());
    }

    void pickEnablesClose_data()
    {
        // The picks are item positions from 0, the expected choice is a list index from 1: picking
        // item 1 must store 2.
        QTest::addColumn<QList<int>>("picks");
        QTest::addColumn<int>("chosen");
        QTest::newRow("second") << QList<int>{1} << 2;
        QTest::newRow("first") << QList<int>{0} << 1;
        QTest::newRow("second, then first") << QList<int>{1, 0} << 1;
    }
    void pickEnablesClose()
    {
        QFETCH(QList<int>, picks);
        QFETCH(int, chosen);
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        chooser.show();
        for (int index : picks) {
            pick(chooser, index);
            // Checked after each click, so the first pick has to enable the button and a change of
            // mind must not disable it again.
            QVERIFY(chooser.button_ok->isEnabled());
        }
        QCOMPARE(int(ChosenDriveIndex), chosen);
        QCOMPARE(chooser.itemIndex(), chosen - 1);
        // A pick alone does not end the dialog; that is left to the close button.
        QVERIFY(chooser.isVisible());
    }

    void escapeDoesNotClose_data()
    {
        QTest::addColumn<bool>("onItem");
        QTest::newRow("on the window") << false;
        QTest::newRow("on a radio item") << true;
    }
    void escapeDoesNotClose()
    {
        QFETCH(bool, onItem);
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        chooser.show();
        // A key that a focused child does not handle goes on to its parent in Qt, so Esc is tried
        // on the window and through a radio. The cast gives both branches the common type
        // QWidget*.
        QTest::keyClick(onItem ? static_cast<QWidget*>(chooser.item(0)) : &chooser, Qt::Key_Escape);
        QVERIFY(chooser.isVisible());
        QCOMPARE(int(ChosenDriveIndex), 0);
    }

    // Shown modally as the setup window shows it: Esc is ignored, a pick and the close button end it.
    void modalRun()
    {
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        // Both flags start at the value that fails the test, so a pass needs what the lambda saw.
        // They are checked after exec(), because a QVERIFY inside the lambda would leave just the
        // lambda and the modal loop would go on.
        bool openAfterEscape = false;
        bool closeEnabledBeforePick = true;
        // Queued before exec(), which blocks until the dialog ends; the zero timer fires once the
        // modal loop is running.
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
        QVERIFY(openAfterEscape);
        QVERIFY(!closeEnabledBeforePick);
        QVERIFY(result != -1);
        QCOMPARE(int(ChosenDriveIndex), 2);
        // Follows the choice back to the letter: item 1 stores index 2, and FoundDrives[2] is "E".
        QCOMPARE(FoundDrives[ChosenDriveIndex].str(), std::string("E"));
    }

    // The first activation clears the choice and builds the items. Showing the window a second
    // time must do neither, or the list would double to four items and the pick would be lost.
    void activatedOnce()
    {
        listDrives(QStringLiteral("CE"));
        Tsetupzeiglwsfrm chooser(nullptr);
        chooser.show();
        pick(chooser, 1);
        chooser.hide();
        chooser.show();
        QCOMPARE(chooser.itemCount(), 2);
        QCOMPARE(int(ChosenDriveIndex), 2);
        QVERIFY(chooser.button_ok->isEnabled());
    }

    // The backup drive chooser is the same class with its own folder, width and list.
    void twinUsesItsOwnList()
    {
        listDrives(QStringLiteral("CE"));
        FoundBackupDrives[1] = "D";
        FoundBackupDrives[2] = "F";
        FoundBackupDrives[3] = "G";
        FoundBackupDriveCount = 3;
        // The last argument ties the twin to the backup list, its count and its choice. The main
        // list holds C and E at the same time, so a mix-up would show in the item texts.
        DriveChooser twin(nullptr, BackupFolder, 478, 437,
                          {FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive});
        twin.show();
        QCOMPARE(twin.size(), QSize(478, 315));
        QCOMPARE(twin.Label1->width(), 437);
        QCOMPARE(twin.Label1->text(), QStringLiteral("WSICH-TALVOD auf verschiedenen Laufwerken gefunden"));
        QCOMPARE(itemTexts(twin), (QStringList{"D   ", "F   ", "G   "}));
        QCOMPARE(twin.RadioGroup1->height(), 92);
        pick(twin, 2);
        QCOMPARE(int(ChosenBackupDrive), 3);
        // The pick went to the backup choice; the main one must still be 0.
        QCOMPARE(int(ChosenDriveIndex), 0);
    }
};

int runChooserTests(int argc, char** argv)
{
    ChooserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_forms_chooser.moc"
