// Unit info: the information dialog Tinfofrm (information, error and plain messages).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace talvo {

class F1Preview;

class Tinfofrm : public QDialog {
    Q_OBJECT
public:
    Tinfofrm();

    QLabel* Image1;
    QLabel* Label1;
    QPushButton* button_ok;
    QPushButton* button_esc;
    QPushButton* button_Hilfe;

    void button_okClick();
    void button_escClick();
    void button_HilfeClick();
    void FormActivate();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    F1Preview* m_keys;
};

// The program-wide reference to the newest information dialog (nullptr when none is open).
extern Tinfofrm* infofrm;

}  // namespace talvo
