// TALVO-Setup: the installation program of TALVO.
#include "installer/setupunit.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return talvo::StartInstaller();
}
