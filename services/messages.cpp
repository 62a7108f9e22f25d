#include "services/messages.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/dialogparts.h"
#include "services/formatting.h"
#include "services/frage.h"
#include "services/hilfe.h"
#include "services/info.h"
#include "services/keypreview.h"
#include "services/messagehooks.h"
#include "services/modal.h"
#include "services/qtext.h"
#include "services/tones.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

namespace talvo {

namespace {

// A catalogue text that is not there, reported in the plain message dialog.
void reportMissingText(char kind, std::uint16_t number)
{
    ShowPlainMessage("TEXTDAT-Fehler", std::string("TEXTDAT not ok.:") + kind + IntToPaddedText(number, 4).str(), 0);
}

// The catalogue and the dialogs reach these operations through hooks, installed before main().
[[maybe_unused]] const bool hooksInstalled = (installMessageHooks(reportMissingText, [] { ShowHelp(); }), true);

// Keeps the program-wide reference on the newest dialog of a class while it is open; a dialog
// opened on top of another of its class hands the reference back when it closes.
template <typename Form> class CurrentForm {
public:
    CurrentForm(Form*& reference, Form* form) : m_reference(reference), m_previous(reference) { reference = form; }
    ~CurrentForm() { m_reference = m_previous; }
    CurrentForm(const CurrentForm&) = delete;
    CurrentForm& operator=(const CurrentForm&) = delete;

private:
    Form*& m_reference;
    Form* m_previous;
};

constexpr int PlainMessageFontPixels = 11;
constexpr int PlainMessageMaxLine = 760;  // longer texts wrap
// A title bar: the title in a bold font of about 13 pixels, beside the window manager's icon and
// buttons.
constexpr int TitleFontPixels = 13;
constexpr int TitleBarButtonsRoom = 140;

QString numberedCaption(std::uint16_t captionLabel, std::int32_t number)
{
    return toQt(GetLabelText(captionLabel) + "  (" + IntToPaddedText(number, 0) + ")");
}

void setLabelColour(QLabel* label, const QColor& colour, bool bold)
{
    layout::setTextColour(*label, colour);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

}  // namespace

namespace {

// The box laid out as the program's windows, not shown yet.
void prepareMessageBox(QMessageBox& box, std::string_view text, std::string_view caption)
{
    box.setObjectName(QStringLiteral("messagebox"));
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(caption.empty() ? QCoreApplication::applicationName() : toQt(caption));
    // The base font of the program's windows, and a line wide enough for the longer fixed texts
    // (the free-space message) before the box wraps.
    const QFont font = pixelFont(QStringLiteral("MS Sans Serif"), PlainMessageFontPixels);
    box.setFont(font);
    box.setText(toQt(text));
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setFont(font);
        // Wide enough that a window manager shows the whole title beside its buttons.
        const int titleRoom =
            QFontMetrics(pixelFont(QStringLiteral("Arial"), TitleFontPixels, true)).horizontalAdvance(box.windowTitle())
            + TitleBarButtonsRoom;
        label->setMinimumWidth(std::min(std::max(QFontMetrics(font).horizontalAdvance(label->text()) + 8, titleRoom),
                                        PlainMessageMaxLine));
    }
    box.setStandardButtons(QMessageBox::Ok);
    // The box takes its size only as it is shown; the toolkit centres it before.
    layout::centreOnScreenWhenShown(box);
}

std::string causeLines(std::string_view cause);

// The help window's own green.
void paintHelpBackground(Thilfefrm& form)
{
    QPalette palette = form.palette();
    palette.setColor(QPalette::Window, QColor(192, 220, 192));
    form.setPalette(palette);
    form.setAutoFillBackground(true);
}

}  // namespace

void ShowMessageBox(std::string_view text, std::string_view caption)
{
    QMessageBox box;
    prepareMessageBox(box, text, caption);
    execModal(box);
}

void ShowMessageBox(std::string_view text, std::string_view help, std::string_view cause)
{
    const std::string helpText = causeLines(help) + '\r' + causeLines(cause);
    for (;;) {
        QMessageBox box;
        prepareMessageBox(box, text, {});
        QPushButton* helpButton = box.addButton(QStringLiteral("&Hilfe"), QMessageBox::HelpRole);
        helpButton->setObjectName(QStringLiteral("button_Hilfe"));
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        F1Preview keys(&box, [helpButton] { helpButton->click(); });
        keys.watchChildren();
        execModal(box);
        if (box.clickedButton() != helpButton)
            return;
        Thilfefrm form;
        CurrentForm current(hilfefrm, &form);
        form.useFixedTexts();
        paintHelpBackground(form);
        form.setHelpText(helpText);
        execModal(form);
    }
}

void ShowPlainMessage(std::string_view caption, std::string_view text, std::uint16_t helpNumber)
{
    const PString<80> shownText(text);
    const PString<40> shownCaption(caption);
    HelpNumber = helpNumber;
    Tinfofrm form;
    CurrentForm current(infofrm, &form);
    form.button_esc->setEnabled(false);
    form.button_Hilfe->setEnabled(true);
    form.setWindowTitle(toQt(shownCaption));
    form.Label1->setText(toQt(shownText));
    PlaySignal(true);
    execModal(form);
}

void ShowErrorMessage(std::uint16_t number, std::uint16_t helpNumber, std::string_view insert)
{
    const PString<80> text = GetErrorText(number, insert);
    HelpNumber = helpNumber;
    Tinfofrm form;
    CurrentForm current(infofrm, &form);
    form.button_esc->setEnabled(false);
    form.button_Hilfe->setEnabled(true);
    form.button_Hilfe->setText(QStringLiteral("&") + toQt(GetLabelText(9608)));
    form.Label1->setText(toQt(text));
    setLabelColour(form.Label1, Qt::red, true);
    PlaySignal(false);
    form.setWindowTitle(numberedCaption(9602, number));
    execModal(form);
}

namespace {

// The cause of the message on screen, for its help window; empty when it has none.
std::string shownCause;

// The text as help lines of at most HelpLineWidth characters, broken between words.
std::string causeLines(std::string_view cause)
{
    constexpr std::size_t HelpLineWidth = 76;
    std::string lines;
    std::string line;
    std::size_t start = 0;
    while (start < cause.size()) {
        std::size_t end = cause.find(' ', start);
        if (end == std::string_view::npos)
            end = cause.size();
        const std::string_view word = cause.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > HelpLineWidth) {
            lines += line + '\r';
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
        start = end + 1;
    }
    return line.empty() ? lines : lines + line + '\r';
}

}  // namespace

void ShowInformation(std::uint16_t number, std::uint16_t helpNumber, bool cancelEnabled, std::string_view insert,
                     std::string_view cause, std::string_view detail)
{
    std::fprintf(stderr, "TALVO-Setup: (%u) %s%s%s\n", static_cast<unsigned>(number), fromCp1252(cause).c_str(),
                 detail.empty() ? "" : " ", std::string(detail).c_str());
    shownCause = std::string(cause);
    ShowInformation(number, helpNumber, cancelEnabled, insert);
    shownCause.clear();
}

void ShowInformation(std::uint16_t number, std::uint16_t helpNumber, bool cancelEnabled, std::string_view insert)
{
    const PString<164> text = GetInfoText(number, insert);
    HelpNumber = helpNumber;
    Tinfofrm form;
    CurrentForm current(infofrm, &form);
    form.button_esc->setEnabled(cancelEnabled);
    form.button_Hilfe->setEnabled(true);
    form.setWindowTitle(numberedCaption(9609, number));
    setLabelColour(form.Label1, Qt::black, false);
    form.Label1->setText(toQt(text));
    PlaySignal(false);
    execModal(form);
}

Reply AskQuestion(std::uint16_t number, std::uint16_t helpNumber, bool defaultYes, bool cancelEnabled,
                  std::string_view insert)
{
    QuestionAnswer = defaultYes ? 1 : 0;
    const PString<164> text(GetQuestionText(number, insert) + "?");
    HelpNumber = helpNumber;
    Tfragefrm form;
    CurrentForm current(fragefrm, &form);
    form.button_ja->setText(QStringLiteral("&") + toQt(GetLabelText(9606)));
    form.button_nein->setText(QStringLiteral("&") + toQt(GetLabelText(9607)));
    form.button_esc->setText(QStringLiteral("&") + toQt(GetLabelText(9603)));
    form.button_Hilfe->setText(QStringLiteral("&") + toQt(GetLabelText(9608)));
    form.button_esc->setEnabled(cancelEnabled);
    form.button_Hilfe->setEnabled(true);
    form.setWindowTitle(numberedCaption(9605, number));
    form.Label1->setText(toQt(text));
    PlaySignal(false);
    execModal(form);
    if (DialogKey == 27)
        return Reply::Cancel;
    return QuestionAnswer != 0 ? Reply::Yes : Reply::No;
}

void ShowHelp(std::string_view insert)
{
    if (HelpNumber == 0)
        HelpNumber = 965;
    Thilfefrm form;
    CurrentForm current(hilfefrm, &form);
    form.setWindowTitle(toQt(GetLabelText(9608) + " (" + IntToPaddedText(HelpNumber, 0) + ")"));
    paintHelpBackground(form);
    std::string text;
    const std::string lineInsert = firstChars(insert, 20);
    for (unsigned line = 0; line <= 9; ++line) {
        const auto number = static_cast<std::uint16_t>(HelpNumber * 10u + line);
        text += GetCatalogueText('H', number, lineInsert).str();
        text += '\r';
    }
    if (!shownCause.empty())
        text += '\r' + causeLines(shownCause);
    form.setHelpText(text);
    execModal(form);
}

void CheckIoResult(std::int32_t location)
{
    LastIoResult = platform::ioResult();
    if (LastIoResult != 0)
        ReportIoErrorAndHalt(location, LastIoResult);
}

void ReportIoErrorAndHalt(std::int32_t location, std::int32_t ioResult)
{
    const std::string text =
        GetErrorText(9603) + " " + IntToPaddedText(location, 4).str() + ":" + IntToPaddedText(ioResult, 3).str();
    ShowPlainMessage(GetLabelText(9929), text, 0);
    MasterRecord[MasterField::TerminationKind] = 2;
    PutMasterI32(MasterField::ErrorLocation, location);
    PutMasterU16(MasterField::IoResult, static_cast<std::uint16_t>(ioResult));
    if (ExitProcedure)
        ExitProcedure();
    platform::haltProgram(0);
}

void ReportProgramError(std::int32_t errorCode)
{
    const std::string text = GetErrorText(9602) + " " + IntToPaddedText(errorCode, 0).str();
    ShowPlainMessage({}, text, 0);
    MasterRecord[MasterField::TerminationKind] = 4;
    PutMasterI32(MasterField::ErrorLocation, errorCode);
    PutMasterU16(MasterField::IoResult, 0);
    if (ExitProcedure)
        ExitProcedure();
}

}  // namespace talvo
