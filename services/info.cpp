#include "services/info.h"

#include "global/global.h"
#include "services/catalogue.h"
#include "resources/resources.h"
#include "services/dialogparts.h"
#include "services/keypreview.h"
#include "services/messagehooks.h"
#include "services/qtext.h"

#include <QCloseEvent>
#include <QEvent>

namespace talvo {

Tinfofrm* infofrm = nullptr;

Tinfofrm::Tinfofrm()
{
    setObjectName(QStringLiteral("Tinfofrm"));
    setDialogBorder(this, false);
    layout::setWindowSize(*this, QSize(588, 145), layout::SizeOf::Client, layout::Border::Fixed);

    Image1 = pictureLabel(this, "Image1", QLatin1String(picture::Exclamation), QRect(0, 0, 65, 105));

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(56, 16, 513, 57);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label1->setFont(pixelFont(QStringLiteral("Arial"), 15));

    button_ok = standardButton(this, "button_ok", ButtonKind::Ok, QStringLiteral("&OK"), 56, 96);
    button_esc = standardButton(this, "button_esc", ButtonKind::Cancel, QStringLiteral("&Abbrechen"), 224, 96);
    button_Hilfe = standardButton(this, "button_Hilfe", ButtonKind::Help, QStringLiteral("&Hilfe"), 392, 96);
    button_ok->setDefault(true);
    setTabOrder(button_ok, button_esc);
    setTabOrder(button_esc, button_Hilfe);

    connect(button_ok, &QPushButton::clicked, this, &Tinfofrm::button_okClick);
    connect(button_esc, &QPushButton::clicked, this, &Tinfofrm::button_escClick);
    connect(button_Hilfe, &QPushButton::clicked, this, &Tinfofrm::button_HilfeClick);
    m_keys = new F1Preview(this, [this] { button_HilfeClick(); });
}

void Tinfofrm::button_okClick()
{
    DialogKey = 13;
    accept();
}

void Tinfofrm::button_escClick()
{
    DialogKey = 27;
    done(QDialog::Rejected);
}

void Tinfofrm::button_HilfeClick()
{
    showHelpOfDialog();
}

void Tinfofrm::reject()
{
    // Esc acts only through an enabled cancel button.
    if (button_esc->isEnabled())
        button_esc->click();
}

void Tinfofrm::closeEvent(QCloseEvent* event)
{
    // A close box that the window manager adds against the design acts as Esc; where Esc has no
    // answer (no cancel), the message's only answer, OK, is its way out: never a dead button.
    if (!button_esc->isEnabled()) {
        event->ignore();
        button_ok->click();
        return;
    }
    QDialog::closeEvent(event);
}

void Tinfofrm::FormActivate()
{
    button_esc->setText(QStringLiteral("&") + toQt(GetLabelTextReportOnce(9603)));
    button_Hilfe->setText(QStringLiteral("&") + toQt(GetLabelTextReportOnce(9608)));
    setResult(0);
}

void Tinfofrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    button_ok->setFocus();
    FormActivate();
}

void Tinfofrm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Becoming active again (after the help or a report on top closed) runs the activation again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        FormActivate();
}

}  // namespace talvo
