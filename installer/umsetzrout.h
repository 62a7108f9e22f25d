// Unit umsetzrout: the conversion notice, which brings the master record to the current data
// version a second after it appears.
#pragma once

#include <QDialog>
#include <QSize>

#include <optional>
#include <string_view>

class QLabel;
class QTimer;

namespace talvo {

// Two version texts are equal only with equal length and equal characters.
bool versionEquals(std::string_view a, std::string_view b);

// A data version as numbers: "4.10" is major 4, minor 10, and newer than "4.9".
struct DataVersion {
    unsigned major = 0;
    unsigned minor = 0;
    auto operator<=>(const DataVersion&) const = default;
};
// Digits, optionally a point and digits ("4" is 4.0), then nothing but blanks or zero bytes;
// nullopt for anything else (the text cannot be read as a version).
std::optional<DataVersion> parseDataVersion(std::string_view text);

enum class VersionVerdict {
    Current,  // exactly the current version text
    Convert,  // 4.0 up to the current version: stamped current
    TooOld,   // older than 4.0, or unreadable: the intermediate update is missing
    Newer,    // newer than the current version: an older program must not take it over
};
VersionVerdict judgeDataVersion(std::string_view text);

class Tumsetzroutfrm : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize OuterSize{544, 375};

    explicit Tumsetzroutfrm(QWidget* owner);

    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;  // runs once, 1000 ms after creation

    // The conversion; its outcome is left in OperationOk. Closes the notice (rejected).
    void Timer1Timer();

    // Closed before the timer fired: the conversion runs at once (the notice only informs).
    void done(int result) override;
};

}  // namespace talvo
