// Tests of the installer's pictures and of the windows of units setupzeiglws, umsetzrout and
// endebild: pictures, fonts, and the designed layout of each window. The behaviour of each
// window is tested in test_forms_<window>.cpp.
#include "global/global.h"
#include "installer/endebild.h"
#include "installer/setupzeiglws.h"
#include "installer/umsetzrout.h"
#include "resources/windowlayout.h"
#include "tests/support/qtprinters.h"

#include <QAbstractButton>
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
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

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

class FormsLayout : public ::testing::Test {
protected:
    void SetUp() override { ResetSharedState(); }
};

TEST_F(FormsLayout, JpegDecodingIsAvailable)
{
    EXPECT_TRUE(jpegDecodingAvailable());
}

struct PictureRow {
    const char* name;
    const char* path;
    QSize size;
    bool transparent;
};

void checkPicture(const PictureRow& row)
{
    const QString path = QString::fromLatin1(row.path);
    QImageReader reader(path);
    if (path.endsWith(QLatin1String(".jpg"))) {
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    }
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << path.toStdString() << ": " << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), row.size);
    if (row.transparent) {
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    // The program reads it in the format its name says, without asking the plugins: the
    // same pixels. Compared premultiplied: a pixmap keeps no colour under a wholly
    // transparent pixel, and none is ever shown there.
    const QImage loaded = layout::loadPicture(path).toImage();
    EXPECT_TRUE(loaded.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                == image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // ... taken from the pixels decoded at build time, not read at start.
    EXPECT_TRUE(QResource(QLatin1String(":/talvo-pixels/") + path.mid(2)).isValid());
}

TEST_F(FormsLayout, PicturesDecodeToTheirSizeAndArePixelsBuiltIn)
{
    for (const PictureRow& row : {PictureRow{"portrait", picture::Portrait, {169, 225}, false},
                                  PictureRow{"banner", picture::Banner, {561, 161}, false},
                                  PictureRow{"small", picture::Small, {128, 73}, false},
                                  PictureRow{"maker icon", picture::MakerIcon, {32, 32}, true},
                                  PictureRow{"window icon", picture::WindowIcon, {32, 32}, true},
                                  PictureRow{"exclamation", picture::Exclamation, {65, 105}, true},
                                  PictureRow{"question", picture::Question, {65, 105}, true},
                                  PictureRow{"glasses", picture::Glasses, {65, 105}, true}}) {
        SCOPED_TRACE(row.name);
        checkPicture(row);
    }
}

// The button glyphs read straight from Qt's pictures are the style's own, kind by kind.
TEST_F(FormsLayout, ButtonGlyphsAreTheStylesOwn)
{
    for (const auto& [name, kind, standard] :
         {std::tuple{"ok", layout::ButtonKind::Ok, QStyle::SP_DialogOkButton},
          std::tuple{"cancel", layout::ButtonKind::Cancel, QStyle::SP_DialogCancelButton},
          std::tuple{"close", layout::ButtonKind::Close, QStyle::SP_DialogCloseButton},
          std::tuple{"help", layout::ButtonKind::Help, QStyle::SP_DialogHelpButton},
          std::tuple{"no", layout::ButtonKind::No, QStyle::SP_DialogNoButton}}) {
        SCOPED_TRACE(name);
        // Each of Qt's pictures of the kind is there decoded at build time.
        for (const int size : {16, 32, 128}) {
            const QString pixels =
                QStringLiteral(":/talvo-pixels/qt-project.org/styles/commonstyle/images/standardbutton-%1-%2.png")
                    .arg(QLatin1String(name))
                    .arg(size);
            EXPECT_TRUE(QResource(pixels).isValid()) << pixels.toStdString();
        }
        // Compared as a button shows them.
        QPushButton button(QStringLiteral("&Nein"));
        QPushButton styled(QStringLiteral("&Nein"));
        button.setGeometry(0, 0, 113, 33);
        styled.setGeometry(0, 0, 113, 33);
        button.setIcon(layout::kindGlyph(kind, &button));
        styled.setIcon(styled.style()->standardIcon(standard, nullptr, &styled));
        EXPECT_FALSE(button.icon().isNull());
        EXPECT_TRUE(button.grab().toImage() == styled.grab().toImage());
    }
}

TEST_F(FormsLayout, FontFamiliesAreSubstituted)
{
    const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
    const QStringList mono{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")};
    for (const auto& [family, resolved] :
         {std::pair{QStringLiteral("Arial"), sans}, std::pair{QStringLiteral("MS Sans Serif"), sans},
          std::pair{QStringLiteral("Lucida Console"), mono}}) {
        SCOPED_TRACE(family.toStdString());
        // The font database keeps substitutes in lower case.
        QStringList substitutes;
        for (const QString& name : QFont::substitutes(family))
            substitutes << name.toLower();
        QStringList expected;
        for (const QString& name : resolved)
            expected << name.toLower();
        EXPECT_EQ(substitutes, expected);
        const QString shown = QFontInfo(QFont(family)).family();
        EXPECT_TRUE(resolved.contains(shown)) << shown.toStdString();
    }
}

// Place, size, font and colours of each component, as designed.
struct ComponentRow {
    const char* form;
    const char* component;
    QRect geometry;  // width < 0: sized to its content, only the place counts
    int pixels;  // 0: no font of its own
    bool bold;
    QColor text;  // invalid: the style's
    QColor background;  // invalid: the form's
    bool grows = false;  // a centred caption may widen evenly to hold its text
};

void checkComponent(const ComponentRow& row)
{
    const auto window = makeForm(QString::fromLatin1(row.form));
    ASSERT_TRUE(window);
    const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(row.component));
    ASSERT_TRUE(widget);
    const QRect& geometry = row.geometry;
    if (geometry.width() < 0) {
        EXPECT_EQ(widget->pos(), geometry.topLeft());
    } else if (row.grows) {
        EXPECT_LE(qAbs(widget->geometry().center().x() - geometry.center().x()), 1);
        EXPECT_EQ(widget->y(), geometry.y());
        EXPECT_EQ(widget->height(), geometry.height());
        EXPECT_GE(widget->width(), geometry.width());
        EXPECT_GE(widget->width(), widget->sizeHint().width());
    } else {
        EXPECT_EQ(widget->geometry(), geometry);
    }
    if (row.pixels) {
        EXPECT_EQ(widget->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(widget->font().pixelSize(), row.pixels);
        EXPECT_EQ(widget->font().bold(), row.bold);
    }
    if (row.text.isValid()) {
        EXPECT_EQ(widget->palette().color(QPalette::WindowText), row.text);
    }
    if (row.background.isValid()) {
        EXPECT_TRUE(widget->autoFillBackground());
        EXPECT_EQ(widget->palette().color(QPalette::Window), row.background);
    }
}

TEST_F(FormsLayout, ComponentsSitAsDesigned)
{
    const char* chooser = "Tsetupzeiglwsfrm";
    const char* notice = "Tumsetzroutfrm";
    const char* closing = "Tendebildfrm";
    const QColor none;
    const ComponentRow rows[] = {
        {chooser, "Label1", {20, 16, 381, 25}, 15, false, none, none},
        {chooser, "Label3", {20, 48, 333, 25}, 15, false, none, none},
        {chooser, "RadioGroup1", {96, 88, 185, 72}, 0, false, none, none},
        {chooser, "button_ok", {128, 256, 113, 33}, 0, false, none, none},
        {notice, "Label1", {88, 136, 342, 48}, 21, false, Yellow, Navy},
        {closing, "Label1", {48, 248, -1, -1}, 27, false, Yellow, Navy},
        {closing, "Label2", {488, 368, 126, 18}, 15, true, Yellow, Navy, true},
        {closing, "Label3", {488, 392, 169, 145}, 15, false, Yellow, Navy},
        {closing, "Image1", {424, 368, 33, 33}, 0, false, none, none},
        {closing, "Image2", {88, 48, 561, 161}, 0, false, none, none},
        {closing, "Image3", {648, 8, 128, 73}, 0, false, none, none},
        {closing, "Label7", {200, 320, 130, 18}, 15, true, White, Navy, true},
        {closing, "Label8", {200, 360, 130, 18}, 15, true, White, Navy, true},
        {closing, "Label9", {200, 400, 130, 18}, 15, true, White, Navy, true},
    };
    for (const ComponentRow& row : rows) {
        SCOPED_TRACE(std::string(row.form) + " " + row.component);
        checkComponent(row);
    }
}

// Fixed texts, exactly as designed.
TEST_F(FormsLayout, FixedTextsAreAsDesigned)
{
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"Tsetupzeiglwsfrm", "Label1", "VOVOVAV auf verschiedenen Laufwerken gefunden"},
        {"Tsetupzeiglwsfrm", "Label3", "Bitte wählen Sie das entsprechende Laufwerk aus"},
        {"Tsetupzeiglwsfrm", "RadioGroup1", "Laufwerke"},
        {"Tsetupzeiglwsfrm", "button_ok", "&Schließen"},
        {"Tumsetzroutfrm", "Label1", "TALVO wird auf die aktuelle Version umgesetzt, bitte haben Sie Geduld."},
        {"Tendebildfrm", "Label1", ""},
        {"Tendebildfrm", "Label2", "KORVAN-Software"},
        {"Tendebildfrm", "Label7", "gegründet 1987"},
        {"Tendebildfrm", "Label8", ""},
        {"Tendebildfrm", "Label9", "KORVAN-Software"},
    };
    for (const auto& [form, component, utf8] : rows) {
        SCOPED_TRACE(std::string(form) + " " + component);
        const auto window = makeForm(QString::fromLatin1(form));
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(component));
        ASSERT_TRUE(widget);
        EXPECT_EQ(textOf(widget), QString::fromUtf8(utf8));
    }
}

// Client size, border and title bar of each window.
struct WindowRow {
    const char* name;
    const char* form;
    QSize size;
    bool outer;  // the size includes the window frame
    bool fixed;
    bool closeBox;  // system menu and close; never minimise or maximise
    QColor background;
};

void checkWindow(const WindowRow& row)
{
    const auto window = makeForm(QString::fromLatin1(row.form));
    ASSERT_TRUE(window);
    window->show();
    EXPECT_EQ(row.outer ? window->frameGeometry().size() : window->size(), row.size);
    EXPECT_EQ(window->minimumSize() == window->size() && window->maximumSize() == window->size(), row.fixed);
    const QPoint offset = window->frameGeometry().center() - window->screen()->geometry().center();
    EXPECT_TRUE(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1) << "centred on the screen";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    for (Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint})
        EXPECT_EQ(bool(flags & hint), row.closeBox) << "window flag " << hint;
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->windowTitle(), QString());
    if (row.background.isValid()) {
        EXPECT_EQ(window->palette().color(QPalette::Window), row.background);
    }
}

TEST_F(FormsLayout, WindowsHaveTheirSizeBorderAndTitleBar)
{
    for (const WindowRow& row : {WindowRow{"chooser", "Tsetupzeiglwsfrm", {416, 315}, false, true, false, QColor()},
                                 WindowRow{"notice", "Tumsetzroutfrm", {544, 375}, true, true, true, Navy}}) {
        SCOPED_TRACE(row.name);
        checkWindow(row);
    }
}

}  // namespace
