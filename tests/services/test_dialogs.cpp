#include "platform/cp1252.h"
#include "global/global.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/frage.h"
#include "services/hilfe.h"
#include "services/info.h"
#include "services/messages.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace talvo {
namespace {

using test::Shown;

struct ProcessEnded {
    int code;
    bool orderly;
};

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        drives.writeCatalogue('C', test::standardCatalogue());
        LoadCatalogueIndex("\\VOVOVAV\\TDB");
        ASSERT_TRUE(CatalogueOk);
        ShowCatalogueErrors = true;
    }
    void TearDown() override { platform::setProcessEndHook({}); }

    test::TempDrives drives;
    test::ModalScript user;
};

// Keys pressed on the open window, one after another; the window must be closed by the last.
test::Answer keys(std::vector<Qt::Key> sequence, bool* stillOpenAfterFirst = nullptr)
{
    return [sequence, stillOpenAfterFirst](QDialog& dialog) {
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            QTest::keyClick(&dialog, sequence[i]);
            if (i == 0 && stillOpenAfterFirst != nullptr)
                *stillOpenAfterFirst = dialog.isVisible();
        }
        return true;
    };
}

TEST_F(Dialogs, InformationKeysAndCaption)
{
    struct Case {
        const char* name;
        bool cancelEnabled;
        std::vector<Qt::Key> keys;
        std::uint8_t dialogKey;
        bool openAfterFirstKey;
    };
    const Case cases[] = {
        {"Esc without cancel does nothing", false, {Qt::Key_Escape, Qt::Key_Return}, 13, true},
        {"Esc with cancel", true, {Qt::Key_Escape}, 27, false},
        {"Enter with cancel", true, {Qt::Key_Return}, 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogKey = 99;
        bool open = false;
        user.then(keys(c.keys, &open));
        ShowInformation(32, 0, c.cancelEnabled);
        EXPECT_EQ(DialogKey, c.dialogKey);
        EXPECT_EQ(open, c.openAfterFirstKey);
    }
    const Shown& last = user.shown().back();
    EXPECT_EQ(last.window, "Tinfofrm");
    EXPECT_EQ(last.caption, "Information  (32)");
    EXPECT_EQ(last.text, "Die Installation ist abgeschlossen.");
    // Hilfe is offered on every message, as F1 opens a help on every one.
    EXPECT_EQ(last.buttons, (std::vector<std::string>{"OK", "Abbrechen", "Hilfe"}));
    EXPECT_EQ(user.shown()[0].buttons, (std::vector<std::string>{"OK", "Hilfe"}));
}

// The scripted user itself: a window its script was not written for, or one left open, fails the
// test at once, naming the window; it is closed, and so is every window after it, so calls return.
TEST_F(Dialogs, ScriptFailsAtOnceOnAWindowItDidNotExpectOrOneLeftOpen)
{
    struct Case {
        const char* name;
        test::Answer answer;
        const char* failure;
    };
    const Case cases[] = {
        {"unexpected", test::expectWindow("Tfragefrm", test::doNothing()), "the script met a window it did not expect"},
        {"left open", test::doNothing(), "a window stayed open longer than 200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModalScript script;
        script.setWindowTimeLimit(std::chrono::milliseconds(200));
        script.then(c.answer);
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            ShowInformation(32, 0, true);
            ShowInformation(9601, 0, true);  // closed as it opens
        }
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_NE(message.find(c.failure), std::string::npos) << message;
        EXPECT_NE(message.find("Tinfofrm (talvo::Tinfofrm), caption \"Information  (32)\", "
                               "text \"Die Installation ist abgeschlossen.\", buttons [OK] [Abbrechen]"),
                  std::string::npos)
            << message;
        EXPECT_TRUE(script.failed());
        EXPECT_EQ(script.shown().size(), 1u);
    }
}

TEST_F(Dialogs, QuestionAnswersFromKeys)
{
    struct Case {
        const char* name;
        bool defaultYes;
        bool cancelEnabled;
        Qt::Key key;
        Reply reply;
        std::uint8_t answer;
        std::uint8_t dialogKey;
    };
    const Case cases[] = {
        {"Enter, default yes", true, true, Qt::Key_Return, Reply::Yes, 1, 0},
        {"Enter, default no", false, true, Qt::Key_Return, Reply::No, 0, 0},  // focus starts on "no"
        {"Esc without cancel", true, false, Qt::Key_Escape, Reply::No, 0, 0},  // Esc answers no
        {"Esc with cancel", true, true, Qt::Key_Escape, Reply::Cancel, 0, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogKey = 99;
        user.then(test::expectWindow("Tfragefrm", keys({c.key})));
        EXPECT_EQ(AskQuestion(9910, 0, c.defaultYes, c.cancelEnabled), c.reply);
        EXPECT_EQ(QuestionAnswer, c.answer);
        EXPECT_EQ(DialogKey, c.dialogKey);
    }
    const Shown& shown = user.shown().back();
    EXPECT_EQ(shown.caption, "Frage  (9910)");
    EXPECT_EQ(shown.text, "Sicherung auf einem anderen Laufwerk suchen?");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Ja", "Nein", "Abbrechen", "Hilfe"}));
}

TEST_F(Dialogs, QuestionButtonsAnswer)
{
    const std::tuple<const char*, Reply, std::uint8_t, std::uint8_t> rows[] = {
        {"button_ja", Reply::Yes, 1, 0},
        {"button_nein", Reply::No, 0, 0},
        {"button_esc", Reply::Cancel, 0, 27},
    };
    for (const auto& [button, reply, answer, dialogKey] : rows) {
        SCOPED_TRACE(button);
        user.then(test::clickButton(button));
        EXPECT_EQ(AskQuestion(9910, 0, true, true), reply);
        EXPECT_EQ(QuestionAnswer, answer);
        EXPECT_EQ(DialogKey, dialogKey);
        EXPECT_EQ(user.shown().back().window, "Tfragefrm");
        EXPECT_EQ(user.shown().back().caption, "Frage  (9910)");
    }
}

// The cause behind a message shows in its help window below the catalogue's help lines, broken
// into lines the help box holds.
// A help longer than the designed box (the catalogue's lines and a cause below them) makes the
// window taller instead of cutting lines off; a help that fits keeps the designed size.
TEST(HelpWindow, GrowsToHoldEveryLine)
{
    const struct {
        const char* name;
        int lines;
        bool grows;
    } cases[] = {{"ten lines fit", 10, false}, {"eighteen lines", 18, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 1; i <= c.lines; ++i)
            text += "Zeile " + std::to_string(i) + "\r";
        Thilfefrm form;
        form.setHelpText(text);
        const QRect needed = QFontMetrics(form.StaticText1->font())
                                 .boundingRect(QRect(0, 0, form.StaticText1->width(), 1 << 20),
                                               Qt::AlignLeft | Qt::AlignTop, form.StaticText1->text());
        EXPECT_GE(form.StaticText1->height(), needed.height());
        EXPECT_GE(form.button_ende->y(), form.StaticText1->geometry().bottom()) << "the button stays below the text";
        EXPECT_GE(form.height(), form.button_ende->geometry().bottom());
        EXPECT_EQ(form.height() > 341, c.grows) << form.height();
    }
}

TEST_F(Dialogs, EachMessageOperationPutsInTheInsertItIsGiven)
{
    auto records = test::standardCatalogue();
    const auto addToRun = [&records](CatalogueRecord record) {
        const auto sameKind = [&record](const CatalogueRecord& r) { return r.kind == record.kind; };
        records.insert(std::find_if(records.begin(), records.end(), sameKind), std::move(record));
    };
    addToRun({'E', 9701, "Datei $$$ fehlt"});
    addToRun({'F', 9702, "Laufwerk $$$ nehmen"});
    addToRun({'H', 9700, "Zeile $$$"});
    drives.writeCatalogue('C', records);
    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    ASSERT_TRUE(CatalogueOk);

    const auto enter = [](const char* window) { return test::expectWindow(window, keys({Qt::Key_Return})); };
    user.then(enter("Tinfofrm"));
    ShowErrorMessage(9701, 0, "KASSE.DAT");
    user.then(enter("Tfragefrm"));
    std::ignore = AskQuestion(9702, 0, true, false, "D");
    user.then(enter("Tinfofrm"));
    ShowInformation(9403, 0, false, "E");
    // An insert serves one message: the next one without it shows none.
    user.then(enter("Tinfofrm"));
    ShowInformation(9403, 0, false);
    HelpNumber = 970;
    user.then(enter("Thilfefrm"));
    ShowHelp("0123456789abcdefghijKLMN");

    ASSERT_EQ(user.shown().size(), 5u);
    EXPECT_EQ(user.shown()[0].text, "Datei KASSE.DAT fehlt");
    EXPECT_EQ(user.shown()[1].text, "Laufwerk D nehmen?");
    EXPECT_EQ(user.shown()[2].text, "Laufwerk E ist nicht bereit.");
    EXPECT_EQ(user.shown()[3].text, "Laufwerk  ist nicht bereit.");
    // A help line takes the first 20 characters of its insert.
    EXPECT_EQ(user.shown()[4].text.rfind("Zeile 0123456789abcdefghij", 0), 0u) << user.shown()[4].text;
    EXPECT_EQ(user.shown()[4].text.find("KLMN"), std::string::npos);
}

TEST_F(Dialogs, TheHelpOfAMessageShowsItsCause)
{
    const std::string cause = "Ursache: Die Datensicherung KAS00001 wurde verändert, während sie gelesen wurde. "
                              "Bitte beenden Sie das Programm, das sie schreibt.";
    user.then(test::pressF1ThenEnter());
    ShowInformation(9409, 942, false, {}, toCp1252(cause));
    ASSERT_GE(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].window, "Thilfefrm");
    const std::string help = user.shown()[1].text;
    const std::size_t shownBefore = user.shown().size();
    const std::size_t at = help.find("Ursache: Die Datensicherung KAS00001 wurde verändert");
    ASSERT_NE(at, std::string::npos) << help;
    EXPECT_NE(help.find("das sie schreibt."), std::string::npos) << help;
    std::size_t start = at;
    while (start < help.size()) {
        const std::size_t end = std::min(help.find_first_of("\r\n", start), help.size());
        EXPECT_LE(toCp1252(help.substr(start, end - start)).size(), 76u) << help.substr(start, end - start);
        start = end + 1;
    }
    // Without a cause, the help is the catalogue's alone.
    user.then(test::pressF1ThenEnter());
    ShowInformation(9409, 942, false);
    ASSERT_GT(user.shown().size(), shownBefore + 1);
    EXPECT_EQ(user.shown()[shownBefore + 1].window, "Thilfefrm");
    EXPECT_EQ(user.shown()[shownBefore + 1].text.find("Ursache"), std::string::npos);
}

TEST_F(Dialogs, F1OpensHelpOncePerPressEvenWhenHelpIsDisabled)
{
    user.then(test::pressF1ThenEnter());
    ShowInformation(32, 0, false);
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].window, "Thilfefrm");
    EXPECT_EQ(user.shown()[1].caption, "Hilfe (965)");
    EXPECT_EQ(HelpNumber, 965);
    EXPECT_EQ(DialogKey, 13);

    // A key release whose press went to another window opens the help as well.
    user.then([](QDialog& dialog) {
        QTest::keyRelease(&dialog, Qt::Key_F1);
        QTest::keyClick(&dialog, Qt::Key_Return);
        return true;
    });
    EXPECT_EQ(AskQuestion(9910, 942, true, true), Reply::Yes);
    ASSERT_EQ(user.shown().size(), 4u);
    EXPECT_EQ(user.shown()[3].caption, "Hilfe (942)");
}

// A mouse user reaches the same help as F1 does, on every message: the Hilfe button is never
// disabled while F1 opens a help.
TEST_F(Dialogs, HilfeButtonOpensTheHelpThatF1Opens)
{
    struct Case {
        const char* name;
        std::function<void()> show;
        const char* help;
    };
    const Case cases[] = {
        {"information without help", [] { ShowInformation(32, 0, true); }, "Hilfe (965)"},
        {"error with help", [] { ShowErrorMessage(9406, 942); }, "Hilfe (942)"},
        {"plain message", [] { ShowPlainMessage("TALVO-Setup", "Text", 0); }, "Hilfe (965)"},
        {"question without help", [] { (void)AskQuestion(9910, 0, true, true); }, "Hilfe (965)"},
    };
    for (const Case& c : cases) {
        user.then([](QDialog& dialog) {
            auto* help = dialog.findChild<QPushButton*>(QStringLiteral("button_Hilfe"));
            EXPECT_TRUE(help && help->isEnabled());
            if (help)
                help->click();
            QTest::keyClick(&dialog, Qt::Key_Return);
            return true;
        });
        const std::size_t before = user.shown().size();
        c.show();
        std::string seen;
        for (const Shown& shown : user.shown())
            seen += " [" + shown.caption + ": " + shown.text + "]";
        ASSERT_EQ(user.shown().size(), before + 2) << c.name << seen;
        EXPECT_EQ(user.shown()[before + 1].caption, c.help) << c.name;
    }
}

// The close box a window manager adds acts as Esc; on a message without cancel it gives the one
// answer the message has, OK, instead of doing nothing.
TEST_F(Dialogs, CloseBoxOfAMessageActsAsEscOrAsItsOnlyAnswer)
{
    struct Case {
        bool cancelEnabled;
        std::uint8_t dialogKey;
    };
    for (const Case& c : {Case{true, 27}, Case{false, 13}}) {
        DialogKey = 99;
        bool closed = false;
        user.then([&closed](QDialog& dialog) {
            dialog.close();  // as the window manager's close box asks
            closed = !dialog.isVisible();
            return true;
        });
        ShowInformation(32, 0, c.cancelEnabled);
        EXPECT_TRUE(closed) << c.cancelEnabled;
        EXPECT_EQ(DialogKey, c.dialogKey) << c.cancelEnabled;
    }
}

TEST_F(Dialogs, HelpShowsTenLinesMissingOnesEmpty)
{
    HelpNumber = 942;
    ShowHelp();
    ASSERT_EQ(user.shown().size(), 1u);  // no report for the missing lines
    EXPECT_EQ(user.shown()[0].text, "Hilfe 942 Zeile 0\n\n\nHilfe 942 Zeile 3\n\n\n\n\n\n\n");
}

TEST_F(Dialogs, ErrorAndPlainMessages)
{
    ShowErrorMessage(9406, 0);
    const Shown& error = user.shown().back();
    EXPECT_EQ(error.caption, "Fehler  (9406)");
    EXPECT_EQ(error.text, "Bitte einen Laufwerksbuchstaben angeben");
    EXPECT_EQ(error.buttons, (std::vector<std::string>{"OK", "Hilfe"}));

    ShowPlainMessage(std::string(50, 'c'), std::string(100, 't'), 7);
    const Shown& plain = user.shown().back();
    EXPECT_EQ(plain.caption, std::string(40, 'c'));
    EXPECT_EQ(plain.text, std::string(80, 't'));
    EXPECT_EQ(plain.buttons, (std::vector<std::string>{"OK", "Hilfe"}));
    EXPECT_EQ(HelpNumber, 7);
}

TEST_F(Dialogs, MissingButtonCaptionsAreReportedOnceNotInAChain)
{
    auto records = test::standardCatalogue();
    std::erase_if(records,
                  [](const CatalogueRecord& r) { return r.kind == 'T' && (r.number == 9603 || r.number == 9608); });
    drives.writeCatalogue('C', records);
    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    ASSERT_TRUE(CatalogueOk);
    ShowCatalogueErrors = true;

    ShowInformation(32, 0, false);
    ShowInformation(32, 0, false);
    std::vector<std::string> texts;
    for (const auto& s : user.shown())
        texts.push_back(s.text);
    // The report of 9608 opens from the activation of the report of 9603, on top of it.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"TEXTDAT not ok.:T9608", "TEXTDAT not ok.:T9603",
                                        "Die Installation ist abgeschlossen.", "Die Installation ist abgeschlossen."}));
}

TEST_F(Dialogs, FatalReportRecordsAndEndsAfterTheExitProcedure)
{
    int exitProcedureRuns = 0;
    ExitProcedure = [&exitProcedureRuns] { ++exitProcedureRuns; };
    platform::runExitProcs();
    platform::addExitProc([] {
        if (ExitProcedure)
            ExitProcedure();
    });
    platform::setProcessEndHook([](int code, bool orderly) { throw ProcessEnded{code, orderly}; });

    try {
        ReportIoErrorAndHalt(101, 5);
        FAIL() << "the report returned";
    } catch (const ProcessEnded& end) {
        EXPECT_EQ(end.code, 0);
        EXPECT_TRUE(end.orderly);
    }
    EXPECT_EQ(exitProcedureRuns, 2);
    const Shown& report = user.shown().back();
    EXPECT_EQ(report.caption, "Schwerer Fehler");
    EXPECT_EQ(report.text, "Ein-/Ausgabefehler an Stelle  101:  5");
    EXPECT_EQ(MasterRecord[MasterField::TerminationKind], 2);
    EXPECT_EQ(GetMasterI32(MasterField::ErrorLocation), 101);
    EXPECT_EQ(GetMasterU16(MasterField::IoResult), 5);

    ReportProgramError(9101);
    EXPECT_EQ(user.shown().back().text, "Programmfehler 9101");
    EXPECT_EQ(MasterRecord[MasterField::TerminationKind], 4);
    EXPECT_EQ(GetMasterU16(MasterField::IoResult), 0);
    EXPECT_EQ(exitProcedureRuns, 3);
}

TEST_F(Dialogs, CheckIoResultPassesWithoutPendingError)
{
    LastIoResult = 77;
    CheckIoResult(1);
    EXPECT_EQ(LastIoResult, 0);
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

TEST(DialogLayout, FormsAsDesigned)
{
    Tinfofrm info;
    Tfragefrm frage;
    Thilfefrm hilfe;
    EXPECT_EQ(info.size(), QSize(588, 145));
    EXPECT_EQ(frage.size(), QSize(621, 131));
    EXPECT_EQ(hilfe.size(), QSize(633, 341));
    struct Place {
        QWidget* widget;
        QRect geometry;
    };
    const Place places[] = {
        {info.Image1, {0, 0, 65, 105}},           {info.Label1, {56, 16, 513, 57}},
        {info.button_ok, {56, 96, 113, 33}},      {info.button_esc, {224, 96, 113, 33}},
        {info.button_Hilfe, {392, 96, 113, 33}},  {frage.Label1, {56, 16, 537, 49}},
        {frage.button_ja, {32, 88, 113, 33}},     {frage.button_nein, {176, 88, 113, 33}},
        {frage.button_esc, {320, 88, 113, 33}},   {frage.button_Hilfe, {464, 88, 113, 33}},
        {hilfe.button_ende, {264, 296, 113, 33}}, {hilfe.StaticText1, {8, 72, 601, 201}},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();
    EXPECT_EQ(info.Label1->font().pixelSize(), 15);
    EXPECT_TRUE(info.Label1->wordWrap());
    EXPECT_EQ(hilfe.StaticText1->font().pixelSize(), 13);
    EXPECT_TRUE(info.button_ok->isDefault());
    EXPECT_TRUE(frage.button_ja->isDefault());
    EXPECT_EQ(frage.windowTitle().toStdString(), "Frage");
    EXPECT_EQ(hilfe.windowTitle().toStdString(), "Hilfe");
    for (QDialog* d : {static_cast<QDialog*>(&info), static_cast<QDialog*>(&frage)})
        EXPECT_FALSE(d->windowFlags() & Qt::WindowCloseButtonHint) << d->objectName().toStdString();
    EXPECT_TRUE(hilfe.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(info.Image1->pixmap().isNull());
    EXPECT_FALSE(frage.Image1->pixmap().isNull());
    EXPECT_FALSE(hilfe.Image1->pixmap().isNull());
}

}  // namespace
}  // namespace talvo
