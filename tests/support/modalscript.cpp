#include "tests/support/modalscript.h"

#include "services/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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

// The scripts alive, the one made last on top: it answers and watches.
std::vector<ModalScript*>& liveScripts()
{
    static std::vector<ModalScript*> scripts;
    return scripts;
}

// Windows closed after a failure before the test is given up as one that cannot unwind.
constexpr int MostWindowsClosedAfterFailure = 50;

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

std::string windowInFailure(QDialog& dialog)
{
    const Shown shown = describeWindow(dialog);
    std::string line = shown.window + " (" + dialog.metaObject()->className() + "), caption \"" + shown.caption
        + "\", text \"" + shown.text + "\"";
    if (!shown.buttons.empty()) {
        line += ", buttons";
        for (const auto& button : shown.buttons)
            line += " [" + button + "]";
    }
    return line;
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

ModalScript::ModalScript() : ModalScript({}, {})
{
}

ModalScript::ModalScript(ShownHook onShown, FailureSink onFailure)
    : m_onShown(std::move(onShown)), m_onFailure(std::move(onFailure)), m_watch(std::make_unique<QTimer>())
{
    liveScripts().push_back(this);
    setModalObserver([](QDialog& dialog) { liveScripts().back()->observe(dialog); });
    m_watch->setInterval(100);
    QObject::connect(m_watch.get(), &QTimer::timeout, [this] { watch(); });
    m_watch->start();
}

ModalScript::~ModalScript()
{
    auto& scripts = liveScripts();
    scripts.erase(std::remove(scripts.begin(), scripts.end(), this), scripts.end());
    if (scripts.empty())
        setModalObserver({});
}

void ModalScript::observe(QDialog& dialog)
{
    if (m_failed) {
        closeAfterFailure(dialog);
        return;
    }
    m_shown.push_back(describeWindow(dialog));
    if (m_onShown)
        m_onShown(dialog);
    if (m_answers.empty()) {
        answerByDefault(dialog);
        return;
    }
    Answer next = std::move(m_answers.front());
    m_answers.pop_front();
    if (next(dialog))
        return;
    fail("the script met a window it did not expect (window " + std::to_string(m_shown.size())
         + " of the test): " + windowInFailure(dialog));
    closeAfterFailure(dialog);
}

void ModalScript::watch()
{
    if (liveScripts().empty() || liveScripts().back() != this)
        return;
    const Clock::time_point now = Clock::now();
    std::erase_if(m_open, [](const OpenWindow& open) { return open.dialog.isNull() || !open.dialog->isVisible(); });
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible() || dialog->windowModality() == Qt::NonModal)
            continue;
        const bool known = std::any_of(m_open.begin(), m_open.end(),
                                       [&](const OpenWindow& open) { return open.dialog.data() == dialog; });
        if (!known)
            m_open.push_back({dialog, now});
    }
    auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (m_failed) {
        if (top == nullptr)
            return;
        if (m_closedAfterFailure >= MostWindowsClosedAfterFailure
            || now - m_failedAt > std::chrono::milliseconds(WindowTimeLimitMs)) {
            const std::string message = "the test does not end after its failure; still open: " + windowInFailure(*top);
            std::cout << message << std::endl;
            std::cerr << message << std::endl;
            std::fflush(nullptr);
            std::_Exit(1);
        }
        closeAfterFailure(*top);
        return;
    }
    const auto overdue =
        std::find_if(m_open.begin(), m_open.end(), [&](const OpenWindow& open) { return now - open.since > m_limit; });
    if (overdue == m_open.end())
        return;
    QDialog& stuck = top != nullptr ? *top : *overdue->dialog;
    std::string message =
        "a window stayed open longer than " + std::to_string(m_limit.count()) + " ms: " + windowInFailure(stuck);
    for (const OpenWindow& open : m_open) {
        if (open.dialog.data() != &stuck)
            message += "; beneath it: " + windowInFailure(*open.dialog);
    }
    fail(message);
    closeAfterFailure(stuck);
}

void ModalScript::fail(const std::string& message)
{
    m_failed = true;
    m_failedAt = Clock::now();
    if (m_onFailure)
        m_onFailure(message);
    else
        ADD_FAILURE() << message;
}

void ModalScript::closeAfterFailure(QDialog& dialog)
{
    ++m_closedAfterFailure;
    // The form's own reject() may refuse to close (no cancel, or a window that only its work ends).
    dialog.QDialog::done(QDialog::Rejected);
}

}  // namespace talvo::test
