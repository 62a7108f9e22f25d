// The chooser among the drives on which a folder was found, and the scan of the drives for that
// folder: shared by the program folder chooser (setupzeiglws) and the backup drive chooser (inputzeiglws).
#pragma once

#include "platform/pstring.h"

#include <QDialog>

#include <array>
#include <functional>
#include <cstdint>
#include <string_view>

class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace talvo {

// A chooser among the drives on which a folder was found. The choosers of the program folder
// and of the backup folder differ only in the folder they name, their width and the list they
// fill, so both are this class with different arguments.
class DriveChooser : public QDialog {
    Q_OBJECT

public:
    // The shared list the chooser shows and answers into: entries 1..count of `drives`, and the
    // 1-based index of the pick (0 = none).
    struct DriveList {
        std::array<PString<1>, 11>& drives;
        std::uint8_t& count;
        std::uint8_t& chosenIndex;
    };

    // `folder` is the folder's program path with its leading backslash (CP1252), as "\VOVOVAV".
    DriveChooser(QWidget* owner, std::string_view folder, int clientWidth, int firstLineWidth, DriveList list);

    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* RadioGroup1 = nullptr;
    QPushButton* button_ok = nullptr;

    // The radio items of RadioGroup1.
    int itemCount() const;
    QRadioButton* item(int index) const;
    int itemIndex() const;  // -1 while nothing is picked
    // The letter of the drive picked; empty while nothing is picked.
    PString<1> chosenDrive() const;

    void FormActivate();
    void RadioGroup1Click();
    void button_okClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PString<58> m_firstLine;
    DriveList m_list;
    QButtonGroup* m_items = nullptr;
    bool m_activated = false;
};

// Looks in the root of the drives C to Z, in order, for `folder` ("\VOVOVAV"; its name in any
// letter case, a plain file of that name too) and lists the drives that hold it in entries
// 1..10 of `list.drives`, setting `list.count`; drives that are missing or not ready are passed
// over silently. Returns the count.
std::uint8_t scanDrivesForFolder(std::string_view folder, DriveChooser::DriveList list);

// Fills a drive edit from a scan's list: one drive is filled in; several are offered in the
// chooser that `openChooser` shows, and the letter it returns is filled in (nothing when it
// returns none); with no drive the edit keeps its text.
void presetDriveEdit(QLineEdit& edit, DriveChooser::DriveList list, const std::function<PString<1>()>& openChooser);

}  // namespace talvo
