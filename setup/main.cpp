// TALVO-Setup: the installation program of TALVO.
#include "installer/setupunit.h"
#include "resources/runtime.h"
#include "resources/titlestrip.h"
#include "resources/windowlayout.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    talvo::layout::preferX11Platform();
    talvo::layout::turnOffToolkitTitleBars();
    if (!talvo::runtime::prepareRuntime())
        return 1;
    QApplication app(argc, argv);
    talvo::runtime::addRuntimeFonts();
    return talvo::StartInstaller();
}
