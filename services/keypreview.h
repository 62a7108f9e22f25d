// Key preview: the form sees keys before its children. The dialogs react to F1 on key down and
// on key up alike; a release whose press was already handled is swallowed, so that one press
// opens the help once.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace talvo {

class F1Preview : public QObject {
public:
    F1Preview(QWidget* form, std::function<void()> onF1);
    // Watches the form and every child it has now.
    void watchChildren();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_form;
    std::function<void()> m_onF1;
    bool m_pressHandled = false;
};

}  // namespace talvo
