#include "restore/datensicherlw.h"

#include "global/global.h"
#include "platform/platform.h"
#include "restore/inputzeiglws.h"
#include "services/catalogue.h"
#include "services/dialogparts.h"
#include "services/messages.h"
#include "services/modal.h"
#include "services/qtext.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QCoreApplication>
#include <QEvent>

namespace talvo {

namespace {

constexpr std::uint16_t PromptLabel = 9907;
constexpr std::uint16_t CancelLabel = 9603;
constexpr std::uint16_t InvalidLetterMessage = 9406;
constexpr int LabelRightEdge = 257;
const QEvent::Type ActivateEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

bool CheckFirstCharInSet(std::string_view text, std::string_view set, std::uint16_t helpNumber,
                         std::uint16_t messageNumber)
{
    if (!text.empty() && set.find(text.front()) != std::string_view::npos)
        return true;
    if (messageNumber != 0)
        ShowErrorMessage(messageNumber, helpNumber);
    return false;
}

Tdatensicherlwfrm::Tdatensicherlwfrm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Tdatensicherlwfrm"));
    setDialogBorder(this, false);
    setWindowTitle(QStringLiteral("Sicherungslaufwerk"));
    layout::setWindowSize(*this, QSize(366, 214), layout::SizeOf::Client, layout::Border::Fixed);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));

    // Right-aligned in a box that ends at the designed right edge, so that any text ends there.
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 56, LabelRightEdge, 20);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 16));
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(264, 56, 25, 25);
    Edit1->setMaxLength(1);
    Edit1->setFont(pixelFont(QStringLiteral("Arial"), 15));
    driveLetterEdit(*Edit1, *Label1);

    ok = standardButton(this, "ok", ButtonKind::Ok, QStringLiteral("&OK"), 40, 128);
    abbrechen = standardButton(this, "abbrechen", ButtonKind::Cancel, QString(), 208, 128);
    ok->setDefault(true);
    setTabOrder(Edit1, ok);
    setTabOrder(ok, abbrechen);

    connect(ok, &QPushButton::clicked, this, &Tdatensicherlwfrm::okClick);
    connect(abbrechen, &QPushButton::clicked, this, &Tdatensicherlwfrm::abbrechenClick);

    centreOnScreen(*this);
    FormCreate();
}

void Tdatensicherlwfrm::FormCreate()
{
    Label1->setText(toQt(GetLabelText(PromptLabel)));
    Edit1->clear();
    abbrechen->setText(QStringLiteral("&") + toQt(GetLabelText(CancelLabel)));
    DialogKey = 27;
}

void Tdatensicherlwfrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_activated) {
        m_activated = true;
        centreOnScreen(*this);
        // The drive search may open the chooser, so it runs once the dialog is up, but ahead of
        // anything already waiting in the queue: nothing may act on the dialog before it.
        QCoreApplication::postEvent(this, new QEvent(ActivateEvent), Qt::HighEventPriority);
    }
}

bool Tdatensicherlwfrm::event(QEvent* event)
{
    if (event->type() == ActivateEvent) {
        FormActivate();
        return true;
    }
    return QDialog::event(event);
}

void Tdatensicherlwfrm::FormActivate()
{
    // Deferred from the first show: a dialog already closed again has nothing to fill in.
    if (!isVisible())
        return;
    setResult(0);
    const std::string current = platform::currentDir();
    if (!current.empty())
        BackupDriveLetter = current.front();

    const DriveChooser::DriveList found{FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive};
    scanDrivesForFolder(BackupFolder, found);
    presetDriveEdit(*Edit1, found, [this] { return chooseBackupDrive(this); });
    focusDriveEdit(*Edit1);
}

void Tdatensicherlwfrm::okClick()
{
    // Only a valid letter closes the dialog.
    setResult(0);
    const std::string typed = fromQt(Edit1->text());
    if (CheckFirstCharInSet(typed, DriveLetterSet, 0, InvalidLetterMessage)) {
        BackupDriveLetter = typed.front();
        DialogKey = 0;
        accept();
    } else {
        focusDriveEdit(*Edit1);
    }
}

void Tdatensicherlwfrm::abbrechenClick()
{
    // The message about a refused letter leaves its own key in DialogKey; a cancel is 27 all the same.
    DialogKey = 27;
    QDialog::reject();
}

void Tdatensicherlwfrm::reject()
{
    abbrechenClick();
}

}  // namespace talvo
