#include "tests/support/modalscript.h"

#include "services/modal.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace talvo::test {

namespace {

std::string withoutMnemonic(QString text)
{
    text.remove(QLatin1Char('&'));
    return text.toStdString();
}

std::string mainText(QDialog& dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
        return box->text().toStdString();
    if (auto* help = dialog.findChild<QLabel*>(QStringLiteral("StaticText1")))
        return help->text().toStdString();
    if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("Label1")))
        return label->text().toStdString();
    return {};
}

}  // namespace

Shown describeWindow(QDialog& dialog)
{
    Shown shown{dialog.objectName().toStdString(), dialog.windowTitle().toStdString(), mainText(dialog), {}, {}, 0};
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (qobject_cast<QPushButton*>(button) != nullptr && button->isVisible() && button->isEnabled())
            shown.buttons.push_back(withoutMnemonic(button->text()));
        if (qobject_cast<QRadioButton*>(button) != nullptr)
            shown.options.push_back(button->text().toStdString());
    }
    if (auto* group = dialog.findChild<QGroupBox*>())
        shown.height = group->height();
    return shown;
}

void answerByDefault(QDialog& dialog)
{
    const QString name = dialog.objectName();
    if (auto* timer = dialog.findChild<QTimer*>(QStringLiteral("Timer1")); timer != nullptr && timer->isActive()) {
        timer->start(0);
        return;
    }
    if (name.endsWith(QLatin1String("zeiglwsfrm"))) {
        pickRadio(1)(dialog);
        return;
    }
    if (name == QLatin1String("Thilfefrm")) {
        clickButton("button_ende")(dialog);
        return;
    }
    QTest::keyClick(&dialog, Qt::Key_Return);
}

Answer clickButton(const std::string& objectName)
{
    return [objectName](QDialog& dialog) {
        auto* button = dialog.findChild<QPushButton*>(QString::fromStdString(objectName));
        if (button == nullptr)
            return false;
        button->click();
        return true;
    };
}

Answer pickRadio(int index)
{
    return [index](QDialog& dialog) {
        const auto radios = dialog.findChildren<QRadioButton*>();
        if (index < 1 || index > radios.size())
            return false;
        radios[index - 1]->click();
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->isEnabled() && button->isVisible()) {
                button->click();
                break;
            }
        }
        return true;
    };
}

Answer pressKey(int qtKey)
{
    return [qtKey](QDialog& dialog) {
        QTest::keyClick(&dialog, static_cast<Qt::Key>(qtKey));
        return true;
    };
}

Answer pressF1ThenEnter()
{
    return [](QDialog& dialog) {
        QTest::keyPress(&dialog, Qt::Key_F1);
        QTest::keyRelease(&dialog, Qt::Key_F1);
        QTest::keyClick(&dialog, Qt::Key_Return);
        return true;
    };
}

Answer expectWindow(const std::string& objectName, Answer then)
{
    return [objectName, then](QDialog& dialog) {
        if (dialog.objectName().toStdString() != objectName)
            return false;
        return then(dialog);
    };
}

Answer doNothing()
{
    return [](QDialog&) { return true; };
}

ModalScript::ModalScript()
{
    setModalObserver([this](QDialog& dialog) {
        m_shown.push_back(describeWindow(dialog));
        if (!m_answers.empty()) {
            Answer next = std::move(m_answers.front());
            m_answers.pop_front();
            if (next(dialog))
                return;
        }
        answerByDefault(dialog);
    });
}

ModalScript::~ModalScript()
{
    setModalObserver({});
}

}  // namespace talvo::test
