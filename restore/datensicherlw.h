// Unit datensicherlw: the backup drive dialog "Sicherungslaufwerk" (Tdatensicherlwfrm).
#pragma once

#include <QDialog>
#include <cstdint>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

// True when the text's first character is in the set; otherwise shows the message (when not 0)
// with ShowErrorMessage and gives false. An empty text is not in the set.
bool CheckFirstCharInSet(std::string_view text, std::string_view set, std::uint16_t helpNumber,
                         std::uint16_t messageNumber);

class Tdatensicherlwfrm : public QDialog {
    Q_OBJECT
public:
    explicit Tdatensicherlwfrm(QWidget* owner = nullptr);  // FormCreate runs here

    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* abbrechen = nullptr;

    void FormCreate();
    void FormActivate();
    void okClick();
    void abbrechenClick();
};

}  // namespace talvo
