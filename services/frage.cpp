#include "services/frage.h"

#include "global/global.h"
#include "resources/resources.h"
#include "services/dialogparts.h"
#include "services/keypreview.h"
#include "services/messagehooks.h"

#include <QEvent>
#include <QStyle>

namespace talvo {

Tfragefrm* fragefrm = nullptr;

Tfragefrm::Tfragefrm()
{
    setObjectName(QStringLiteral("Tfragefrm"));
    setDialogBorder(this, false);
    layout::setWindowSize(*this, QSize(621, 131), layout::SizeOf::Client, layout::Border::Fixed);
    setWindowTitle(QStringLiteral("Frage"));

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(56, 16, 537, 49);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label1->setFont(pixelFont(QStringLiteral("Arial"), 15));
    Image1 = pictureLabel(this, "Image1", QLatin1String(picture::Question), QRect(0, 0, 65, 105));

    button_ja = standardButton(this, "button_ja", ButtonKind::Ok, QStringLiteral("&Ja"), 32, 88);
    button_nein = standardButton(this, "button_nein", ButtonKind::No, QStringLiteral("&Nein"), 176, 88);
    // Not of the cancel kind: a plain button that carries the cancel glyph and its own caption.
    button_esc = new QPushButton(QStringLiteral("&Abbrechen"), this);
    button_esc->setObjectName(QStringLiteral("button_esc"));
    button_esc->setGeometry(320, 88, 113, 33);
    button_esc->setIcon(kindGlyph(ButtonKind::Cancel, button_esc));
    button_Hilfe = standardButton(this, "button_Hilfe", ButtonKind::Help, QStringLiteral("&Hilfe"), 464, 88);
    button_ja->setDefault(true);
    setTabOrder(button_ja, button_nein);
    setTabOrder(button_nein, button_esc);
    setTabOrder(button_esc, button_Hilfe);

    connect(button_ja, &QPushButton::clicked, this, &Tfragefrm::button_jaClick);
    connect(button_nein, &QPushButton::clicked, this, &Tfragefrm::button_neinClick);
    connect(button_esc, &QPushButton::clicked, this, &Tfragefrm::button_escClick);
    connect(button_Hilfe, &QPushButton::clicked, this, &Tfragefrm::button_HilfeClick);
    m_keys = new F1Preview(this, [this] { button_HilfeClick(); });
}

void Tfragefrm::button_jaClick()
{
    QuestionAnswer = 1;
    DialogKey = 0;
    accept();
}

void Tfragefrm::button_neinClick()
{
    QuestionAnswer = 0;
    DialogKey = 0;
    done(QDialog::Rejected);
}

void Tfragefrm::button_escClick()
{
    QuestionAnswer = 0;
    DialogKey = 27;
    done(QDialog::Rejected);
}

void Tfragefrm::button_HilfeClick()
{
    showHelpOfDialog();
}

void Tfragefrm::reject()
{
    // Esc: the cancel button while it is enabled, otherwise the second cancel button, "no".
    if (button_esc->isEnabled())
        button_esc->click();
    else
        button_nein->click();
}

void Tfragefrm::FormActivate()
{
    if (QuestionAnswer != 0)
        button_ja->setFocus();
    else
        button_nein->setFocus();
}

void Tfragefrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    FormActivate();
}

void Tfragefrm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Active again after the help (or a report on top) closed: the activation runs again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        FormActivate();
}

}  // namespace talvo
