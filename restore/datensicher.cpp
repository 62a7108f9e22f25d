#include "restore/datensicher.h"

#include "global/global.h"
#include "formats/backupformat.h"
#include "platform/cp1252.h"
#include "resources/announcer.h"
#include "restore/inventory.h"
#include "restore/progress.h"
#include "restore/restoreengine.h"
#include "services/catalogue.h"
#include "services/dialogparts.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/modal.h"
#include "services/qtext.h"
#include "services/sharedservices.h"
#include "services/tones.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <vector>

namespace talvo {

namespace {

// Units of 1,000,000 bytes, rounded up: the room a restore needs, as the free-space text counts it.
std::uint64_t megabytesFor(std::uint64_t bytes)
{
    // Adding 999,999 makes the integer division round up: 1,000,000 bytes give 1, 1,000,001 give
    // 2, and 0 stays 0.
    return (bytes + 999999) / 1000000;
}

// The data folder with its drive, as the user finds it: "C:\VOVOVAV\KASSE".
std::string keptFoldersPlace()
{
    const std::string drive = platform::currentDir().substr(0, 2);
    const std::string folder = DataFolder.str();
    // DataFolder ends in a separator, which is cut off here for display.
    return drive + folder.substr(0, folder.size() - 1);
}

QLabel* navyLabel(QWidget* parent, const char* name, int x, int y)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->setFont(pixelFont(QStringLiteral("Arial"), 15));
    layout::setTextColour(*label, QColor(0, 0, 128));
    return label;
}

// The labels stand in no layout, so without adjustSize a longer text would be cut off at the old
// size.
void setAutoSizedText(QLabel* label, std::string_view cp1252)
{
    label->setText(toQt(cp1252));
    label->adjustSize();
}

// Tests only that the file opens and a first record can be read; the contents are dropped.
bool readCounterFile()
{
    platform::RecordFile counter(BackupCounterRecordSize);
    counter.assign(SsFilePath);
    counter.reset();
    std::array<std::uint8_t, BackupCounterRecordSize> record{};
    if (counter.isOpen())
        counter.read(record.data());
    // Taken before the close, so that only opening and reading decide the result.
    const bool ok = platform::ioResult() == 0;
    counter.close();
    // Only read: the read's result above is the answer.
    platform::ioResult();
    return ok;
}

// Makes the counter file anew (what held its name, a FIFO say, is replaced); the I/O result.
int createCounterFile()
{
    platform::RecordFile counter(BackupCounterRecordSize);
    counter.assign(SsFilePath);
    counter.createNew();
    int io = platform::ioResult();
    if (io != 0)
        return io;
    const auto zeros = encodeBackupCounterRecord({});
    counter.write(zeros.data());
    io = platform::ioResult();
    counter.close();
    const int closed = platform::ioResult();
    return io != 0 ? io : closed;
}

// What went wrong in a restore, for the help window of 9409 and for support: the kind of failure
// and what the person can do about it.
std::string restoreCause(const RestoreOutcome& outcome, const std::string& setName)
{
    const std::string io = cp(" (Ein-/Ausgabefehler ") + std::to_string(outcome.io) + ")";
    std::string kind;
    switch (outcome.result) {
    case RestoreResult::Damaged:
        kind = cp("Die Datensicherung ") + setName
            + cp(" ist beschädigt oder gehört nicht zu diesem Programm. Bitte wählen Sie eine andere Sicherung.");
        break;
    case RestoreResult::Unreadable:
        kind = cp("Die Datensicherung ") + setName + cp(" kann nicht gelesen werden") + io
            + cp(". Bitte prüfen Sie das Sicherungslaufwerk und wählen Sie sonst eine andere Sicherung.");
        break;
    case RestoreResult::NoRoom:
        kind = cp("Für die Daten ist auf dem Laufwerk zu wenig Platz frei. Bitte schaffen Sie Platz.");
        break;
    case RestoreResult::Changed:
        kind = cp("Die Datensicherung ") + setName
            + cp(" wurde verändert, während sie gelesen wurde. Bitte beenden Sie das Programm, das sie schreibt.");
        break;
    case RestoreResult::Failed:
    case RestoreResult::PartlyMoved:
        kind = cp("Eine Datei im Ordner ") + keptFoldersPlace() + cp(" konnte nicht geschrieben werden") + io
            + cp(". Bitte prüfen Sie, ob das Laufwerk voll oder schreibgeschützt ist.");
        break;
    default:
        kind = cp("Siehe die Meldung zuvor.");
        break;
    }
    // What the set's reader found names the file and what is wrong with it.
    if (outcome.problem)
        return cp("Ursache: ") + outcome.problem->german() + ". " + kind;
    return cp("Ursache: ") + kind;
}

// A set file the inventory could not open or read: which one, and what the person can do.
std::string unreadableSetFileCause(const BackupSetChoice& choice)
{
    return cp("Ursache: Die Datei ") + choice.file
        + cp(" der Datensicherung kann nicht gelesen werden (Ein-/Ausgabefehler ") + std::to_string(choice.io)
        + cp("). Bitte prüfen Sie das Sicherungslaufwerk und wählen Sie sonst eine andere Sicherung.");
}

}  // namespace

// ---- Entry ---------------------------------------------------------------------------------

void RunRestore(std::uint16_t headingNumber, char driveLetter)
{
    // Both globals must be set before execModal: showing the window already reads the caption, and
    // the work it starts needs the drive letter.
    CaptionText = GetHeadingText(headingNumber);
    BackupDriveLetter = driveLetter;
    Tdatensicherfrm form;
    execModal(form);
}

// ---- Restore window ------------------------------------------------------------------------

Tdatensicherfrm::Tdatensicherfrm()
{
    setObjectName(QStringLiteral("Tdatensicherfrm"));
    setDialogBorder(this, false);
    layout::setWindowSize(*this, QSize(549, 231), layout::SizeOf::Client, layout::Border::Fixed);
    setFont(pixelFont(QStringLiteral("Arial"), 11));

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(16, 104, 520, 33);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // The window has nothing else to take the keyboard: with it the bar is what a screen reader
    // follows and reads (its name and value) when the window opens.
    ProgressBar1->setFocusPolicy(Qt::StrongFocus);
    ProgressBar1->setAccessibleName(QStringLiteral("Fortschritt"));
    // A reader speaks a bar's value only every few seconds (Orca: ten): each tenth of the way is
    // told as a notification as well, so a short restore is heard as it advances.
    Announcer = std::make_unique<layout::Announcer>(*this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, &Tdatensicherfrm::Timer1Timer);

    Label1 = navyLabel(this, "Label1", 20, 72);
    Label2 = navyLabel(this, "Label2", 20, 152);

    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(20, 16, 517, 41);
    Label4->setWordWrap(true);
    Label4->setFont(pixelFont(QStringLiteral("Arial"), 15, true));
    layout::setTextColour(*Label4, Qt::red);
    Label4->hide();

    FormCreate();
}

void Tdatensicherfrm::FormCreate()
{
    centreOnScreen(*this);
}

Tdatensicherfrm::~Tdatensicherfrm() = default;

// Runs on show and again on later activations, so the timer start is guarded by m_activatedOnce
// while the caption is simply set anew.
void Tdatensicherfrm::FormActivate()
{
    setWindowTitle(toQt(CaptionText));
    // Whatever an earlier step left pending is not the restore's; it starts from nothing pending.
    platform::ioResult();
    if (!m_activatedOnce) {
        m_activatedOnce = true;
        Timer1->start();
    }
}

void Tdatensicherfrm::Timer1Timer()
{
    Timer1->stop();
    setAutoSizedText(Label1, GetLabelText(9601));
    ProgressBar1->setAccessibleName(Label1->text());
    Label4->setText(toQt(PString<160>(GetLabelText(9901) + GetLabelText(9904))));
    RestoreBackup([this](bool final) { ShowProgress(final); });
    m_closing = true;
    done(QDialog::Rejected);
}

void Tdatensicherfrm::ShowProgress(bool final)
{
    ++ProgressCount;
    ProgressPercent = final ? 100 : restorePercent(ProgressCount, ProgressTotal);
    // The percentage moves once every ProgressTotal records: only then are the bar and the line
    // set, so the records in between cost no text building and no label layout.
    if (ProgressPercent != m_shownPercent) {
        m_shownPercent = ProgressPercent;
        ProgressBar1->setValue(ProgressPercent);
        setAutoSizedText(Label2, IntToPaddedText(ProgressPercent, 4) + " % eingelesen");
        if (ProgressPercent / 10 != m_toldTenth) {
            m_toldTenth = ProgressPercent / 10;
            Announcer->announce(Label2->text().trimmed());
        }
    }
    WaitMilliseconds(0);
    // The end stays on the screen for a second before the work's closing message covers it.
    if (final)
        WaitMilliseconds(1000);
}

// Empty on purpose: QDialog turns Esc into reject(), which would close the window during the work.
// Timer1Timer leaves through done() instead.
void Tdatensicherfrm::reject()
{
}

void Tdatensicherfrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    FormActivate();
}

void Tdatensicherfrm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A message of the work closing activates the window again: the caption is set again, the
    // work never starts twice.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        FormActivate();
}

void Tdatensicherfrm::closeEvent(QCloseEvent* event)
{
    if (!m_closing)
        event->ignore();
}

// ---- The restore ---------------------------------------------------------------------------

namespace {

// The counter file must be readable before a restore; outside an installation run a damaged one
// is told first (information 9407), then it is made anew. False when the restore cannot go on:
// cancelled (DialogKey 27) or the file cannot be made (said, its I/O result in `outcome`).
bool prepareCounterFile(RestoreOutcome& outcome)
{
    if (readCounterFile())
        return true;
    if (!SetupRestoreMode) {
        ShowInformation(9407, 0, true, std::string(1, BackupDriveLetter));
        if (DialogKey == 27)
            return false;
    }
    const int io = createCounterFile();
    if (io == 0)
        return true;
    // Without its counter file the cash-book program could not go on with the data.
    ShowMessageBox(cp("Die Zählerdatei ") + SsFilePath.str() + cp(" kann nicht angelegt werden (Ein-/Ausgabefehler ")
                   + std::to_string(io)
                   + cp("). Bitte entfernen Sie, was unter diesem Namen liegt, und starten Sie das Setup erneut."));
    outcome.io = io;
    outcome.cause = "the counter file cannot be made";
    return false;
}

RestoreOutcome restoreChosenSet(ChosenSet& set, const std::function<void(bool final)>& showProgress)
{
    BusyCursorOn();
    RestoreProgress progress;
    progress.begin = [](std::uint16_t divisor) { ProgressTotal = divisor; };
    if (showProgress)
        progress.record = [&showProgress] { showProgress(false); };
    const RestoreOutcome outcome =
        restoreBackupSet({set.directory, set.directoryName, set.volumeName, *set.volume}, progress);
    set.volume->close();
    // The volume was only read; the outcome above says whether the set came back whole.
    platform::ioResult();
    return outcome;
}

// Before 9409: why, where the person can do something about it that the catalogue's help does
// not say. The help topic 9409 takes (0 where the catalogue's help would be untrue).
std::uint16_t explainFailure(const RestoreOutcome& outcome)
{
    switch (outcome.result) {
    case RestoreResult::NoRoom:
        ShowInformation(9601, 0, false,
                        IntToPaddedText(static_cast<std::int32_t>(megabytesFor(outcome.bytesNeeded)), 0).view());
        break;
    case RestoreResult::PartlyMoved:
        // The catalogue's help says the data are unchanged, which is not so now.
        ShowMessageBox(cp("Beim Einlesen der Datensicherung konnten nicht alle Dateien an ihren Platz gebracht "
                          "werden. Die Dateien, die schon ersetzt wurden, liegen im Ordner ")
                       + platform::currentDir().substr(0, 2) + outcome.keptFolder
                       + cp("; die übrigen sind unverändert. Beim nächsten Start räumt das Setup die halb "
                            "eingelesenen Dateien auf."));
        return 0;
    case RestoreResult::FolderInTheWay:
        ShowMessageBox(FolderInTheWayText(keptFoldersPlace(), outcome.twins[0]));
        break;
    case RestoreResult::TwinNames:
        ShowMessageBox(TwinFilesText(keptFoldersPlace(), outcome.twins[0], outcome.twins[1]));
        break;
    case RestoreResult::KeptFoldersFull:
        ShowMessageBox(cp("Im Datenordner ") + keptFoldersPlace()
                       + cp(" gibt es schon die Ordner ALT001 bis ALT999 mit früher ersetzten Daten. Bitte sichern "
                            "Sie diese Ordner an anderer Stelle, löschen Sie sie dort und starten Sie das Setup "
                            "erneut."));
        break;
    default:
        break;
    }
    return 942;
}

}  // namespace

void RestoreBackup(const std::function<void(bool final)>& showProgress)
{
    platform::setFileMode(platform::FileMode::ReadOnly);
    ProgressTotal = 0;
    ProgressCount = 0;
    OperationOk = false;
    // As at activation: the restore's own operations below fetch their results.
    platform::ioResult();

    RestoreOutcome outcome;
    BackupSetChoice choice;
    if (prepareCounterFile(outcome)) {
        choice = ChooseBackupSet();
        if (choice.ok()) {
            outcome = restoreChosenSet(choice.set, showProgress);
            OperationOk = outcome.ok();
        }
    }
    BusyCursorOff();
    const std::string setName = backupSetName(choice.set.number);
    if (OperationOk) {
        if (showProgress)
            showProgress(true);
        ShowInformation(9415, 0, false,
                        IntToPaddedText(choice.set.number, 0) + " von Laufwerk " + std::string(1, choice.set.drive));
    } else if (choice.result == ChoiceResult::Unreadable) {
        // Reported as a cancel, with the file that could not be read behind it.
        ShowInformation(9408, 0, false, {}, unreadableSetFileCause(choice), choice.cause);
    } else if (DialogKey == 27) {
        ShowInformation(9408, 0, false);
    } else {
        ShowInformation(9409, explainFailure(outcome), false, {}, restoreCause(outcome, setName), outcome.cause);
    }
    platform::setFileMode(platform::FileMode::ReadWrite);
}

}  // namespace talvo
