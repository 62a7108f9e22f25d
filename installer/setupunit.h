// Unit setupunit: the setup window Tsetupfrm, the installation run, the scan for program folders
// and the single-instance guard (the unpacker is in unpacker.h).
#pragma once

#include "platform/pstring.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

// Package folder with a trailing backslash.
extern PString<255> SourceFolder;

class Tsetupfrm : public QDialog {
    Q_OBJECT
public:
    Tsetupfrm();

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

    // The status line, also used by the unpacker.
    void setStatus(std::string_view cp1252);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_activated = false;
    bool m_activationDone = false;
};

// The program-wide reference to the setup window (the unpacker writes its status line).
extern Tsetupfrm* setupfrm;

// Start-up guard: false when the cash-book program or a sibling tool runs (the message was shown).
bool RunStartupGuard();
// Program-end step of the unit: releases the mutex handle held in the unit.
void FinishSetupUnit();

void FindProgramFolderDrives();

// The main sequence of the program: guard, application title, setup window, message loop.
// `afterShow` runs once the window is shown (tests drive the window from there).
int RunSetupProgram(const std::function<void(Tsetupfrm&)>& afterShow = {});

// Everything the program does after the toolkit is up: fonts and pictures, the drive map, the
// current directory from the host's, then the main sequence. Returns the exit code.
int StartInstaller(const std::function<void(Tsetupfrm&)>& afterShow = {});

}  // namespace talvo
