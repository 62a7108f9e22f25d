// Ends the process right after the first paint of a top-level window (of the given object name,
// or any when empty) has been delivered, so that a parent can time start-up to a painted window.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace talvo::bench {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString windowName = {}) : m_windowName(std::move(windowName)) { }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow()
            && (m_windowName.isEmpty() || watched->objectName() == m_windowName)) {
            m_seen = true;
            // Queued: it runs once this paint has been flushed to the screen.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    std::fflush(nullptr);
                    std::_Exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QString m_windowName;
    bool m_seen = false;
};

}  // namespace talvo::bench
