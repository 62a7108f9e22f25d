// The backup drive dialog "Sicherungslaufwerk" and its drive chooser, in-process on a temporary
// drive map with a scripted user.
#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "restore/datensicherlw.h"
#include "restore/inputzeiglws.h"
#include "services/catalogue.h"
#include "services/modal.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace talvo {
namespace {

using test::Answer;
using test::Shown;

// A temporary drive map (drive C current) with the catalogue on C loaded, and a scripted user.
class World {
public:
    World()
    {
        drives.writeCatalogue('C', test::standardCatalogue());
        LoadCatalogueIndex("\\VOVOVAV\\TDB");
        EXPECT_TRUE(CatalogueOk);
        ShowCatalogueErrors = true;
    }

    // The drive's root, adding the drive when it is not there yet (C always is).
    fs::path drive(char letter)
    {
        const fs::path root = drives.root(letter);
        return fs::exists(root) ? root : drives.addDrive(letter);
    }
    void backupFolderOn(char letter, const char* name = "WSICH-TALVOD") { fs::create_directory(drive(letter) / name); }

    const Shown* shownWindow(const std::string& name) const
    {
        for (const Shown& shown : user.shown())
            if (shown.window == name)
                return &shown;
        return nullptr;
    }

    test::TempDrives drives;
    test::ModalScript user;
};

// Shows the dialog as its callers do; the outcome is in DialogKey and BackupDriveLetter.
void runDialog()
{
    Tdatensicherlwfrm dialog;
    execModal(dialog);
}

QLineEdit* edit(QDialog& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
}

// What the dialog showed once it was active: the text of Edit1, whether it has the focus and
// what of it is selected (a typed letter replaces that).
struct Seen {
    std::string edit;
    bool editFocused = false;
    std::string selected;
    bool seen = false;
};

// Notes what the dialog shows, then acts on it.
Answer noteThen(Seen& seen, std::function<void(QDialog&)> act)
{
    return test::expectWindow("Tdatensicherlwfrm", [&seen, act](QDialog& dialog) {
        QLineEdit* edit1 = edit(dialog);
        seen = {edit1->text().toStdString(), dialog.focusWidget() == edit1, edit1->selectedText().toStdString(), true};
        act(dialog);
        return true;
    });
}

void pressEnter(QDialog& dialog)
{
    QTest::keyClick(edit(dialog), Qt::Key_Return);
}

void pressEsc(QDialog& dialog)
{
    QTest::keyClick(edit(dialog), Qt::Key_Escape);
}

// ---- Layout ------------------------------------------------------------------------------

TEST(BackupDrive, DialogLaidOutAsDesigned)
{
    World w;
    DialogKey = 0;
    Tdatensicherlwfrm dialog;
    EXPECT_EQ(DialogKey, 27);
    EXPECT_EQ(dialog.objectName().toStdString(), "Tdatensicherlwfrm");
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Sicherungslaufwerk");
    EXPECT_EQ(dialog.size(), QSize(366, 214));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.font().pixelSize(), 11);
    EXPECT_EQ(dialog.font().family().toStdString(), "MS Sans Serif");
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                  Qt::WindowSystemMenuHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(button)) << button;

    struct Place {
        QWidget* widget;
        QRect geometry;
    };
    const Place places[] = {
        {dialog.Edit1, {264, 56, 25, 25}},
        {dialog.ok, {40, 128, 113, 33}},
        {dialog.abbrechen, {208, 128, 113, 33}},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();

    EXPECT_EQ(dialog.Label1->objectName().toStdString(), "Label1");
    EXPECT_EQ(dialog.Label1->x() + dialog.Label1->width(), 257);
    EXPECT_EQ(dialog.Label1->y(), 56);
    EXPECT_EQ(dialog.Label1->height(), 20);
    EXPECT_EQ(dialog.Label1->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(dialog.Label1->font().pixelSize(), 16);
    EXPECT_EQ(dialog.Label1->font().family().toStdString(), "MS Sans Serif");
    EXPECT_EQ(dialog.Label1->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(dialog.Label1->text().toStdString(), "Bitte Laufwerksbuchstaben eingeben:");

    EXPECT_EQ(dialog.Edit1->objectName().toStdString(), "Edit1");
    EXPECT_TRUE(dialog.Edit1->text().isEmpty());
    EXPECT_EQ(dialog.Edit1->maxLength(), 1);
    EXPECT_EQ(dialog.Edit1->font().pixelSize(), 15);
    EXPECT_EQ(dialog.Edit1->font().family().toStdString(), "Arial");

    EXPECT_EQ(dialog.ok->objectName().toStdString(), "ok");
    EXPECT_EQ(dialog.ok->text().toStdString(), "&OK");
    EXPECT_TRUE(dialog.ok->isDefault());
    EXPECT_EQ(dialog.abbrechen->objectName().toStdString(), "abbrechen");
    EXPECT_EQ(dialog.abbrechen->text().toStdString(), "&Abbrechen");
    EXPECT_FALSE(dialog.abbrechen->isDefault());

    // Tab order: Edit1 first, then the two buttons.
    std::vector<QWidget*> tabOrder;
    for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder.push_back(w);
    EXPECT_EQ(tabOrder, (std::vector<QWidget*>{dialog.Edit1, dialog.ok, dialog.abbrechen}));
}

TEST(BackupDrive, EditTakesOneUpperCaseCharacter)
{
    World w;
    Tdatensicherlwfrm dialog;
    QTest::keyClicks(dialog.Edit1, QStringLiteral("ef"));
    EXPECT_EQ(dialog.Edit1->text().toStdString(), "E");
    dialog.Edit1->clear();
    QTest::sendKeyEvent(QTest::Click, dialog.Edit1, Qt::Key_Adiaeresis, QString::fromUtf8("ä"), Qt::NoModifier);
    EXPECT_EQ(dialog.Edit1->text().toStdString(), "Ä");
}

TEST(BackupDrive, ChooserLaidOutAsDesigned)
{
    World w;
    Tinputzeiglwsfrm chooser(nullptr);
    EXPECT_EQ(chooser.objectName().toStdString(), "Tinputzeiglwsfrm");
    EXPECT_EQ(chooser.size(), QSize(478, 315));
    EXPECT_TRUE(chooser.windowTitle().isEmpty());
    EXPECT_EQ(chooser.Label1->geometry(), QRect(20, 16, 437, 25));
    EXPECT_EQ(chooser.Label3->geometry(), QRect(20, 48, 333, 25));
    EXPECT_EQ(chooser.Label3->text().toStdString(), "Bitte wählen Sie das entsprechende Laufwerk aus");
    EXPECT_EQ(chooser.RadioGroup1->title().toStdString(), "Laufwerke");
    EXPECT_EQ(chooser.button_ok->geometry(), QRect(128, 256, 113, 33));
    EXPECT_FALSE(chooser.button_ok->isEnabled());
}

// ---- CheckFirstCharInSet -----------------------------------------------------------------

TEST(BackupDrive, FirstCharacterMustBeADriveLetter)
{
    World w;
    struct Case {
        std::string text;  // CP1252
        bool inSet;
    };
    const Case cases[] = {
        {"A", true},  {"C", true},  {"Z", true},      {"DXY", true},  // only the first character counts
        {"1", false}, {"-", false}, {cp("Ä"), false}, {"", false},   {"c", false}, {" C", false},
    };
    for (const Case& c : cases) {
        const std::size_t before = w.user.shown().size();
        HelpNumber = 99;
        EXPECT_EQ(CheckFirstCharInSet(c.text, DriveLetterSet, 0, 9406), c.inSet) << c.text;
        if (c.inSet) {
            EXPECT_EQ(w.user.shown().size(), before) << c.text;
            continue;
        }
        ASSERT_EQ(w.user.shown().size(), before + 1) << c.text;
        const Shown& message = w.user.shown().back();
        EXPECT_EQ(message.window, "Tinfofrm") << c.text;
        EXPECT_EQ(message.caption, "Fehler  (9406)") << c.text;
        EXPECT_EQ(message.text, "Bitte einen Laufwerksbuchstaben angeben") << c.text;
        EXPECT_EQ(HelpNumber, 0) << c.text;
    }
}

TEST(BackupDrive, NoMessageWithMessageNumberZero)
{
    World w;
    EXPECT_FALSE(CheckFirstCharInSet("1", DriveLetterSet, 0, 0));
    EXPECT_TRUE(w.user.shown().empty());
}

// ---- The dialog --------------------------------------------------------------------------

TEST(BackupDrive, FoundOnOneDriveIsFilledInAndConfirmed)
{
    struct Case {
        const char* name;
        std::function<void(World&)> prepare;
        const char* preset;
    };
    const Case cases[] = {
        {"nowhere", [](World& t) { t.drive('D'); }, ""},
        {"only on E", [](World& t) { t.backupFolderOn('E'); }, "E"},
        {"only on C", [](World& t) { t.backupFolderOn('C'); }, "C"},
        {"lower case", [](World& t) { t.backupFolderOn('D', "wsich-talvod"); }, "D"},
        {"mixed case beside empty drives",
         [](World& t) {
             t.drive('E');
             t.drive('F');
             t.backupFolderOn('Z', "Wsich-Talvod");
         },
         "Z"},
        {"other folders only", [](World& t) { t.backupFolderOn('E', "WSICH-TALVO"); }, ""},
        {"drives A and B are never searched",
         [](World& t) {
             t.backupFolderOn('A');
             t.backupFolderOn('B');
         },
         ""},
    };
    for (const Case& c : cases) {
        World w;  // each case on a fresh drive map
        c.prepare(w);

        Seen seen;
        // A filled-in letter is only confirmed; an empty edit is left with Esc.
        w.user.then(noteThen(seen, [](QDialog& dialog) {
            if (edit(dialog)->text().isEmpty())
                pressEsc(dialog);
            else
                pressEnter(dialog);
        }));
        runDialog();

        ASSERT_TRUE(seen.seen) << c.name;
        EXPECT_EQ(seen.edit, c.preset) << c.name;
        EXPECT_TRUE(seen.editFocused) << c.name;
        EXPECT_EQ(seen.selected, c.preset) << c.name << ": the filled-in letter is selected";
        EXPECT_EQ(w.user.shown().size(), 1u) << c.name << ": no chooser, no message";
        const bool filled = *c.preset != '\0';
        EXPECT_EQ(DialogKey, filled ? 0 : 27) << c.name;
        EXPECT_EQ(BackupDriveLetter, filled ? c.preset[0] : 'C') << c.name;
        EXPECT_EQ(FoundBackupDriveCount, filled ? 1 : 0) << c.name;
    }
}

TEST(BackupDrive, SeveralDrivesAreOfferedInTheChooser)
{
    World w;
    w.backupFolderOn('E');
    w.backupFolderOn('C');
    w.drive('D');

    bool disabledBeforePick = false;
    bool enabledAfterPick = false;
    w.user.then(test::expectWindow("Tinputzeiglwsfrm", [&](QDialog& chooser) {
        auto* close = chooser.findChild<QPushButton*>(QStringLiteral("button_ok"));
        disabledBeforePick = !close->isEnabled();
        chooser.findChildren<QRadioButton*>()[1]->click();
        enabledAfterPick = close->isEnabled();
        close->click();
        return true;
    }));
    Seen seen;
    w.user.then(noteThen(seen, pressEnter));
    runDialog();

    ASSERT_EQ(w.user.shown().size(), 2u);
    const Shown& chooser = w.user.shown()[0];  // opened from the dialog's activation, so seen first
    EXPECT_EQ(chooser.window, "Tinputzeiglwsfrm");
    EXPECT_EQ(chooser.caption, "");
    EXPECT_EQ(chooser.text, "WSICH-TALVOD auf verschiedenen Laufwerken gefunden");
    EXPECT_EQ(chooser.options, (std::vector<std::string>{"C   ", "E   "}));
    EXPECT_EQ(chooser.height, 72);
    EXPECT_TRUE(chooser.buttons.empty());
    EXPECT_TRUE(disabledBeforePick);
    EXPECT_TRUE(enabledAfterPick);
    EXPECT_EQ(ChosenBackupDrive, 2);

    EXPECT_EQ(w.user.shown()[1].window, "Tdatensicherlwfrm");
    EXPECT_EQ(w.user.shown()[1].caption, "Sicherungslaufwerk");
    EXPECT_EQ(seen.edit, "E");
    EXPECT_TRUE(seen.editFocused);
    EXPECT_EQ(DialogKey, 0);
    EXPECT_EQ(BackupDriveLetter, 'E');
}

TEST(BackupDrive, AtMostTenDrivesAreOffered)
{
    World w;
    for (char letter = 'C'; letter <= 'M'; ++letter)  // eleven drives
        w.backupFolderOn(letter);

    w.user.then(test::expectWindow("Tinputzeiglwsfrm", test::pickRadio(10)));
    Seen seen;
    w.user.then(noteThen(seen, pressEnter));
    runDialog();

    const Shown* chooser = w.shownWindow("Tinputzeiglwsfrm");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->options.size(), 10u);
    EXPECT_EQ(chooser->options.front(), "C   ");
    EXPECT_EQ(chooser->options.back(), "L   ");
    EXPECT_EQ(chooser->height, 232);
    EXPECT_EQ(FoundBackupDriveCount, 10);
    EXPECT_EQ(seen.edit, "L");
    EXPECT_EQ(BackupDriveLetter, 'L');
}

TEST(BackupDrive, CancelLeavesTheDriveOfTheCurrentDirectory)
{
    World w;
    w.backupFolderOn('E');
    w.drive('D');
    ASSERT_EQ(platform::setCurrentDir("D:\\"), 0);
    BackupDriveLetter = 'X';

    const std::pair<const char*, std::function<void(QDialog&)>> cancels[] = {
        {"Esc", pressEsc},
        {"Abbrechen", [](QDialog& dialog) { dialog.findChild<QPushButton*>(QStringLiteral("abbrechen"))->click(); }},
    };
    for (const auto& [name, cancel] : cancels) {
        SCOPED_TRACE(name);
        Seen seen;
        w.user.then(noteThen(seen, cancel));
        runDialog();
        EXPECT_EQ(seen.edit, "E");  // activated before the cancel
        EXPECT_EQ(DialogKey, 27);
        EXPECT_EQ(BackupDriveLetter, 'D');
    }
}

TEST(BackupDrive, InvalidLetterIsRefusedAndTheDialogStaysOpen)
{
    struct Case {
        const char* name;
        std::function<void(QDialog&)> afterRefusal;
        std::uint8_t dialogKey;
        char driveLetter;
    };
    const Case cases[] = {
        {"then a valid letter, typed over the refused one",
         [](QDialog& dialog) {
             QTest::keyClicks(edit(dialog), QStringLiteral("f"));
             pressEnter(dialog);
         },
         0, 'F'},
        {"then Esc", pressEsc, 27, 'C'},
    };
    for (const Case& c : cases) {
        World w;
        bool openAfterRefusal = false;
        bool focusedAfterRefusal = false;
        std::string keptText;
        w.user.then(test::expectWindow("Tdatensicherlwfrm", [&](QDialog& dialog) {
            QTest::keyClicks(edit(dialog), QStringLiteral("1"));
            pressEnter(dialog);  // the message opens and is answered right here
            openAfterRefusal = dialog.isVisible();
            focusedAfterRefusal = dialog.focusWidget() == edit(dialog);
            keptText = edit(dialog)->text().toStdString();
            c.afterRefusal(dialog);
            return true;
        }));
        w.user.then(test::expectWindow("Tinfofrm", test::pressKey(Qt::Key_Return)));
        runDialog();

        EXPECT_TRUE(openAfterRefusal) << c.name;
        EXPECT_TRUE(focusedAfterRefusal) << c.name;
        EXPECT_EQ(keptText, "1") << c.name;
        ASSERT_EQ(w.user.shown().size(), 2u) << c.name;
        EXPECT_EQ(w.user.shown()[1].window, "Tinfofrm") << c.name;
        EXPECT_EQ(w.user.shown()[1].caption, "Fehler  (9406)") << c.name;
        EXPECT_EQ(w.user.shown()[1].text, "Bitte einen Laufwerksbuchstaben angeben") << c.name;
        EXPECT_EQ(DialogKey, c.dialogKey) << c.name;
        EXPECT_EQ(BackupDriveLetter, c.driveLetter) << c.name;
    }
}

}  // namespace
}  // namespace talvo
