// The scripted user: answers each modal window as it opens and remembers what it showed.
//
// It also keeps a test from hanging on a window: a window its script did not expect (an answer
// that does not fit the window), or one that stays open longer than WindowTimeLimitMs, fails the
// test at once, naming the window, its caption and its text. That window is closed, and so is
// every modal window that opens after it, so the code under test unwinds within seconds.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

class QTimer;

namespace talvo::test {

// One modal window as the user saw it when it opened.
struct Shown {
    std::string window;  // object name: messagebox, or the form class (Tinfofrm, Tfragefrm, ...)
    std::string caption;  // UTF-8
    std::string text;  // UTF-8, the main text of the window
    std::vector<std::string> buttons;  // enabled buttons, their captions without "&"
    std::vector<std::string> options;  // radio items, in order
    int height = 0;  // of the radio group, when there is one
};

// What the scripted user does with one window. Returns true when it handled the window; false
// when the window is not the one the answer was written for (the script then fails the test).
using Answer = std::function<bool(QDialog&)>;

Shown describeWindow(QDialog& dialog);
// One line naming the window for a failure: object name, class, caption and text.
std::string windowInFailure(QDialog& dialog);
// OK / Enter for messages, close for the help, the first drive in a chooser, and for a window
// that closes itself from its timer: the timer fires at once.
void answerByDefault(QDialog& dialog);

Answer clickButton(const std::string& objectName);  // e.g. "button_esc", "button_nein"
Answer pickRadio(int index);  // 1-based, then the enabled button
Answer pressKey(int qtKey);  // on the window, e.g. Qt::Key_Escape
Answer pressF1ThenEnter();  // F1 down and up, then Enter
Answer expectWindow(const std::string& objectName, Answer then);
Answer doNothing();  // leave the window to itself

// Longest time a modal window may stay open in a test. Windows that close themselves (the
// restore window, the closing screen) do so at once under the script.
inline constexpr int WindowTimeLimitMs = 8000;

// In-process scripted user for the lifetime of the object. When several live at once, the one
// made last answers and watches.
class ModalScript {
public:
    // What a failure does: by default a GoogleTest failure of the running test.
    using FailureSink = std::function<void(const std::string& message)>;
    // Called for each window as it opens, before it is answered.
    using ShownHook = std::function<void(QDialog&)>;

    ModalScript();
    ModalScript(ShownHook onShown, FailureSink onFailure);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void then(Answer answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<Shown>& shown() const { return m_shown; }
    bool failed() const { return m_failed; }
    // For the tests of the script itself; WindowTimeLimitMs otherwise.
    void setWindowTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }

private:
    using Clock = std::chrono::steady_clock;
    struct OpenWindow {
        QPointer<QDialog> dialog;
        Clock::time_point since;
    };

    void observe(QDialog& dialog);
    void watch();
    void fail(const std::string& message);
    void closeAfterFailure(QDialog& dialog);

    ShownHook m_onShown;
    FailureSink m_onFailure;
    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
    std::unique_ptr<QTimer> m_watch;
    std::vector<OpenWindow> m_open;
    bool m_failed = false;
    Clock::time_point m_failedAt;
    int m_closedAfterFailure = 0;
    std::chrono::milliseconds m_limit{WindowTimeLimitMs};
};

}  // namespace talvo::test
