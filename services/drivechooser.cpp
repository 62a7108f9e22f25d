#include "services/drivechooser.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "resources/windowlayout.h"
#include "services/formatting.h"
#include "services/qtext.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include <algorithm>

namespace talvo {

namespace {

constexpr int ClientHeight = 315;
constexpr int ItemHeight = 20;
constexpr int ItemTop = 20;  // below the group's caption
constexpr int ItemLeft = 8;

// The radio group's frame runs its whole height with the caption on its top line, where the
// style's own group box would put the caption above a frame that starts lower.
class CaptionOnFrameGroup : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        // Etched, as a group frame is drawn; the style's own group frame would start below a
        // caption line of its own.
        qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1);
        const QRect caption(CaptionLeft, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
        painter.fillRect(caption, palette().window());
        style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                              QPalette::WindowText);
    }

private:
    static constexpr int CaptionLeft = 8;
};

QLabel* chooserLabel(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, w, h);
    label->setFont(layout::pixelFont(QStringLiteral("Arial"), 15));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

DriveChooser::DriveChooser(QWidget* owner, std::string_view folder, int clientWidth, int firstLineWidth, DriveList list)
    : QDialog(owner),
      m_firstLine(std::string(folder.substr(folder.empty() ? 0 : 1)) + " auf verschiedenen Laufwerken gefunden"),
      m_list(list)
{
    // Fixed border with an empty title bar and no buttons there: the only way out is button_ok.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    layout::setNoCaption(*this);
    setFont(layout::pixelFont(QStringLiteral("MS Sans Serif"), 11));
    layout::setWindowSize(*this, QSize(clientWidth, ClientHeight), layout::SizeOf::Client, layout::Border::Fixed);

    Label1 = chooserLabel(this, "Label1", 20, 16, firstLineWidth, 25);
    Label3 = chooserLabel(this, "Label3", 20, 48, 333, 25);
    Label3->setText(QString::fromUtf8("Bitte wählen Sie das entsprechende Laufwerk aus"));

    RadioGroup1 = new CaptionOnFrameGroup(QStringLiteral("Laufwerke"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(96, 88, 185, 105);
    m_items = new QButtonGroup(RadioGroup1);
    m_items->setExclusive(true);
    connect(m_items, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            RadioGroup1Click();
    });

    button_ok = layout::kindButton(layout::ButtonKind::Close, this);
    button_ok->setObjectName(QStringLiteral("button_ok"));
    button_ok->setGeometry(128, 256, 113, 33);
    button_ok->setEnabled(false);
    connect(button_ok, &QPushButton::clicked, this, &DriveChooser::button_okClick);
    setTabOrder(button_ok, RadioGroup1);

    layout::centreOnScreen(*this);
}

int DriveChooser::itemCount() const
{
    return static_cast<int>(m_items->buttons().size());
}

QRadioButton* DriveChooser::item(int index) const
{
    return qobject_cast<QRadioButton*>(m_items->button(index));
}

int DriveChooser::itemIndex() const
{
    return m_items->checkedId();
}

void DriveChooser::FormActivate()
{
    m_list.chosenIndex = 0;
    Label1->setText(toQt(m_firstLine));
    RadioGroup1->resize(RadioGroup1->width(), 20 * m_list.count + 32);
    for (QAbstractButton* old : m_items->buttons()) {
        m_items->removeButton(old);
        delete old;
    }
    const int count = std::min<int>(m_list.count, static_cast<int>(m_list.drives.size()) - 1);
    for (int i = 1; i <= count; ++i) {
        auto* radio = new QRadioButton(toQt(m_list.drives[i] + BlankText(3)), RadioGroup1);
        radio->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i - 1));
        radio->setGeometry(ItemLeft, ItemTop + (i - 1) * ItemHeight, RadioGroup1->width() - 2 * ItemLeft, ItemHeight);
        m_items->addButton(radio, i - 1);
        radio->show();
    }
}

PString<1> DriveChooser::chosenDrive() const
{
    const std::uint8_t index = m_list.chosenIndex;
    if (index < 1 || index > m_list.count || index >= m_list.drives.size())
        return {};
    return m_list.drives[index];
}

void DriveChooser::RadioGroup1Click()
{
    m_list.chosenIndex = static_cast<std::uint8_t>(itemIndex() + 1);
    button_ok->setEnabled(true);
}

void DriveChooser::button_okClick()
{
    close();
}

void DriveChooser::showEvent(QShowEvent* event)
{
    // The chooser is filled when it first appears; a later re-activation leaves the pick alone.
    if (!event->spontaneous() && !m_activated) {
        m_activated = true;
        FormActivate();
        layout::centreOnScreen(*this);  // again, now that the frame is known
    }
    QDialog::showEvent(event);
}

void DriveChooser::keyPressEvent(QKeyEvent* event)
{
    // There is no cancel button: Esc must not leave the chooser without a pick.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::uint8_t scanDrivesForFolder(std::string_view folder, DriveChooser::DriveList list)
{
    constexpr std::uint8_t MaxListed = 10;
    list.count = 0;
    const std::string wanted = upperAscii(folder.substr(folder.empty() ? 0 : 1));
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        // An empty or missing drive must not raise a system prompt; the mode stays set.
        platform::setErrorMode(platform::SemFailCriticalErrors | platform::SemNoOpenFileErrorBox);
        platform::SearchRec found;
        int result =
            platform::findFirst(std::string(1, letter) + ":" + std::string(folder), platform::AttrDirectory, found);
        while (result == 0) {
            if (upperAscii(found.name) == wanted && list.count < MaxListed) {
                ++list.count;
                list.drives[list.count] = std::string(1, letter);
            }
            result = platform::findNext(found);
        }
        platform::findClose(found);
    }
    // Search failures only mean "not there".
    platform::ioResult();
    return list.count;
}

void presetDriveEdit(QLineEdit& edit, DriveChooser::DriveList list, const std::function<PString<1>()>& openChooser)
{
    if (list.count == 1) {
        edit.setText(toQt(list.drives[1]));
    } else if (list.count > 1) {
        edit.clear();
        const PString<1> chosen = openChooser();
        if (!chosen.empty())
            edit.setText(toQt(chosen));
    }
}

}  // namespace talvo
