#include "resources/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>

namespace talvo::layout {

namespace {

class NoticeAccessible : public QAccessibleWidget {
public:
    explicit NoticeAccessible(Notice* notice) : QAccessibleWidget(notice, QAccessible::Notification) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const Notice*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    // Told as the application's own, as a desktop's notifications are: a reader then says the
    // notice alone, not the whole window around it again before every tenth.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
};

QAccessibleInterface* noticeFactory(const QString& className, QObject* object)
{
    // The toolkit asks with each class name of the object's, its own first.
    if (className == QLatin1String(Notice::staticMetaObject.className()))
        return new NoticeAccessible(static_cast<Notice*>(object));
    return nullptr;
}

}  // namespace

Notice::Notice(QWidget* window, const QString& text) : QWidget(window), m_text(text)
{
    static const bool installed = [] {
        QAccessible::installFactory(noticeFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("Notice"));
    // One pixel in the corner that paints nothing and lets the mouse through: nothing a sighted
    // person could see or touch.
    setGeometry(0, 0, 1, 1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Announcer::announce(const QString& text)
{
    if (m_last)
        m_last->hide();
    m_last = new Notice(m_window, text);
    // A reader speaks a notification when it starts showing.
    m_last->show();
}

}  // namespace talvo::layout
