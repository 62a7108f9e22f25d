#include "installer/endebild.h"

#include "global/global.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "resources/windowlayout.h"
#include "services/qtext.h"

#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>

namespace talvo {

namespace {

// Invented contact data: the domain is reserved for examples, the numbers lead nowhere.
const std::string MakerAddress = std::string(ContactPerson)
    + "\n"
      "Lindenstraße 17\n"
      "12345 Musterstadt\n"
      "Tel. 01234 5678-0\n"
      "Fax 01234 5678-99\n"
      "info@example.com\n"
      "www.example.com";

QLabel* screenLabel(QWidget* parent, const char* name, const QRect& geometry, int pixels, bool bold,
                    const QColor& colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setFont(layout::pixelFont(QStringLiteral("Arial"), pixels, bold));
    layout::setBackground(*label, Qt::darkBlue);
    layout::setTextColour(*label, colour);
    return label;
}

// A centred caption whose text runs wider than its designed box (the substitute fonts are a few
// pixels wider in bold) grows evenly on both sides instead of being cut at both ends.
void widenToText(QLabel* label)
{
    const int needed = label->sizeHint().width();
    if (needed <= label->width())
        return;
    const int extra = needed - label->width();
    label->setGeometry(label->x() - extra / 2, label->y(), needed, label->height());
}

}  // namespace

Tendebildfrm::Tendebildfrm() : QDialog(nullptr)
{
    setObjectName(QStringLiteral("Tendebildfrm"));
    // Fixed border, title bar for the caption only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(layout::pixelFont(QStringLiteral("Arial"), 11));
    layout::setBackground(*this, Qt::darkBlue);
    resize(DesignedClientSize);

    Label1 = screenLabel(this, "Label1", QRect(48, 248, 0, 0), 27, false, Qt::yellow);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->adjustSize();

    Label2 = screenLabel(this, "Label2", QRect(488, 368, 126, 18), 15, true, Qt::yellow);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setText(QStringLiteral("KORVAN-Software"));

    Label3 = screenLabel(this, "Label3", QRect(488, 392, 169, 145), 15, false, Qt::yellow);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label3->setWordWrap(true);
    Label3->setText(QString::fromUtf8(MakerAddress));

    Image1 = layout::pictureLabel(this, "Image1", QLatin1String(picture::MakerIcon), QRect(424, 368, 33, 33));
    Image1->setToolTip(QStringLiteral("KORVAN Software"));

    // Proportional: a larger picture is scaled down to the frame, a smaller one left as it is.
    Image2 = layout::pictureLabel(this, "Image2", QLatin1String(picture::Banner), QRect(88, 48, 561, 161));
    const QPixmap banner = layout::loadPicture(QLatin1String(picture::Banner));
    if (banner.width() > Image2->width() || banner.height() > Image2->height())
        Image2->setPixmap(banner.scaled(Image2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    // Sized to the picture.
    Image3 = layout::pictureLabel(this, "Image3", QLatin1String(picture::Small), QRect(648, 8, 128, 73));
    if (!Image3->pixmap().isNull())
        Image3->resize(Image3->pixmap().size());

    const QRect captionBox(200, 0, 130, 18);
    Label7 = screenLabel(this, "Label7", captionBox.translated(0, 320), 15, true, Qt::white);
    Label8 = screenLabel(this, "Label8", captionBox.translated(0, 360), 15, true, Qt::white);
    Label9 = screenLabel(this, "Label9", captionBox.translated(0, 400), 15, true, Qt::white);
    for (QLabel* caption : {Label7, Label8, Label9})
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label7->setText(QString::fromUtf8("gegründet 1987"));
    Label9->setText(QStringLiteral("KORVAN-Software"));
    for (QLabel* caption : {Label2, Label7, Label8, Label9})
        widenToText(caption);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &Tendebildfrm::Timer1Timer);
    Timer1->start();

    FormCreate();
}

void Tendebildfrm::setLabel1Text(std::string_view text)
{
    Label1->setText(toQt(text));
    Label1->adjustSize();
}

void Tendebildfrm::setCaption(std::string_view caption)
{
    setWindowTitle(toQt(caption));
}

void Tendebildfrm::FormCreate()
{
    setWindowState(Qt::WindowMaximized);
    if (layout::workArea(*this).width() > 800) {
        setWindowState(Qt::WindowNoState);
        layout::setWindowSize(*this, WindowedOuterSize, layout::SizeOf::Outer, layout::Border::Fixed);
        centreInWorkArea();
    }
}

void Tendebildfrm::centreInWorkArea()
{
    layout::centreIn(*this, layout::workArea(*this));
}

void Tendebildfrm::showEvent(QShowEvent* event)
{
    // Centred again on the first show: only now does the window system know the frame.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        if (!(windowState() & Qt::WindowMaximized))
            centreInWorkArea();
    }
    QDialog::showEvent(event);
}

void Tendebildfrm::Timer1Timer()
{
    Timer1->stop();
    close();
}

void Tendebildfrm::done(int result)
{
    Timer1->stop();
    QDialog::done(result);
}

}  // namespace talvo
