// Unit umsetzrout: the conversion notice, which brings the master record to the current data
// version a second after it appears.
#pragma once

#include <QDialog>
#include <QSize>

#include <string_view>

class QLabel;
class QTimer;

namespace talvo {

// Two version texts are equal only with equal length and equal characters.
bool versionEquals(std::string_view a, std::string_view b);
// Character by character by code (unsigned); a prefix sorts before the longer text.
bool versionSortsBefore(std::string_view a, std::string_view b);

class Tumsetzroutfrm : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize OuterSize{544, 375};

    explicit Tumsetzroutfrm(QWidget* owner);

    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;  // runs once, 1000 ms after creation

    // The conversion; its outcome is left in OperationOk. Closes the notice (rejected).
    void Timer1Timer();

    void done(int result) override;
};

}  // namespace talvo
