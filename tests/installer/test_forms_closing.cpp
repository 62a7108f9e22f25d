// The closing screen (unit endebild).
#include "installer/endebild.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "tests/support/qtprinters.h"

#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace talvo;

class ClosingScreenForm : public ::testing::Test {
protected:
    void TearDown() override { platform::setScreenWorkAreaProvider({}); }
};

void checkPlacement(const QRect& workArea, bool maximised)
{
    platform::setScreenWorkAreaProvider([workArea] {
        return platform::Rect{workArea.x(), workArea.y(), workArea.width(), workArea.height()};
    });
    Tendebildfrm screen;
    screen.Timer1->stop();
    EXPECT_EQ(bool(screen.windowState() & Qt::WindowMaximized), maximised);
    if (!maximised) {
        EXPECT_EQ(screen.size(), QSize(808, 580));
        EXPECT_EQ(screen.minimumSize(), screen.maximumSize());
        // Placed as it is shown, when the frame the window system draws can be known.
        screen.show();
        // 808 x 580 is the outer size: the client area gives way to the frame.
        EXPECT_EQ(screen.frameGeometry().size(), QSize(808, 580));
        // Centred: the outer rectangle (frame included) has the work area's centre.
        const QPoint offset = screen.frameGeometry().center() - workArea.center();
        EXPECT_TRUE(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1) << "centred on the work area";
    } else {
        screen.show();
        EXPECT_TRUE(screen.isMaximized());
    }
}

TEST_F(ClosingScreenForm, IsCentredOnWideWorkAreasAndMaximisedOnNarrowOnes)
{
    const std::tuple<const char*, QRect, bool> rows[] = {
        {"1024 wide", {0, 0, 1024, 738}, false},
        {"801 wide, offset", {40, 20, 801, 600}, false},
        {"800 wide", {0, 0, 800, 600}, true},
        {"640 wide", {0, 0, 640, 480}, true},
    };
    for (const auto& [name, workArea, maximised] : rows) {
        SCOPED_TRACE(name);
        checkPlacement(workArea, maximised);
    }
}

TEST_F(ClosingScreenForm, WindowHasNoTitleButtonsAndIsNavy)
{
    Tendebildfrm screen;
    screen.Timer1->stop();
    const Qt::WindowFlags flags = screen.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowCloseButtonHint})
        EXPECT_FALSE(flags & hint) << "window flag " << hint;
    EXPECT_EQ(screen.palette().color(QPalette::Window), QColor(0, 0, 128));
    EXPECT_EQ(screen.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(screen.font().pixelSize(), 11);
    EXPECT_TRUE(screen.parentWidget() == nullptr);
}

TEST_F(ClosingScreenForm, Pictures)
{
    Tendebildfrm screen;
    screen.Timer1->stop();
    EXPECT_EQ(screen.Image1->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(screen.Image1->toolTip(), QStringLiteral("KORVAN Software"));
    EXPECT_EQ(screen.Image2->pixmap().size(), QSize(561, 161));
    EXPECT_EQ(screen.Image3->pixmap().size(), QSize(128, 73));
    EXPECT_EQ(screen.Image3->size(), QSize(128, 73));
}

// The address block is fictitious and fits its box.
TEST_F(ClosingScreenForm, AddressFitsItsBox)
{
    Tendebildfrm screen;
    screen.Timer1->stop();
    const QString text = screen.Label3->text();
    EXPECT_TRUE(screen.Label3->wordWrap());
    EXPECT_TRUE(text.contains(QStringLiteral("example.com")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tel.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Fax")));
    EXPECT_LE(screen.Label3->heightForWidth(169), 145);
}

TEST_F(ClosingScreenForm, ShowsTheCallersTexts)
{
    const QString caption = QString::fromUtf8("Installationsprogramm für TALVO das Kassenbuchprogramm");
    for (const auto& [name, label] : {std::pair{"run's caption", QString::fromUtf8("Auf Wiedersehen – schöne Grüße")},
                                      std::pair{"no catalogue", QString()}}) {
        SCOPED_TRACE(name);
        Tendebildfrm screen;
        screen.Timer1->stop();
        screen.setLabel1Text(toCp1252(label.toStdString()));
        screen.setCaption(toCp1252(caption.toStdString()));
        EXPECT_EQ(screen.Label1->text(), label);
        EXPECT_EQ(screen.windowTitle(), caption);
        EXPECT_EQ(screen.Label1->pos(), QPoint(48, 248));
        if (!label.isEmpty()) {
            EXPECT_EQ(screen.Label1->size(), screen.Label1->sizeHint());
        }
    }
}

TEST_F(ClosingScreenForm, TimerClosesItAfterTwoSeconds)
{
    Tendebildfrm screen;
    EXPECT_TRUE(screen.Timer1->isActive());
    EXPECT_EQ(screen.Timer1->interval(), 2000);
    screen.show();
    screen.Timer1Timer();
    EXPECT_FALSE(screen.isVisible());
    EXPECT_FALSE(screen.Timer1->isActive());
}

// Shown modally as the program end shows it: the timer's tick ends the modal loop.
TEST_F(ClosingScreenForm, ModalRunEndsWithTheTimer)
{
    Tendebildfrm screen;
    QTimer::singleShot(0, &screen, [&screen] { screen.Timer1Timer(); });
    EXPECT_EQ(screen.exec(), int(QDialog::Rejected));
    EXPECT_FALSE(screen.Timer1->isActive());
}

}  // namespace
