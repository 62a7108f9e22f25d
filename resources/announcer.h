// What a screen reader should say of its own, without the person moving the focus: the progress of
// long work, say. Screen readers speak a notification as it appears; the toolkit's name and
// description changes are of no use for this, as the AT-SPI bridge of Qt 6.4 sends them with the
// object instead of the new text, and Orca drops them. A reader asks for the text of what appeared
// some time later, so each text is a notice of its own that keeps it: invisible widgets in the
// window, reported as notifications.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace talvo::layout {

// One text told, for as long as its window lives.
class Notice : public QWidget {
    Q_OBJECT

public:
    Notice(QWidget* window, const QString& text);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

class Announcer {
public:
    explicit Announcer(QWidget& window) : m_window(&window) { }

    // Lets the text appear as a new notification; the one told before goes out of sight.
    void announce(const QString& text);

private:
    QWidget* m_window;
    QPointer<Notice> m_last;
};

}  // namespace talvo::layout
