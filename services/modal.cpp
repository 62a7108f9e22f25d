#include "services/modal.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace talvo {

namespace {
ModalObserver modalObserver;
}

void setModalObserver(ModalObserver observer)
{
    modalObserver = std::move(observer);
}

namespace {

// The observer handles a window only while it is the topmost modal one: a window that opens
// another from its own activation (a report of a missing text) waits until that one is gone.
void observeWhenOnTop(QPointer<QDialog> watched)
{
    QTimer::singleShot(0, watched.data(), [watched] {
        if (!watched || !watched->isVisible() || !modalObserver)
            return;
        if (QApplication::activeModalWidget() != watched.data()) {
            observeWhenOnTop(watched);
            return;
        }
        modalObserver(*watched);
    });
}

// Where the compositor places the windows itself (Wayland), it puts a dialog over the window that
// opened it, and keeps the two together, only when told which window that is. On an X server the
// program places every window itself.
void keepOverOpener(QDialog& dialog)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || dialog.parentWidget())
        return;
    QWidget* opener = QApplication::activeModalWidget();
    if (!opener || opener == &dialog)
        opener = QApplication::activeWindow();
    if (!opener || opener == &dialog) {
        // No window has the keyboard (it is with another program): the newest one shown opened it.
        opener = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != &dialog && window->isVisible() && window->isWindow())
                opener = window;
    }
    if (!opener || !opener->windowHandle())
        return;
    dialog.winId();
    dialog.windowHandle()->setTransientParent(opener->windowHandle());
}

}  // namespace

int execModal(QDialog& dialog)
{
    keepOverOpener(dialog);
    if (modalObserver)
        observeWhenOnTop(QPointer<QDialog>(&dialog));
    return dialog.exec();
}

}  // namespace talvo
