#include "installer/umsetzrout.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "resources/windowlayout.h"
#include "services/messages.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace talvo {

Tumsetzroutfrm::Tumsetzroutfrm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("Tumsetzroutfrm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    layout::setNoCaption(*this);
    layout::setBackground(*this, Qt::darkBlue);
    layout::setWindowSize(*this, OuterSize, layout::SizeOf::Outer, layout::Border::Sizable);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(88, 136, 342, 48);
    Label1->setFont(layout::pixelFont(QStringLiteral("Arial"), 21));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    layout::setBackground(*Label1, Qt::darkBlue);
    layout::setTextColour(*Label1, Qt::yellow);
    Label1->setText(QStringLiteral("TALVO wird auf die aktuelle Version umgesetzt, bitte haben Sie Geduld."));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &Tumsetzroutfrm::Timer1Timer);
    Timer1->start();

    layout::centreOnScreen(*this);
}

void Tumsetzroutfrm::Timer1Timer()
{
    // Stopped first: the message box below runs an event loop in which the timer would fire again.
    Timer1->stop();
    OperationOk = false;
    platform::setFileMode(platform::FileMode::ReadWrite);

    OpenMasterFile();
    CheckIoResult(1);
    // A file shorter than one record is not reported; the record then keeps what it held before.
    ReadMasterRecord();

    bool conversionTried = false;
    bool written = false;
    const std::string version = MasterVersionText();
    const VersionVerdict verdict = judgeDataVersion(version);
    if (verdict == VersionVerdict::Current) {
        OperationOk = true;
    } else if (verdict == VersionVerdict::TooOld) {
        ShowMessageBox(cp("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen"));
    } else if (verdict == VersionVerdict::Newer) {
        ShowMessageBox(cp("Die Daten haben bereits die neuere Version ") + version +
                       cp("; sie bleiben unverändert. Dieses Setup richtet nur Version ") + std::string(CurrentDataVersion) +
                       " ein.");
    } else {
        MasterRecord[MasterField::ConversionByte] = 0;
        SetMasterVersionText(CurrentDataVersion);
        MasterFile.seek(0);
        MasterFile.write(MasterRecord.data());
        conversionTried = true;
        written = platform::ioResult() == platform::IoOk;
    }
    MasterFile.close();
    const bool closed = platform::ioResult() == platform::IoOk;

    // Data stamped current only in memory must not pass for converted: the run has to stop.
    if (conversionTried) {
        if (written && closed)
            OperationOk = true;
        else
            ShowMessageBox(cp("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden."));
    }
    done(QDialog::Rejected);
}

void Tumsetzroutfrm::done(int result)
{
    // Closed before the timer fired (title-bar close): the notice only informs, so the work it
    // announced is done now; the conversion closes the notice itself.
    if (Timer1->isActive()) {
        Timer1Timer();
        return;
    }
    QDialog::done(result);
}

}  // namespace talvo
