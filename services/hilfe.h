// Unit hilfe: the help dialog Thilfefrm.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace talvo {

class Thilfefrm : public QDialog {
    Q_OBJECT
public:
    Thilfefrm();

    QLabel* Image1;
    QPushButton* button_ende;
    QLabel* StaticText1;

    void button_endeClick();
    void FormActivate();

    // The help text as it was put together: each line followed by a carriage return.
    void setHelpText(const std::string& cp1252);
    const std::string& helpText() const { return m_text; }
    // Its own caption and button text, not the catalogue's: help shown before the catalogue is
    // loaded, or on a message that is not one of it.
    void useFixedTexts();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string m_text;
    bool m_fixedTexts = false;
};

extern Thilfefrm* hilfefrm;

}  // namespace talvo
