#include "services/keypreview.h"

#include <QKeyEvent>
#include <QWidget>

namespace talvo {

F1Preview::F1Preview(QWidget* form, std::function<void()> onF1) : QObject(form), m_form(form), m_onF1(std::move(onF1))
{
    watchChildren();
}

void F1Preview::watchChildren()
{
    m_form->installEventFilter(this);
    for (QWidget* child : m_form->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool F1Preview::eventFilter(QObject* /*watched*/, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_F1)
        return false;
    if (key->isAutoRepeat())
        return true;
    if (event->type() == QEvent::KeyPress) {
        m_pressHandled = true;
        m_onF1();
    } else if (m_pressHandled) {
        m_pressHandled = false;
    } else {
        m_onF1();  // the press went to another window
    }
    return true;
}

}  // namespace talvo
