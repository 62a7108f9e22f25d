// Every modal window of the program is shown through execModal(), so that tests can watch and
// answer each one as it opens (a scripted user), in the one place they all pass.
#pragma once

#include <QDialog>
#include <functional>

namespace talvo {

// Shows the dialog modally and returns its result.
int execModal(QDialog& dialog);

// Called once for each modal window right after it has been shown (from a zero-delay timer,
// inside the window's own event loop). Empty = nobody watches.
using ModalObserver = std::function<void(QDialog&)>;
void setModalObserver(ModalObserver observer);

}  // namespace talvo
