#include "services/hilfe.h"

#include "services/catalogue.h"
#include "resources/resources.h"
#include "services/dialogparts.h"
#include "services/qtext.h"

#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

namespace talvo {

Thilfefrm* hilfefrm = nullptr;

namespace {

// The designed window and its text box; a longer text makes both taller by the same amount.
constexpr QSize DesignedClientSize(633, 341);
constexpr QRect DesignedTextBox(8, 72, 601, 201);
constexpr QPoint DesignedClosePlace(264, 296);

}  // namespace

Thilfefrm::Thilfefrm()
{
    setObjectName(QStringLiteral("Thilfefrm"));
    setDialogBorder(this, true);
    layout::setWindowSize(*this, DesignedClientSize, layout::SizeOf::Client, layout::Border::Fixed);
    setWindowTitle(QStringLiteral("Hilfe"));

    Image1 = pictureLabel(this, "Image1", QLatin1String(picture::Glasses), QRect(0, 0, 65, 105));
    button_ende = standardButton(this, "button_ende", ButtonKind::Close, QString::fromUtf8("&Schließen"),
                                 DesignedClosePlace.x(), DesignedClosePlace.y());
    StaticText1 = new QLabel(this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(DesignedTextBox);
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
    // A cause told below the catalogue's lines may need more lines than the designed box holds:
    // box, button and window grow by what is missing, so that no line is cut off.
    const QRect needed =
        QFontMetrics(StaticText1->font())
            .boundingRect(QRect(0, 0, DesignedTextBox.width(), 1 << 20), Qt::AlignLeft | Qt::AlignTop, shown);
    const int extra = std::max(0, needed.height() - DesignedTextBox.height());
    StaticText1->setGeometry(DesignedTextBox.adjusted(0, 0, 0, extra));
    button_ende->move(DesignedClosePlace + QPoint(0, extra));
    layout::setWindowSize(*this, DesignedClientSize + QSize(0, extra), layout::SizeOf::Client, layout::Border::Fixed);
}

void Thilfefrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    centreOnScreen(*this);
    FormActivate();
}

}  // namespace talvo
