// The floor of the start-up: a bare QDialog of the setup window's size, ending right after its
// first paint. With --label it shows one line of text: the price of fonts and glyphs that any
// window with text pays, which the bare dialog does not.
#include "bench/firstpaint.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    talvo::bench::FirstPaint probe;
    app.installEventFilter(&probe);
    QDialog dialog;
    dialog.setFixedSize(555, 382);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        auto* label = new QLabel(QStringLiteral("Bitte geben Sie das Festplattenlaufwerk an"), &dialog);
        label->move(24, 200);
    }
    dialog.show();
    return QApplication::exec();
}
