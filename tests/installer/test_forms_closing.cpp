// The closing screen (unit endebild).
#include "installer/endebild.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "resources/resources.h"

#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>

using namespace talvo;

class ClosingScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every row, also after a failed one, and takes the work area back so that it does
    // not reach the screen of the next test.
    void cleanup() { platform::setScreenWorkAreaProvider({}); }

    void placement_data()
    {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("1024 wide") << QRect(0, 0, 1024, 738) << false;
        // The limit lies between 800 and 801 pixels of width: 801 still gives a window, 800 a
        // maximised screen. The offset of 40, 20 catches a placement that centres by size and
        // forgets where the work area starts.
        QTest::newRow("801 wide, offset") << QRect(40, 20, 801, 600) << false;
        QTest::newRow("800 wide") << QRect(0, 0, 800, 600) << true;
        QTest::newRow("640 wide") << QRect(0, 0, 640, 480) << true;
    }
    void placement()
    {
        QFETCH(QRect, workArea);
        QFETCH(bool, maximised);
        // Must be set before the screen is built, because the choice between window and maximised
        // is already made when the constructor returns.
        platform::setScreenWorkAreaProvider([workArea] {
            return platform::Rect{workArea.x(), workArea.y(), workArea.width(), workArea.height()};
        });
        Tendebildfrm screen;
        // The timer runs from construction and its tick closes the screen, so it is stopped before
        // anything is measured.
        screen.Timer1->stop();
        QCOMPARE(bool(screen.windowState() & Qt::WindowMaximized), maximised);
        // Centred: the outer rectangle (frame included) has the work area's centre.
        auto centred = [&] {
            // One pixel of difference is allowed because integer centres round. In the area from x
            // = 40 to 840 the centre is 440; a window 808 wide placed at 36 ends at 843 and has
            // its centre at 439.
            const QPoint offset = screen.frameGeometry().center() - workArea.center();
            return qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1;
        };
        if (!maximised) {
            QCOMPARE(screen.size(), QSize(808, 580));
            // Equal minimum and maximum sizes keep the user from resizing the window.
            QCOMPARE(screen.minimumSize(), screen.maximumSize());
            // Placed as it is shown, when the frame the window system draws can be known.
            screen.show();
            // 808 x 580 is the outer size: the client area gives way to the frame.
            QCOMPARE(screen.frameGeometry().size(), QSize(808, 580));
            // Holds for the 801 row as well, where the window is 7 pixels wider than the work area
            // and has to stick out on both sides.
            QVERIFY(centred());
        } else {
            screen.show();
            QVERIFY(screen.isMaximized());
        }
    }

    void window()
    {
        Tendebildfrm screen;
        screen.Timer1->stop();
        const Qt::WindowFlags flags = screen.windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        // The title bar stays, but without a system menu or buttons, so it offers no way to close,
        // shrink or enlarge the screen.
        for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                    Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            QVERIFY(!(flags & hint));
        QCOMPARE(screen.palette().color(QPalette::Window), QColor(0, 0, 128));
        QCOMPARE(screen.font().family(), QStringLiteral("Arial"));
        QCOMPARE(screen.font().pixelSize(), 11);
        QVERIFY(screen.parentWidget() == nullptr);
    }

    void pictures()
    {
        Tendebildfrm screen;
        screen.Timer1->stop();
        QCOMPARE(screen.Image1->pixmap().size(), QSize(32, 32));
        QCOMPARE(screen.Image1->toolTip(), QStringLiteral("KORVAN Software"));
        QCOMPARE(screen.Image2->pixmap().size(), QSize(561, 161));
        QCOMPARE(screen.Image3->pixmap().size(), QSize(128, 73));
        // The label has the size of its picture, so the picture is neither cut nor surrounded by
        // empty space.
        QCOMPARE(screen.Image3->size(), QSize(128, 73));
    }

    // The address block is fictitious and fits its box.
    void address()
    {
        Tendebildfrm screen;
        screen.Timer1->stop();
        const QString text = screen.Label3->text();
        QVERIFY(screen.Label3->wordWrap());
        QVERIFY(text.contains(QStringLiteral("example.com")));
        QVERIFY(text.contains(QStringLiteral("Tel.")));
        QVERIFY(text.contains(QStringLiteral("Fax")));
        // Asks how high the text becomes when it wraps at the box's width of 169; more than 145
        // would run out of the bottom. The figure depends on word wrap, which is why that is
        // checked first.
        QVERIFY(screen.Label3->heightForWidth(169) <= 145);
    }

    void callerTexts_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("caption");
        // The dash and the umlauts test the way through CP1252 and back. The dash is byte 0x96
        // there, which Latin-1 reads as a control character, so decoding with the wrong table
        // fails.
        QTest::newRow("run's caption") << QString::fromUtf8("Auf Wiedersehen – schöne Grüße")
                                       << QString::fromUtf8("Installationsprogramm für TALVO das Kassenbuchprogramm");
        QTest::newRow("no catalogue") << QString()
                                      << QString::fromUtf8("Installationsprogramm für TALVO das Kassenbuchprogramm");
    }
    void callerTexts()
    {
        QFETCH(QString, label);
        QFETCH(QString, caption);
        Tendebildfrm screen;
        screen.Timer1->stop();
        screen.setLabel1Text(toCp1252(label.toStdString()));
        screen.setCaption(toCp1252(caption.toStdString()));
        QCOMPARE(screen.Label1->text(), label);
        QCOMPARE(screen.windowTitle(), caption);
        // The label is resized to its text but keeps its top left corner, with an empty text too.
        QCOMPARE(screen.Label1->pos(), QPoint(48, 248));
        if (!label.isEmpty())
            QCOMPARE(screen.Label1->size(), screen.Label1->sizeHint());
    }

    void timer()
    {
        Tendebildfrm screen;
        // The two seconds count from construction, not from show().
        QVERIFY(screen.Timer1->isActive());
        QCOMPARE(screen.Timer1->interval(), 2000);
        screen.show();
        // Calls the tick's handler directly instead of waiting. It has to hide the screen and stop
        // the timer, or the tick would come again every two seconds.
        screen.Timer1Timer();
        QVERIFY(!screen.isVisible());
        QVERIFY(!screen.Timer1->isActive());
    }

    // Shown modally as the program end shows it: the timer's tick ends the modal loop.
    void modalRun()
    {
        Tendebildfrm screen;
        // Has to be queued before exec(), which does not return until the screen is closed.
        QTimer::singleShot(0, &screen, [&screen] { screen.Timer1Timer(); });
        QCOMPARE(screen.exec(), int(QDialog::Rejected));
        QVERIFY(!screen.Timer1->isActive());
    }
};

int runClosingScreenTests(int argc, char** argv)
{
    ClosingScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_forms_closing.moc"
