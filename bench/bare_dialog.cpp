// The floor of the start-up: a bare QDialog of the setup window's size, ending right after its
// first paint.
#include "bench/firstpaint.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    talvo::bench::FirstPaint probe;
    app.installEventFilter(&probe);
    QDialog dialog;
    dialog.setFixedSize(555, 382);
    dialog.show();
    return QApplication::exec();
}
