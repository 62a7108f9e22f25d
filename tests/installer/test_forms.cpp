// Tests of the installer's pictures and of the windows of units setupzeiglws, umsetzrout and
// endebild: pictures, fonts, and the designed layout of each window. The behaviour of each
// window is tested in test_forms_<window>.cpp; this file also runs them all.
#include "global/global.h"
#include "installer/endebild.h"
#include "installer/setupzeiglws.h"
#include "installer/umsetzrout.h"
#include "resources/fonts.h"
#include "resources/resources.h"
#include "resources/windowlayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <memory>
#include <tuple>

int runChooserTests(int argc, char** argv);
int runNoticeTests(int argc, char** argv);
int runClosingScreenTests(int argc, char** argv);

namespace {

using namespace talvo;

// A window of the three, as the layout tables name it, ready to be examined: timers stopped so
// that nothing fires while the test looks, the chooser filled with the drives C and E.
std::unique_ptr<QDialog> makeForm(const QString& name)
{
    if (name == QLatin1String("Tsetupzeiglwsfrm")) {
        FoundDrives[1] = "C";
        FoundDrives[2] = "E";
        FoundDriveCount = 2;
        auto form = std::make_unique<Tsetupzeiglwsfrm>(nullptr);
        form->show();
        return form;
    }
    if (name == QLatin1String("Tumsetzroutfrm")) {
        auto form = std::make_unique<Tumsetzroutfrm>(nullptr);
        form->Timer1->stop();
        return form;
    }
    if (name == QLatin1String("Tendebildfrm")) {
        auto form = std::make_unique<Tendebildfrm>();
        form->Timer1->stop();
        return form;
    }
    return nullptr;
}

QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    return {};
}

const QColor Navy(0, 0, 128);
const QColor Yellow(255, 255, 0);
const QColor White(255, 255, 255);

}  // namespace

class FormsLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void init() { ResetSharedState(); }

    void jpegDecoding() { QVERIFY(jpegDecodingAvailable()); }

    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("portrait") << QString::fromLatin1(picture::Portrait) << QSize(169, 225) << false;
        QTest::newRow("banner") << QString::fromLatin1(picture::Banner) << QSize(561, 161) << false;
        QTest::newRow("small") << QString::fromLatin1(picture::Small) << QSize(128, 73) << false;
        QTest::newRow("maker icon") << QString::fromLatin1(picture::MakerIcon) << QSize(32, 32) << true;
        QTest::newRow("window icon") << QString::fromLatin1(picture::WindowIcon) << QSize(32, 32) << true;
        QTest::newRow("exclamation") << QString::fromLatin1(picture::Exclamation) << QSize(65, 105) << true;
        QTest::newRow("question") << QString::fromLatin1(picture::Question) << QSize(65, 105) << true;
        QTest::newRow("glasses") << QString::fromLatin1(picture::Glasses) << QSize(65, 105) << true;
    }
    void pictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, transparent);
        QImageReader reader(path);
        if (path.endsWith(QLatin1String(".jpg")))
            QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + QLatin1String(": ") + reader.errorString()));
        QCOMPARE(image.size(), size);
        if (transparent) {
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
        // The program reads it in the format its name says, without asking the plugins: the
        // same pixels. Compared premultiplied: a pixmap keeps no colour under a wholly
        // transparent pixel, and none is ever shown there.
        const QImage loaded = layout::loadPicture(path).toImage();
        QCOMPARE(loaded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // ... taken from the pixels decoded at build time, not read at start.
        QVERIFY(QResource(QLatin1String(":/talvo-pixels/") + path.mid(2)).isValid());
    }

    // The button glyphs read straight from Qt's pictures are the style's own, kind by kind.
    void buttonGlyphs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("standard");
        for (const auto& [name, kind, standard] :
             {std::tuple{"ok", layout::ButtonKind::Ok, QStyle::SP_DialogOkButton},
              std::tuple{"cancel", layout::ButtonKind::Cancel, QStyle::SP_DialogCancelButton},
              std::tuple{"close", layout::ButtonKind::Close, QStyle::SP_DialogCloseButton},
              std::tuple{"help", layout::ButtonKind::Help, QStyle::SP_DialogHelpButton},
              std::tuple{"no", layout::ButtonKind::No, QStyle::SP_DialogNoButton}})
            QTest::newRow(name) << int(kind) << int(standard);
    }
    void buttonGlyphs()
    {
        QFETCH(int, kind);
        QFETCH(int, standard);
        // Each of Qt's pictures of the kind is there decoded at build time.
        for (const int size : {16, 32, 128}) {
            const QString pixels =
                QStringLiteral(":/talvo-pixels/qt-project.org/styles/commonstyle/images/standardbutton-%1-%2.png")
                    .arg(QLatin1String(QTest::currentDataTag()))
                    .arg(size);
            QVERIFY2(QResource(pixels).isValid(), qPrintable(pixels));
        }
        // Compared as a button shows them.
        QPushButton button(QStringLiteral("&Nein"));
        QPushButton styled(QStringLiteral("&Nein"));
        button.setGeometry(0, 0, 113, 33);
        styled.setGeometry(0, 0, 113, 33);
        button.setIcon(layout::kindGlyph(static_cast<layout::ButtonKind>(kind), &button));
        styled.setIcon(styled.style()->standardIcon(static_cast<QStyle::StandardPixmap>(standard), nullptr, &styled));
        QVERIFY(!button.icon().isNull());
        QCOMPARE(button.grab().toImage(), styled.grab().toImage());
    }

    void fontSubstitutions_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("resolved");
        const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
        const QStringList mono{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")};
        QTest::newRow("Arial") << QStringLiteral("Arial") << sans;
        QTest::newRow("MS Sans Serif") << QStringLiteral("MS Sans Serif") << sans;
        QTest::newRow("Lucida Console") << QStringLiteral("Lucida Console") << mono;
    }
    void fontSubstitutions()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, resolved);
        // The font database keeps substitutes in lower case.
        QStringList substitutes;
        for (const QString& name : QFont::substitutes(family))
            substitutes << name.toLower();
        QStringList expected;
        for (const QString& name : resolved)
            expected << name.toLower();
        QCOMPARE(substitutes, expected);
        QVERIFY2(resolved.contains(QFontInfo(QFont(family)).family()), qPrintable(QFontInfo(QFont(family)).family()));
    }

    // Place, size, font and colours of each component, as designed.
    void components_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QRect>("geometry");  // width < 0: sized to its content, only the place counts
        QTest::addColumn<bool>("grows");  // a centred caption may widen evenly to hold its text
        QTest::addColumn<int>("pixels");  // 0: no font of its own
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("text");  // invalid: the style's
        QTest::addColumn<QColor>("background");  // invalid: the form's

        const QString chooser = QStringLiteral("Tsetupzeiglwsfrm");
        const QString notice = QStringLiteral("Tumsetzroutfrm");
        const QString closing = QStringLiteral("Tendebildfrm");
        const QColor none;
        auto row = [](const QString& form, const char* component, QRect geometry, int pixels, bool bold, QColor text,
                      QColor background, bool grows = false) {
            QTest::addRow("%s %s", qPrintable(form), component)
                << form << QString::fromLatin1(component) << geometry << grows << pixels << bold << text << background;
        };
        row(chooser, "Label1", {20, 16, 381, 25}, 15, false, none, none);
        row(chooser, "Label3", {20, 48, 333, 25}, 15, false, none, none);
        row(chooser, "RadioGroup1", {96, 88, 185, 72}, 0, false, none, none);
        row(chooser, "button_ok", {128, 256, 113, 33}, 0, false, none, none);
        row(notice, "Label1", {88, 136, 342, 48}, 21, false, Yellow, Navy);
        row(closing, "Label1", {48, 248, -1, -1}, 27, false, Yellow, Navy);
        row(closing, "Label2", {488, 368, 126, 18}, 15, true, Yellow, Navy, true);
        row(closing, "Label3", {488, 392, 169, 145}, 15, false, Yellow, Navy);
        row(closing, "Image1", {424, 368, 33, 33}, 0, false, none, none);
        row(closing, "Image2", {88, 48, 561, 161}, 0, false, none, none);
        row(closing, "Image3", {648, 8, 128, 73}, 0, false, none, none);
        row(closing, "Label7", {200, 320, 130, 18}, 15, true, White, Navy, true);
        row(closing, "Label8", {200, 360, 130, 18}, 15, true, White, Navy, true);
        row(closing, "Label9", {200, 400, 130, 18}, 15, true, White, Navy, true);
    }
    void components()
    {
        QFETCH(QString, form);
        QFETCH(QString, component);
        QFETCH(QRect, geometry);
        QFETCH(bool, grows);
        QFETCH(int, pixels);
        QFETCH(bool, bold);
        QFETCH(QColor, text);
        QFETCH(QColor, background);

        const auto window = makeForm(form);
        QVERIFY(window);
        const auto* widget = window->findChild<QWidget*>(component);
        QVERIFY(widget);
        if (geometry.width() < 0) {
            QCOMPARE(widget->pos(), geometry.topLeft());
        } else if (grows) {
            QVERIFY(qAbs(widget->geometry().center().x() - geometry.center().x()) <= 1);
            QCOMPARE(widget->y(), geometry.y());
            QCOMPARE(widget->height(), geometry.height());
            QVERIFY(widget->width() >= geometry.width());
            QVERIFY(widget->width() >= widget->sizeHint().width());
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        if (pixels) {
            QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
            QCOMPARE(widget->font().pixelSize(), pixels);
            QCOMPARE(widget->font().bold(), bold);
        }
        if (text.isValid())
            QCOMPARE(widget->palette().color(QPalette::WindowText), text);
        if (background.isValid()) {
            QVERIFY(widget->autoFillBackground());
            QCOMPARE(widget->palette().color(QPalette::Window), background);
        }
    }

    // Fixed texts, exactly as designed.
    void texts_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("text");
        auto row = [](const char* form, const char* component, const char* utf8) {
            QTest::addRow("%s %s", form, component)
                << QString::fromLatin1(form) << QString::fromLatin1(component) << QString::fromUtf8(utf8);
        };
        row("Tsetupzeiglwsfrm", "Label1", "VOVOVAV auf verschiedenen Laufwerken gefunden");
        row("Tsetupzeiglwsfrm", "Label3", "Bitte wählen Sie das entsprechende Laufwerk aus");
        row("Tsetupzeiglwsfrm", "RadioGroup1", "Laufwerke");
        row("Tsetupzeiglwsfrm", "button_ok", "&Schließen");
        row("Tumsetzroutfrm", "Label1", "TALVO wird auf die aktuelle Version umgesetzt, bitte haben Sie Geduld.");
        row("Tendebildfrm", "Label1", "");
        row("Tendebildfrm", "Label2", "KORVAN-Software");
        row("Tendebildfrm", "Label7", "gegründet 1987");
        row("Tendebildfrm", "Label8", "");
        row("Tendebildfrm", "Label9", "KORVAN-Software");
    }
    void texts()
    {
        QFETCH(QString, form);
        QFETCH(QString, component);
        QFETCH(QString, text);
        const auto window = makeForm(form);
        const auto* widget = window->findChild<QWidget*>(component);
        QVERIFY(widget);
        QCOMPARE(textOf(widget), text);
    }

    // Client size, border and title bar of each window.
    void windows_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("outer");  // the size includes the window frame
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("closeBox");  // system menu and close; never minimise or maximise
        QTest::addColumn<QColor>("background");
        QTest::newRow("chooser") << QStringLiteral("Tsetupzeiglwsfrm") << QSize(416, 315) << false << true << false
                                 << QColor();
        QTest::newRow("notice") << QStringLiteral("Tumsetzroutfrm") << QSize(544, 375) << true << true << true << Navy;
    }
    void windows()
    {
        QFETCH(QString, form);
        QFETCH(QSize, size);
        QFETCH(bool, outer);
        QFETCH(bool, fixed);
        QFETCH(bool, closeBox);
        QFETCH(QColor, background);
        const auto window = makeForm(form);
        window->show();
        QCOMPARE(outer ? window->frameGeometry().size() : window->size(), size);
        QCOMPARE(window->minimumSize() == window->size() && window->maximumSize() == window->size(), fixed);
        const QPoint offset = window->frameGeometry().center() - window->screen()->geometry().center();
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, "centred on the screen");
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint})
            QCOMPARE(bool(flags & hint), closeBox);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(window->windowTitle(), QString());
        if (background.isValid())
            QCOMPARE(window->palette().color(QPalette::Window), background);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    talvo::installFontSubstitutions();
    talvo::initTalvoResources();
    int failures = 0;
    {
        FormsLayoutTest layoutTest;
        failures += QTest::qExec(&layoutTest, argc, argv);
    }
    failures += runChooserTests(argc, argv);
    failures += runNoticeTests(argc, argv);
    failures += runClosingScreenTests(argc, argv);
    return failures == 0 ? 0 : 1;
}

#include "test_forms.moc"
