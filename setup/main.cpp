// TALVO-Setup: the installation program of TALVO.
#include "installer/setupunit.h"
#include "resources/windowlayout.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    talvo::layout::preferX11Platform();
    QApplication app(argc, argv);
    return talvo::StartInstaller();
}
