// Unit umsetzrout: the conversion notice, which brings the master record to the current data
// version a second after it appears.
#pragma once

#include "installer/conversion.h"

#include <QDialog>
#include <QSize>

class QLabel;
class QTimer;

namespace talvo {

class Tumsetzroutfrm : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize OuterSize{544, 375};

    explicit Tumsetzroutfrm(QWidget* owner);

    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;  // runs once, 1000 ms after creation

    // Runs the conversion (ConvertMasterData); its outcome is left in OperationOk. Closes the
    // notice (rejected).
    void Timer1Timer();

    // Closed before the timer fired: the conversion runs at once (the notice only informs).
    void done(int result) override;
};

}  // namespace talvo
