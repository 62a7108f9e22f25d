// Unit frage: the question dialog Tfragefrm.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace talvo {

class F1Preview;

class Tfragefrm : public QDialog {
    Q_OBJECT
public:
    Tfragefrm();

    QLabel* Label1;
    QLabel* Image1;
    QPushButton* button_ja;
    QPushButton* button_nein;
    QPushButton* button_esc;
    QPushButton* button_Hilfe;

    void button_jaClick();
    void button_neinClick();
    void button_escClick();
    void button_HilfeClick();
    void FormActivate();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    F1Preview* m_keys;
};

extern Tfragefrm* fragefrm;

}  // namespace talvo
