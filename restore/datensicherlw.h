// Unit datensicherlw: the backup drive dialog "Sicherungslaufwerk" (Tdatensicherlwfrm).
//
// The caller creates the dialog, shows it through execModal and then reads DialogKey: 27 when
// it was cancelled, 0 when a letter was accepted, which is then in BackupDriveLetter. The dialog
// does not check that the drive exists or is ready.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QEvent;
class QShowEvent;

namespace talvo {

// The drive letters the dialog accepts.
inline constexpr std::string_view DriveLetterSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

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

    // Esc and the window system's close end the dialog as the cancel button does.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_activated = false;
};

}  // namespace talvo
