// Unit btab: the table viewer Tbtabfrm, a modal grid that shows the list table of the current
// table level and lets the user choose a row.
#pragma once

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace talvo {

class Tbtabfrm : public QDialog {
    Q_OBJECT
public:
    Tbtabfrm();  // FormCreate runs here

    QTableWidget* tab = nullptr;
    QPushButton* button_mail = nullptr;
    QPushButton* button_ende = nullptr;
    QPushButton* button_druck = nullptr;
    QPushButton* button_hilfe = nullptr;
    QPushButton* button_db = nullptr;
    QPushButton* button_extra = nullptr;

    void FormCreate();
    void tabDblClick();
    void button_endeClick();
    void button_hilfeClick();
};

}  // namespace talvo
