// Unit datensicher: the restore window Tdatensicherfrm and the restore of a backup set.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QTimer;

namespace talvo {

namespace layout {
class Announcer;
}

// Restores a backup set from the backup folder of the given drive into the data files; the
// heading text (kind U) is the window caption. OperationOk tells whether it succeeded.
void RunRestore(std::uint16_t headingNumber, char driveLetter);

// Rebuilds the data files from the set ChooseBackupSet opens (the restore engine does the work);
// OperationOk true on success. `showProgress` is told of each record written (false) and, after
// success, of the end (true): the restore window passes its ShowProgress.
void RestoreBackup(const std::function<void(bool final)>& showProgress = {});

class Tdatensicherfrm : public QDialog {
    Q_OBJECT
public:
    Tdatensicherfrm();  // FormCreate runs here
    ~Tdatensicherfrm() override;

    QProgressBar* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label4 = nullptr;
    std::unique_ptr<layout::Announcer> Announcer;  // tells a screen reader of each tenth of the way

    void FormCreate();
    void FormActivate();
    void Timer1Timer();
    void ShowProgress(bool final);

    void reject() override;  // no key ends the window: the work does

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_activatedOnce = false;
    bool m_closing = false;
    std::int32_t m_shownPercent = -1;  // the percentage the bar and Label2 show; -1: none yet
    int m_toldTenth = 0;  // the tenth of the way a screen reader was last told of
};

}  // namespace talvo
