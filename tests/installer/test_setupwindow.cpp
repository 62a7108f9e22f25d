/*
 * Checks the setup window on its own, without running an installation. The first test builds the
 * form unshown and compares sizes, texts and fonts with fixed values. The second needs a shown and
 * active window, since it moves the keyboard focus between the buttons and the drive edit and then
 * types. The third sends keys straight to the edit of a form that is never shown. Each test makes
 * its own form, so no state passes between them.
 */
#include "installer/setupunit.h"
#include "services/dialogparts.h"

#include <QApplication>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace talvo {
namespace {

TEST(SetupWindow, LaidOutAsDesigned)
{
    Tsetupfrm form;
    EXPECT_EQ(form.size(), QSize(555, 382));
    EXPECT_EQ(form.windowTitle().toStdString(), "Installationsprogramm für TALVO das Kassenbuchprogramm");
    EXPECT_EQ(form.font().pixelSize(), 11);

    struct Place {
        QWidget* widget;
        QRect geometry;
    };
    const Place places[] = {
        {form.Label2, {24, 200, 281, 49}}, {form.Edit1, {312, 208, 25, 21}}, {form.Image1, {368, 16, 169, 225}},
        {form.Label5, {16, 272, 513, 25}}, {form.k_ok, {128, 332, 113, 33}}, {form.k_esc, {320, 332, 113, 33}},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.widget->geometry(), p.geometry) << p.widget->objectName().toStdString();
    EXPECT_EQ(form.Label1->pos(), QPoint(363, 248));
    EXPECT_EQ(form.Label1->text().toStdString(), "Annika Berger, Ihre Setup-Assistentin");
    EXPECT_EQ(form.Label2->text().toStdString(),
              "Bitte geben Sie das Festplattenlaufwerk an, auf dem TALVO installiert werden soll; i.a. \"c\"");
    EXPECT_EQ(form.Label2->font().pixelSize(), 13);
    EXPECT_TRUE(form.Label2->wordWrap());

    EXPECT_EQ(form.Label5->font().pixelSize(), 13);
    EXPECT_TRUE(form.Label5->font().bold());
    EXPECT_EQ(form.Label5->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_TRUE(form.Label5->text().isEmpty());

    ASSERT_NE(form.Image1->pixmap().isNull(), true) << "the portrait did not decode";
    EXPECT_TRUE(form.k_ok->isDefault());
    EXPECT_FALSE(form.k_esc->isDefault());
    EXPECT_EQ(form.Edit1->text().toStdString(), "C");
}

// The preset letter is selected whenever the edit gets the keyboard, so a typed letter replaces
// it; a letter filled in while the edit has the focus already is selected too.
TEST(SetupWindow, TypedLetterReplacesThePresetOne)
{
    Tsetupfrm form;
    form.show();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    struct Case {
        const char* name;
        std::function<void()> focus;
    };
    const Case cases[] = {
        {"Tab from the cancel button",
         [&form] {
             form.k_esc->setFocus();
             QTest::keyClick(form.k_esc, Qt::Key_Tab);
         }},
        {"given by the program",
         [&form] {
             // The case before left the focus in the edit. Qt sends no focus event to a widget
             // that already has it, so the focus goes to the button first.
             form.k_ok->setFocus();
             form.Edit1->setFocus(Qt::OtherFocusReason);
         }},
        {"filled in while it has the focus",
         [&form] {
             form.Edit1->setFocus();
             form.Edit1->setText(QStringLiteral("C"));
             focusDriveEdit(*form.Edit1);
         }},
    };
    for (const Case& c : cases) {
        // The case before left "E" here.
        form.Edit1->setText(QStringLiteral("C"));
        c.focus();
        ASSERT_EQ(QApplication::focusWidget(), form.Edit1) << c.name;
        // One key proves two things: the preset C is gone, so it was selected, and the typed "e"
        // came out as "E".
        QTest::keyClicks(form.Edit1, QStringLiteral("e"));
        EXPECT_EQ(form.Edit1->text().toStdString(), "E") << c.name;
    }
}

TEST(SetupWindow, DriveEditShowsUpperCase)
{
    Tsetupfrm form;
    // Without this the preset "C" would still be part of the text compared below.
    form.Edit1->clear();
    QTest::keyClicks(form.Edit1, QStringLiteral("d:"));
    EXPECT_EQ(form.Edit1->text().toStdString(), "D:");
}

}  // namespace
}  // namespace talvo
