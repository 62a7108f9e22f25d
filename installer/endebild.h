// Unit endebild: the closing screen shown for two seconds at the end of every run.
#pragma once

#include <QDialog>
#include <QSize>

#include <string_view>

class QLabel;
class QShowEvent;
class QTimer;

namespace talvo {

class Tendebildfrm : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize DesignedClientSize{1152, 815};
    static constexpr QSize WindowedOuterSize{808, 580};  // frame included, on work areas wider than 800 pixels

    // Created without an owner; FormCreate runs here, after the components exist.
    Tendebildfrm();

    QLabel* Label1 = nullptr;  // the closing text, sized to it
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;  // the maker's address block
    QLabel* Image1 = nullptr;  // the maker's icon
    QLabel* Image2 = nullptr;  // banner
    QLabel* Image3 = nullptr;  // small picture
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QTimer* Timer1 = nullptr;  // closes the screen 2000 ms after creation

    // The caller's texts, in CP1252: Label1 (resized to the text) and the window caption.
    void setLabel1Text(std::string_view text);
    void setCaption(std::string_view caption);

    void FormCreate();
    void Timer1Timer();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void centreInWorkArea();

    bool m_shown = false;
};

}  // namespace talvo
