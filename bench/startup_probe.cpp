// The setup program as it starts (the same steps as its main), ending right after the setup
// window has been painted for the first time. startup_bench times it.
#include "bench/firstpaint.h"
#include "installer/setupunit.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    talvo::bench::FirstPaint probe(QStringLiteral("Tsetupfrm"));
    app.installEventFilter(&probe);
    return talvo::StartInstaller();
}
