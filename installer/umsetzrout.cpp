#include "installer/umsetzrout.h"

#include "resources/windowlayout.h"

#include <QLabel>
#include <QTimer>

namespace talvo {

Tumsetzroutfrm::Tumsetzroutfrm(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Tumsetzroutfrm"));
    // Of fixed size, with only the close box: the notice informs while the data is converted and
    // has nothing to show larger, nor anything a person could bring back from a minimised window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    layout::setNoCaption(*this);
    layout::setBackground(*this, Qt::darkBlue);
    layout::setWindowSize(*this, OuterSize, layout::SizeOf::Outer, layout::Border::Fixed);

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
    // Stopped first: the message box of the conversion runs an event loop in which the timer
    // would fire again.
    Timer1->stop();
    ConvertMasterData();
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
