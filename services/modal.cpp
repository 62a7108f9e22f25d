#include "services/modal.h"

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

int execModal(QDialog& dialog)
{
    if (modalObserver) {
        QPointer<QDialog> watched(&dialog);
        QTimer::singleShot(0, &dialog, [watched] {
            if (watched && watched->isVisible() && modalObserver)
                modalObserver(*watched);
        });
    }
    return dialog.exec();
}

}  // namespace talvo
