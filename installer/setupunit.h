// Unit setupunit: the setup window Tsetupfrm and the program's main sequence. The window holds
// layout and handlers; the installation run's steps are in installrun.h, the unpacker in
// unpacker.h, the single-instance guard in startupguard.h, the drive scan in drivescan.h.
#pragma once

#include "installer/unpacker.h"
#include "platform/pstring.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

class Tsetupfrm : public QDialog {
    Q_OBJECT
public:
    Tsetupfrm();
    ~Tsetupfrm() override;

    QLabel* Label2;
    QLineEdit* Edit1;
    QLabel* Label1;
    QLabel* Image1;
    QLabel* Label5;
    QPushButton* k_ok;
    QPushButton* k_esc;

    void FormActivate();
    // True once the activation work (the drive scan, the chooser when it opens, the preset of the
    // drive edit) is over.
    bool activationDone() const { return m_activationDone; }
    void k_okClick();
    void k_escClick();

    void reject() override;

    // The status line (the unpacker's report goes here while the window exists).
    void setStatus(std::string_view cp1252);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_activated = false;
    bool m_activationDone = false;
};

// The program-wide reference to the setup window while it is the main form.
extern Tsetupfrm* setupfrm;

// The main sequence of the program: guard, application title, setup window, message loop.
// `afterShow` runs once the window is shown (tests drive the window from there).
int RunSetupProgram(const std::function<void(Tsetupfrm&)>& afterShow = {});

// Everything the program does after the toolkit is up: fonts and pictures, the drive map, the
// current directory from the host's, then the main sequence. Returns the exit code.
int StartInstaller(const std::function<void(Tsetupfrm&)>& afterShow = {});

}  // namespace talvo
