#include "services/modal.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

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

}  // namespace

int execModal(QDialog& dialog)
{
    if (modalObserver)
        observeWhenOnTop(QPointer<QDialog>(&dialog));
    return dialog.exec();
}

}  // namespace talvo
