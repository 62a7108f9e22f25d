#include "installer/setupunit.h"

#include "global/global.h"
#include "installer/drivescan.h"
#include "installer/exitprogram.h"
#include "installer/installrun.h"
#include "installer/setupzeiglws.h"
#include "installer/startupguard.h"
#include "installer/unpacker.h"
#include "installer/umsetzrout.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/dialogparts.h"
#include "services/messages.h"
#include "services/modal.h"
#include "services/qtext.h"

#include "resources/fonts.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <exception>
#include <new>
#include <vector>

namespace talvo {

Tsetupfrm* setupfrm = nullptr;

namespace {

const char* const Caption = "Installationsprogramm für TALVO das Kassenbuchprogramm";

// ---- Out of memory -------------------------------------------------------------------------

// Memory held back from the start, so that once an allocation fails the message saying so can still
// be laid out and shown (a message box, its fonts and backing store).
constexpr std::size_t MemoryReserveBytes = std::size_t{8} << 20;
void* memoryReserve = nullptr;
std::terminate_handler plainTerminate = nullptr;

const char* const OutOfMemoryText =
    "Das Setup hat nicht genug Arbeitsspeicher und wird beendet. Die Installation ist nicht abgeschlossen; "
    "Ihre Dateien bleiben, wie sie waren, oder werden beim nächsten Start des Setups wiederhergestellt. Bitte "
    "schließen Sie andere Programme und starten Sie das Setup erneut.";

void releaseMemoryReserve() noexcept
{
    std::free(memoryReserve);
    memoryReserve = nullptr;
}

// operator new's handler: the reserve goes back at the first failure, and the failure goes on as
// std::bad_alloc to the run's catch, which ends the program; the allocation is not retried.
void onAllocationFailure()
{
    releaseMemoryReserve();
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// A failure no catch of ours sees (a noexcept frame): no window can be trusted then, so standard
// error is told.
[[noreturn]] void onTerminate()
{
    releaseMemoryReserve();
    bool outOfMemory = false;
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (...) {
    }
    if (!outOfMemory) {
        if (plainTerminate != nullptr)
            plainTerminate();
        std::abort();
    }
    std::fprintf(stderr, "TALVO-Setup: %s\n", OutOfMemoryText);
    platform::haltProgram(1);
}

// The reserve taken and the handlers set; false when even the reserve cannot be had.
bool takeMemoryReserve()
{
    if (memoryReserve == nullptr) {
        memoryReserve = std::malloc(MemoryReserveBytes);
        if (memoryReserve == nullptr)
            return false;
        // Touched, so that the pages are the program's and not only promised.
        std::memset(memoryReserve, 0, MemoryReserveBytes);
    }
    std::set_new_handler(onAllocationFailure);
    if (std::get_terminate() != onTerminate)
        plainTerminate = std::set_terminate(onTerminate);
    return true;
}

// A box while one can be shown, standard error otherwise.
void tellOfLackOfMemory(const char* utf8)
{
    try {
        ShowMessageBox(cp(utf8), std::string(ApplicationTitle));
        return;
    } catch (const std::bad_alloc&) {
    }
    std::fprintf(stderr, "TALVO-Setup: %s\n", utf8);
}

// Shows the message once and ends the program as it ends otherwise. Every file is written under a
// temporary name and renamed into place, so ending wherever the run stood loses nothing.
[[noreturn]] void endForLackOfMemory()
{
    releaseMemoryReserve();
    std::set_new_handler(nullptr);
    std::fputs("TALVO-Setup: out of memory, the run ends\n", stderr);
    tellOfLackOfMemory(OutOfMemoryText);
    platform::haltProgram(1);
}

// Runs `work`; when memory runs out inside it, the program ends with the message.
template <typename Work> void endingForLackOfMemory(Work&& work)
{
    bool outOfMemory = false;
    try {
        work();
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // Outside the catch: the exception is gone before the message needs memory.
    if (outOfMemory)
        endForLackOfMemory();
}

}  // namespace

// ---- Setup window ----------------------------------------------------------------------------

Tsetupfrm::Tsetupfrm()
{
    setObjectName(QStringLiteral("Tsetupfrm"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    layout::setWindowSize(*this, QSize(555, 382), layout::SizeOf::Client, layout::Border::Fixed);
    setWindowTitle(toQt(cp(Caption)));
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(24, 200, 281, 49);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13));
    Label2->setText(
        toQt(cp("Bitte geben Sie das Festplattenlaufwerk an, auf dem TALVO installiert werden soll; i.a. \"c\"")));

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(312, 208, 25, 21);
    Edit1->setText(QStringLiteral("C"));
    driveLetterEdit(*Edit1, *Label2);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(363, 248);
    Label1->setText(toQt(cp(std::string(ContactPerson) + ", Ihre Setup-Assistentin")));
    Label1->adjustSize();

    Image1 = pictureLabel(this, "Image1", QLatin1String(picture::Portrait), QRect(368, 16, 169, 225));

    Label5 = new QLabel(this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(16, 272, 513, 25);
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label5->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 13, true));
    QPalette navy = Label5->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    Label5->setPalette(navy);

    k_ok = standardButton(this, "k_ok", ButtonKind::Ok, QStringLiteral("OK"), 128, 332);
    k_esc = standardButton(this, "k_esc", ButtonKind::Cancel, QStringLiteral("Abbrechen"), 320, 332);
    k_ok->setDefault(true);
    k_ok->setAutoDefault(false);
    k_esc->setAutoDefault(false);
    setTabOrder(Edit1, k_ok);
    setTabOrder(k_ok, k_esc);

    connect(k_ok, &QPushButton::clicked, this, &Tsetupfrm::k_okClick);
    connect(k_esc, &QPushButton::clicked, this, &Tsetupfrm::k_escClick);

    // The unpacker tells each entry through this; the window shows it in its status line.
    setUnpackStatusReport([this](std::string_view line) { setStatus(line); });
}

Tsetupfrm::~Tsetupfrm()
{
    setUnpackStatusReport({});
}

void Tsetupfrm::setStatus(std::string_view cp1252)
{
    Label5->setText(toQt(cp1252));
}

void Tsetupfrm::reject()
{
    // Esc (and closing the window) cancel only while the cancel button is enabled.
    if (k_esc->isEnabled())
        k_esc->click();
}

void Tsetupfrm::closeEvent(QCloseEvent* event)
{
    // The main form: closing it ends the message loop, but never while the run is under way.
    if (!k_esc->isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

void Tsetupfrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_activated) {
        m_activated = true;
        centreOnScreen(*this);
        // Activation work may open the drive chooser, so it runs once the window is up.
        QTimer::singleShot(0, this, &Tsetupfrm::FormActivate);
    }
}

void Tsetupfrm::FormActivate()
{
    SourceFolder = platform::currentDir() + "\\";
    FindProgramFolderDrives();
    presetDriveEdit(*Edit1, {FoundDrives, FoundDriveCount, ChosenDriveIndex},
                    [this] { return chooseProgramFolderDrive(this); });
    focusDriveEdit(*Edit1);
    m_activationDone = true;
}

void Tsetupfrm::k_escClick()
{
    close();
}

void Tsetupfrm::k_okClick()
{
    endingForLackOfMemory([this] {
        const PString<1> drive(fromQt(Edit1->text()));
        const DriveCheck check = PrepareInstallationDrive(drive);
        if (check == DriveCheck::InvalidLetter) {
            ShowMessageBox(cp("Ungültige Laufwerkbezeichnung"));
            Edit1->clear();
            Edit1->setFocus();
        }
        OperationOk = false;

        if (check == DriveCheck::Ready) {
            k_esc->setEnabled(false);
            k_ok->setEnabled(false);
            CreateProgramFolders();
            Label2->hide();
            Edit1->hide();

            InstallProgramFiles();
            if (OperationOk) {
                setStatus(ProgramFilesPlacedText(drive));
                GiveFreshInstallationItsData();
            }
            if (OperationOk) {
                BringDataToCurrentVersion([this] {
                    Tumsetzroutfrm notice(this);
                    execModal(notice);
                });
            }
        }

        ReportRunOutcome();
        ExitProgram(fromQt(windowTitle()));
    });
}

// ---- Main sequence -------------------------------------------------------------------------

int StartInstaller(const std::function<void(Tsetupfrm&)>& afterShow)
{
    if (!takeMemoryReserve()) {
        std::fputs("TALVO-Setup: no memory for the reserve\n", stderr);
        tellOfLackOfMemory("Das Setup hat nicht genug Arbeitsspeicher, um zu beginnen. Bitte schließen Sie andere "
                           "Programme und starten Sie das Setup erneut. Es wurde nichts verändert.");
        return 1;
    }
    installFontSubstitutions();
    initTalvoResources();
    // The run holds the package's files open until they are flushed, the catalogue, a set and its
    // staging files at once, beside what the windows need: with fewer free it could not finish.
    constexpr int NeededFileDescriptors = 128;
    if (const int free = platform::freeFileDescriptors(); free < NeededFileDescriptors) {
        std::fprintf(stderr, "TALVO-Setup: only %d more files may be opened, %d are needed\n", free,
                     NeededFileDescriptors);
        ShowMessageBox(cp("Das Setup darf zu wenige Dateien zugleich öffnen (noch ") + std::to_string(free)
                           + cp(", nötig sind ") + std::to_string(NeededFileDescriptors)
                           + cp("). Bitte erhöhen Sie die Grenze (ulimit -n) und starten Sie das Setup erneut. Es "
                                "wurde nichts verändert."),
                       std::string(ApplicationTitle));
        return 1;
    }
    // The user reads German; the technical detail goes to standard error for the developer.
    std::string detail;
    if (!platform::loadDriveMap(&detail)) {
        std::fprintf(stderr, "TALVO-Setup: %s\n", detail.c_str());
        const char* value = std::getenv("TALVO_DRIVES");
        const std::string text = value == nullptr || *value == '\0'
            ? cp("Die Umgebungsvariable TALVO_DRIVES ist nicht gesetzt. Sie muss den Ordner "
                 "nennen, dessen Einträge C, D, ... die Laufwerke sind.")
            : cp("Die Umgebungsvariable TALVO_DRIVES nennt keinen Ordner: ") + toCp1252(value)
                + cp(". Sie muss den Ordner nennen, dessen Einträge C, D, ... die "
                     "Laufwerke sind.");
        ShowMessageBox(text, std::string(ApplicationTitle));
        return 1;
    }
    // TALVO_FAULT is read once here: test runs in child processes arm the platform's fault seams.
    if (!platform::armFaultsFromEnvironment(&detail)) {
        std::fprintf(stderr, "TALVO-Setup: %s\n", detail.c_str());
        ShowMessageBox(cp("Die Umgebungsvariable TALVO_FAULT ist ungültig: ") + toCp1252(detail),
                       std::string(ApplicationTitle));
        return 1;
    }
    if (!platform::adoptHostWorkingDirectory()) {
        if (platform::usingDefaultDriveMap()) {
            // The default map gives no drive letter to "/" or a system folder.
            std::fprintf(stderr, "TALVO-Setup: the working folder is a system folder, which is no drive\n");
            ShowMessageBox(cp("Das Installationsmedium liegt auf keinem Laufwerk: der Ordner, aus dem das "
                              "Programm gestartet wurde, ist ein Systemordner. Bitte starten Sie es im Ordner "
                              "des Installationsmediums."),
                           std::string(ApplicationTitle));
            return 1;
        }
        const std::string folder = platform::driveMapFolder().string();
        std::fprintf(stderr, "TALVO-Setup: the working folder lies on no drive of TALVO_DRIVES (%s)\n", folder.c_str());
        ShowMessageBox(cp("Das Installationsmedium liegt auf keinem Laufwerk: der Ordner, aus dem das Programm "
                          "gestartet wurde, gehört zu keinem Laufwerk von TALVO_DRIVES (")
                           + toCp1252(folder) + ").",
                       std::string(ApplicationTitle));
        return 1;
    }
    return RunSetupProgram(afterShow);
}

int RunSetupProgram(const std::function<void(Tsetupfrm&)>& afterShow)
{
    if (!RunStartupGuard()) {
        FinishSetupUnit();
        platform::runExitProcs();
        return 0;
    }
    QCoreApplication::setApplicationName(QLatin1String(ApplicationTitle.data(), qsizetype(ApplicationTitle.size())));
    {
        Tsetupfrm form;
        setupfrm = &form;
        form.show();
        if (afterShow)
            QTimer::singleShot(0, &form, [&form, &afterShow] { afterShow(form); });
        // A failure escaping an event handler comes here when Qt passes it on.
        endingForLackOfMemory([] { QApplication::exec(); });
        setupfrm = nullptr;
    }
    FinishSetupUnit();
    platform::runExitProcs();
    return 0;
}

}  // namespace talvo
