#include "services/hilfe.h"

#include "services/catalogue.h"
#include "resources/resources.h"
#include "services/dialogparts.h"
#include "services/qtext.h"

#include <QPalette>

namespace talvo {

Thilfefrm* hilfefrm = nullptr;

Thilfefrm::Thilfefrm()
{
    setObjectName(QStringLiteral("Thilfefrm"));
    setDialogBorder(this, true);
    layout::setWindowSize(*this, QSize(633, 341), layout::SizeOf::Client, layout::Border::Fixed);
    setWindowTitle(QStringLiteral("Hilfe"));

    Image1 = pictureLabel(this, "Image1", QLatin1String(picture::Glasses), QRect(0, 0, 65, 105));
    button_ende = standardButton(this, "button_ende", ButtonKind::Close, QString::fromUtf8("&Schließen"), 264, 296);
    StaticText1 = new QLabel(this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(8, 72, 601, 201);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setFont(pixelFont(QStringLiteral("Lucida Console"), 13));
    StaticText1->setFocusPolicy(Qt::TabFocus);
    setTabOrder(button_ende, StaticText1);
    button_ende->setDefault(true);
    connect(button_ende, &QPushButton::clicked, this, &Thilfefrm::button_endeClick);
}

void Thilfefrm::button_endeClick()
{
    accept();
}

void Thilfefrm::FormActivate()
{
    if (m_fixedTexts)
        button_ende->setText(QStringLiteral("&Schließen"));
    else
        button_ende->setText(QStringLiteral("&") + toQt(GetLabelTextReportOnce(9604)));
}

void Thilfefrm::useFixedTexts()
{
    m_fixedTexts = true;
    setWindowTitle(QStringLiteral("Hilfe"));
}

void Thilfefrm::setHelpText(const std::string& cp1252)
{
    m_text = cp1252;
    QString shown = toQt(cp1252);
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    StaticText1->setText(shown);
}

void Thilfefrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    FormActivate();
}

}  // namespace talvo
