// The scripted user: answers each modal window as it opens and remembers what it showed.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QDialog;

namespace talvo::test {

// One modal window as the user saw it when it opened.
struct Shown {
    std::string window;   // object name: messagebox, or the form class (Tinfofrm, Tfragefrm, ...)
    std::string caption;  // UTF-8
    std::string text;     // UTF-8, the main text of the window
    std::vector<std::string> buttons;  // enabled buttons, their captions without "&"
    std::vector<std::string> options;  // radio items, in order
    int height = 0;                    // of the radio group, when there is one
};

// What the scripted user does with one window. Returns true when it handled the window.
using Answer = std::function<bool(QDialog&)>;

Shown describeWindow(QDialog& dialog);
// OK / Enter for messages, close for the help, the first drive in a chooser, and for a window
// that closes itself from its timer: the timer fires at once.
void answerByDefault(QDialog& dialog);

Answer clickButton(const std::string& objectName);  // e.g. "button_esc", "button_nein"
Answer pickRadio(int index);                        // 1-based, then the enabled button
Answer pressKey(int qtKey);                         // on the window, e.g. Qt::Key_Escape
Answer pressF1ThenEnter();                          // F1 down and up, then Enter
Answer expectWindow(const std::string& objectName, Answer then);
Answer doNothing();                                 // leave the window to itself

// In-process scripted user for the lifetime of the object.
class ModalScript {
public:
    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    void then(Answer answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<Shown>& shown() const { return m_shown; }

private:
    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
};

}  // namespace talvo::test
