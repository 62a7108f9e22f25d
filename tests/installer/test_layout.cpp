// Every window against its design table: the client size, the window title and the place and
// size of each component, plus the texts that must fit their boxes. The tables are the design's
// numbers, written out here once; a window that drifts from them fails with the component named.
#include "global/global.h"
#include "installer/endebild.h"
#include "installer/setupunit.h"
#include "installer/setupzeiglws.h"
#include "installer/umsetzrout.h"
#include "platform/platform.h"
#include "restore/datensicher.h"
#include "restore/datensicherlw.h"
#include "restore/inputzeiglws.h"
#include "services/dialogparts.h"
#include "services/drivechooser.h"
#include "services/frage.h"
#include "services/hilfe.h"
#include "services/info.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvo {
namespace {

// How much of a component's rectangle the design fixes.
enum class Fixed {
    Rect,  // place and size
    Place,  // the top left corner (the component is sized to its text or picture)
    RightEdge,  // right edge, top and height (a right-aligned label)
};

struct Part {
    const char* name;
    QRect rect;
    Fixed fixed = Fixed::Rect;
};

struct WindowDesign {
    const char* window;
    std::function<std::unique_ptr<QWidget>()> make;
    QSize client;
    QString title;
    std::vector<Part> parts;
    std::vector<const char*> topLabels = {};  // labels whose text starts at the top of their box
};

template <typename Form, typename... Args> std::function<std::unique_ptr<QWidget>()> maker(Args... args)
{
    return [=] { return std::unique_ptr<QWidget>(new Form(args...)); };
}

// Windows whose timer would act on their own are kept still: the layout is all that is looked at.
void stopTimers(QWidget& window)
{
    for (QTimer* timer : window.findChildren<QTimer*>())
        timer->stop();
}

const QString SetupCaption = QString::fromUtf8("Installationsprogramm für TALVO das Kassenbuchprogramm");

std::vector<WindowDesign> designs()
{
    return {
        {"Tsetupfrm",
         maker<Tsetupfrm>(),
         {555, 382},
         SetupCaption,
         {{"Label2", {24, 200, 281, 49}},
          {"Edit1", {312, 208, 25, 21}},
          {"Label1", {363, 248, 0, 0}, Fixed::Place},
          {"Image1", {368, 16, 169, 225}},
          {"Label5", {16, 272, 513, 25}},
          {"k_ok", {128, 332, 113, 33}},
          {"k_esc", {320, 332, 113, 33}}},
         {"Label2", "Label5"}},
        {"Tdatensicherfrm",
         maker<Tdatensicherfrm>(),
         {549, 231},
         QString(),
         {{"Label4", {20, 16, 517, 41}},
          {"Label1", {20, 72, 0, 0}, Fixed::Place},
          {"ProgressBar1", {16, 104, 520, 33}},
          {"Label2", {20, 152, 0, 0}, Fixed::Place}}},
        {"Tumsetzroutfrm",
         maker<Tumsetzroutfrm>(nullptr),
         Tumsetzroutfrm::OuterSize,
         QString(),
         {{"Label1", {88, 136, 342, 48}}}},
        {"Tendebildfrm",
         [] {
             // On a work area wider than 800 pixels the screen is a window of its own size.
             platform::setScreenWorkAreaProvider([] { return platform::Rect{0, 0, 1280, 1024}; });
             auto screen = std::make_unique<Tendebildfrm>();
             platform::setScreenWorkAreaProvider({});
             return std::unique_ptr<QWidget>(std::move(screen));
         },
         Tendebildfrm::WindowedOuterSize,
         QString(),
         {{"Label1", {48, 248, 0, 0}, Fixed::Place},
          {"Label3", {488, 392, 169, 145}},
          {"Image1", {424, 368, 33, 33}},
          {"Image2", {88, 48, 561, 161}},
          {"Image3", {648, 8, 128, 73}}}},
        {"Tsetupzeiglwsfrm",
         maker<Tsetupzeiglwsfrm>(nullptr),
         {416, 315},
         QString(),
         {{"Label1", {20, 16, 381, 25}},
          {"Label3", {20, 48, 333, 25}},
          {"RadioGroup1", {96, 88, 185, 0}, Fixed::Place},
          {"button_ok", {128, 256, 113, 33}}}},
        {"Tinputzeiglwsfrm",
         maker<Tinputzeiglwsfrm>(nullptr),
         {478, 315},
         QString(),
         {{"Label1", {20, 16, 437, 25}},
          {"Label3", {20, 48, 333, 25}},
          {"RadioGroup1", {96, 88, 185, 0}, Fixed::Place},
          {"button_ok", {128, 256, 113, 33}}}},
        {"Tdatensicherlwfrm",
         maker<Tdatensicherlwfrm>(nullptr),
         {366, 214},
         QStringLiteral("Sicherungslaufwerk"),
         {{"Label1", {0, 56, 257, 20}, Fixed::RightEdge},
          {"Edit1", {264, 56, 25, 25}},
          {"ok", {40, 128, 113, 33}},
          {"abbrechen", {208, 128, 113, 33}}}},
        {"Tinfofrm",
         maker<Tinfofrm>(),
         {588, 145},
         QString(),
         {{"Image1", {0, 0, 65, 105}},
          {"Label1", {56, 16, 513, 57}},
          {"button_ok", {56, 96, 113, 33}},
          {"button_esc", {224, 96, 113, 33}},
          {"button_Hilfe", {392, 96, 113, 33}}}},
        {"Tfragefrm",
         maker<Tfragefrm>(),
         {621, 131},
         QStringLiteral("Frage"),
         {{"Label1", {56, 16, 537, 49}},
          {"Image1", {0, 0, 65, 105}},
          {"button_ja", {32, 88, 113, 33}},
          {"button_nein", {176, 88, 113, 33}},
          {"button_esc", {320, 88, 113, 33}},
          {"button_Hilfe", {464, 88, 113, 33}}}},
        {"Thilfefrm",
         maker<Thilfefrm>(),
         {633, 341},
         QStringLiteral("Hilfe"),
         {{"Image1", {0, 0, 65, 105}}, {"button_ende", {264, 296, 113, 33}}, {"StaticText1", {8, 72, 601, 201}}}},
    };
}

class WindowLayout : public ::testing::TestWithParam<WindowDesign> { };

TEST_P(WindowLayout, MatchesItsDesignTable)
{
    const WindowDesign& design = GetParam();
    const std::unique_ptr<QWidget> window = design.make();
    stopTimers(*window);
    // A chooser writes its first line when it is activated.
    if (auto* chooser = dynamic_cast<DriveChooser*>(window.get()))
        chooser->FormActivate();
    EXPECT_EQ(window->size(), design.client);
    EXPECT_EQ(window->windowTitle(), design.title);

    for (const Part& part : design.parts) {
        SCOPED_TRACE(part.name);
        const auto* component = window->findChild<QWidget*>(QString::fromLatin1(part.name));
        ASSERT_NE(component, nullptr);
        const QRect actual = component->geometry();
        switch (part.fixed) {
        case Fixed::Rect:
            EXPECT_EQ(actual, part.rect);
            break;
        case Fixed::Place:
            EXPECT_EQ(actual.topLeft(), part.rect.topLeft());
            if (part.rect.width() > 0) {
                EXPECT_EQ(actual.width(), part.rect.width());
            }
            break;
        case Fixed::RightEdge:
            EXPECT_EQ(actual.x() + actual.width(), part.rect.x() + part.rect.width());
            EXPECT_EQ(actual.y(), part.rect.y());
            EXPECT_EQ(actual.height(), part.rect.height());
            break;
        }
        // A text shown on one line must fit its box.
        if (const auto* label = qobject_cast<const QLabel*>(component); label && !label->wordWrap()
            && !label->text().isEmpty() && part.fixed == Fixed::Rect && !(label->alignment() & Qt::AlignRight)) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), actual.width())
                << label->text().toStdString();
        }
    }
    for (const char* name : design.topLabels) {
        SCOPED_TRACE(name);
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->alignment() & Qt::AlignTop) << "the text must start at the top of its box";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowLayout, ::testing::ValuesIn(designs()),
                         [](const ::testing::TestParamInfo<WindowDesign>& info) {
                             return std::string(info.param.window);
                         });

// ---- Details of single windows ------------------------------------------------------------------

TEST(DriveEdit, UpperCasesEachCharacterThatHasOneUpperCase)
{
    struct Case {
        const char* typed;
        const char* shown;
    };
    // "ß" has no upper case of one character: it stays, and the drive check refuses it.
    const Case cases[] = {{"c", "C"}, {"d:", "D:"}, {"ä", "Ä"}, {"ß", "ß"}, {"xß", "Xß"}, {"Z", "Z"}};
    for (const Case& c : cases)
        EXPECT_EQ(upperCaseEach(QString::fromUtf8(c.typed)), QString::fromUtf8(c.shown)) << c.typed;
}

TEST(QuestionDialog, PictureStaysClearOfTheTextAndTheButtons)
{
    Tfragefrm form;
    const QImage picture = form.Image1->pixmap().toImage();
    ASSERT_FALSE(picture.isNull());
    QRect drawn;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 0)
                drawn |= QRect(x, y, 1, 1);
    const QRect mark = drawn.translated(form.Image1->geometry().topLeft());
    EXPECT_LT(mark.right(), form.Label1->x()) << "the question mark reaches into the text";
    EXPECT_LT(mark.bottom(), form.button_ja->y()) << "the question mark reaches under the buttons";
}

TEST(QuestionDialog, ActivatedAgainPutsTheFocusAgain)
{
    QuestionAnswer = 1;
    Tfragefrm form;
    form.show();
    QApplication::setActiveWindow(&form);
    EXPECT_EQ(QApplication::focusWidget(), form.button_ja);

    // Another window (the help) takes the activation; when it is gone the dialog is active again.
    QWidget help;
    help.show();
    QApplication::setActiveWindow(&help);
    QuestionAnswer = 0;
    QApplication::setActiveWindow(&form);
    EXPECT_EQ(QApplication::focusWidget(), form.button_nein);
}

}  // namespace
}  // namespace talvo
