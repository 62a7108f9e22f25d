// Draws the installer's pictures and icons. Run by hand when a picture changes; its outputs are
// committed beside this file, so the build never depends on running it:
//
//   cmake --build build --target make-pictures
//   QT_QPA_PLATFORM=offscreen build/bin/make-pictures resources
//
// Every picture is drawn from shapes and text only, so the set is ours and reproducible.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cstdio>

namespace {

const QColor Navy(0, 0, 128);
const QColor Yellow(255, 255, 0);
const QColor SignalRed(214, 24, 24);
const QColor DeepRed(120, 0, 0);

QImage canvas(int w, int h, bool transparent)
{
    QImage image(w, h, transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.fill(transparent ? Qt::transparent : Qt::white);
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name, int quality = -1)
{
    const QString path = dir.filePath(name);
    if (!image.save(path, nullptr, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

// A glyph as a path, scaled to fill `box` while keeping its proportions.
QPainterPath glyphIn(const QString& text, const QRectF& box, int weight = QFont::Black)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(200);
    font.setWeight(QFont::Weight(weight));
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(path);
}

void fillRedGlyph(QPainter& p, const QPainterPath& path)
{
    const QRectF r = path.boundingRect();
    // A soft drop shadow first, then the glyph with a light-to-dark red gradient and a dark rim.
    p.save();
    p.translate(2, 2);
    p.fillPath(path, QColor(0, 0, 0, 60));
    p.restore();
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(255, 90, 80));
    g.setColorAt(0.5, SignalRed);
    g.setColorAt(1, QColor(150, 0, 0));
    p.fillPath(path, g);
    p.setPen(QPen(DeepRed, 1.5));
    p.drawPath(path);
}

// ---- Dialog symbols (transparent, 65 x 105) ----------------------------------------------

QImage exclamationMark()
{
    QImage image = canvas(65, 105, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Tapered bar and round dot, drawn as shapes so no font decides the look.
    QPainterPath bar;
    bar.moveTo(22, 14);
    bar.cubicTo(22, 6, 43, 6, 43, 14);
    bar.lineTo(37, 68);
    bar.cubicTo(36, 74, 29, 74, 28, 68);
    bar.closeSubpath();
    QPainterPath dot;
    dot.addEllipse(QPointF(32.5, 86), 8, 8);
    fillRedGlyph(p, bar.united(dot));
    return image;
}

QImage questionMark()
{
    QImage image = canvas(65, 105, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Clear of the question text (from x = 56) and of the buttons (from y = 88).
    fillRedGlyph(p, glyphIn(QStringLiteral("?"), QRectF(8, 6, 40, 76)));
    return image;
}

QImage readingGlasses()
{
    QImage image = canvas(65, 105, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF left(3, 42, 25, 21);
    const QRectF right(37, 42, 25, 21);
    // Lenses: a faint tint with a highlight, so the glasses read as glass.
    for (const QRectF& lens : {left, right}) {
        QRadialGradient tint(lens.center() - QPointF(4, 4), lens.width());
        tint.setColorAt(0, QColor(255, 255, 255, 150));
        tint.setColorAt(1, QColor(255, 200, 200, 70));
        p.setBrush(tint);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(lens, 9, 9);
    }
    QPen frame(SignalRed, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(frame);
    p.drawRoundedRect(left, 9, 9);
    p.drawRoundedRect(right, 9, 9);
    // Bridge and the two temples reaching up and back.
    QPainterPath bridge;
    bridge.moveTo(28, 49);
    bridge.quadTo(32.5, 43, 37, 49);
    p.drawPath(bridge);
    p.drawLine(QPointF(4, 46), QPointF(10, 30));
    p.drawLine(QPointF(61, 46), QPointF(55, 30));
    p.setPen(QPen(DeepRed, 1));
    p.drawRoundedRect(left.adjusted(2, 2, -2, -2), 7, 7);
    p.drawRoundedRect(right.adjusted(2, 2, -2, -2), 7, 7);
    return image;
}

// ---- Setup window portrait (169 x 225) ------------------------------------------------------

// The portrait in layers, each drawn over the one before with the painter as the last left it.
void portraitBackground(QPainter& p, const QRect& area)
{
    QLinearGradient sky(0, 0, 0, 225);
    sky.setColorAt(0, QColor(205, 225, 245));
    sky.setColorAt(1, QColor(250, 250, 255));
    p.fillRect(area, sky);
    // A few soft circles behind the figure.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(QPointF(30, 40), 26, 26);
    p.drawEllipse(QPointF(145, 70), 18, 18);
    p.drawEllipse(QPointF(150, 20), 10, 10);
}

const QColor PortraitSkin(246, 210, 180);
const QColor PortraitSkinShade(226, 182, 150);
const QColor PortraitHair(112, 62, 32);

void portraitFigure(QPainter& p)
{
    const QColor jacket(0, 0, 128);
    // Hair behind the head.
    QPainterPath backHair;
    backHair.moveTo(44, 150);
    backHair.cubicTo(30, 90, 40, 28, 85, 26);
    backHair.cubicTo(130, 28, 140, 90, 126, 150);
    backHair.closeSubpath();
    p.setBrush(PortraitHair);
    p.drawPath(backHair);

    // Shoulders in a navy jacket with a white blouse collar.
    QPainterPath body;
    body.moveTo(10, 225);
    body.cubicTo(14, 180, 40, 166, 70, 160);
    body.lineTo(100, 160);
    body.cubicTo(130, 166, 156, 180, 160, 225);
    body.closeSubpath();
    p.setBrush(jacket);
    p.drawPath(body);
    QPainterPath collar;
    collar.moveTo(68, 160);
    collar.lineTo(85, 196);
    collar.lineTo(102, 160);
    collar.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(collar);

    // Neck and face.
    p.setBrush(PortraitSkinShade);
    p.drawRoundedRect(QRectF(73, 128, 24, 40), 8, 8);
    p.setBrush(PortraitSkin);
    p.drawEllipse(QRectF(52, 52, 66, 86));
    p.drawEllipse(QRectF(47, 88, 10, 16));  // ears
    p.drawEllipse(QRectF(113, 88, 10, 16));
    p.setBrush(Yellow);
    p.drawEllipse(QPointF(52, 106), 2.5, 2.5);  // earrings
    p.drawEllipse(QPointF(118, 106), 2.5, 2.5);
}

void portraitFace(QPainter& p)
{
    // Fringe over the forehead.
    QPainterPath fringe;
    fringe.moveTo(52, 92);
    fringe.cubicTo(50, 50, 80, 40, 96, 44);
    fringe.cubicTo(116, 48, 124, 68, 118, 94);
    fringe.cubicTo(110, 74, 96, 66, 80, 72);
    fringe.cubicTo(68, 76, 58, 82, 52, 92);
    p.setBrush(PortraitHair);
    p.drawPath(fringe);

    // Eyes, brows, nose, cheeks and a smile.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(72, 96), 6.5, 4.5);
    p.drawEllipse(QPointF(98, 96), 6.5, 4.5);
    p.setBrush(QColor(60, 100, 150));
    p.drawEllipse(QPointF(72, 96), 3.4, 3.4);
    p.drawEllipse(QPointF(98, 96), 3.4, 3.4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(73.2, 94.8), 1.1, 1.1);
    p.drawEllipse(QPointF(99.2, 94.8), 1.1, 1.1);
    p.setPen(QPen(PortraitHair.darker(120), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(64, 84, 16, 8), 30 * 16, 120 * 16);
    p.drawArc(QRectF(90, 84, 16, 8), 30 * 16, 120 * 16);
    p.setPen(QPen(PortraitSkinShade.darker(110), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(80, 100, 10, 14), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 150, 150, 110));
    p.drawEllipse(QPointF(64, 112), 7, 4.5);
    p.drawEllipse(QPointF(106, 112), 7, 4.5);
    QPainterPath mouth;
    mouth.moveTo(74, 118);
    mouth.quadTo(85, 130, 96, 118);
    mouth.quadTo(85, 124, 74, 118);
    p.setBrush(QColor(196, 70, 80));
    p.drawPath(mouth);
}

void portraitHeadsetAndFrame(QPainter& p)
{
    // A headset: she is the setup assistant who talks the user through.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(50, 50, 60), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(46, 44, 78, 76), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 50, 60));
    p.drawRoundedRect(QRectF(42, 86, 9, 20), 3, 3);
    p.setPen(QPen(QColor(50, 50, 60), 2, Qt::SolidLine, Qt::RoundCap));
    QPainterPath boom;
    boom.moveTo(47, 104);
    boom.quadTo(52, 126, 72, 124);
    p.drawPath(boom);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(73, 124), 3, 3);

    // A thin frame, as a photo print would have.
    p.setPen(QPen(QColor(150, 160, 185), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, 168, 224));
}

QImage portrait()
{
    QImage image = canvas(169, 225, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    portraitBackground(p, image.rect());
    portraitFigure(p);
    portraitFace(p);
    portraitHeadsetAndFrame(p);
    return image;
}

// ---- Closing screen pictures -------------------------------------------------------------

void drawCoin(QPainter& p, QPointF centre, qreal r)
{
    QRadialGradient g(centre - QPointF(r / 3, r / 3), r * 1.4);
    g.setColorAt(0, QColor(255, 240, 150));
    g.setColorAt(1, QColor(200, 150, 20));
    p.setBrush(g);
    p.setPen(QPen(QColor(140, 100, 10), 1));
    p.drawEllipse(centre, r, r);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.drawEllipse(centre, r * 0.72, r * 0.72);
}

QImage banner()
{
    QImage image = canvas(561, 161, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient g(0, 0, 561, 161);
    g.setColorAt(0, QColor(0, 0, 100));
    g.setColorAt(0.6, QColor(10, 40, 170));
    g.setColorAt(1, QColor(0, 0, 128));
    p.fillRect(image.rect(), g);

    // Ruled lines of a cash book page across the background.
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    for (int y = 12; y < 161; y += 14)
        p.drawLine(0, y, 561, y);
    p.setPen(QPen(QColor(255, 80, 80, 60), 1));
    p.drawLine(470, 0, 470, 161);
    p.drawLine(476, 0, 476, 161);

    // The name, with a shadow, in the yellow of the closing screen.
    const QPainterPath name = glyphIn(QStringLiteral("TALVO"), QRectF(28, 18, 330, 92));
    p.save();
    p.translate(4, 4);
    p.fillPath(name, QColor(0, 0, 0, 110));
    p.restore();
    QLinearGradient gold(0, 18, 0, 110);
    gold.setColorAt(0, QColor(255, 255, 140));
    gold.setColorAt(1, QColor(245, 200, 0));
    p.fillPath(name, gold);
    p.setPen(QPen(QColor(120, 90, 0), 1.2));
    p.drawPath(name);

    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(20);
    sub.setBold(true);
    p.setFont(sub);
    p.setPen(Qt::white);
    p.drawText(QRectF(30, 116, 400, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Das Kassenbuchprogramm"));

    // A small stack of coins and a loose coin on the right.
    for (int i = 0; i < 5; ++i)
        drawCoin(p, QPointF(420, 120 - i * 9), 24);
    drawCoin(p, QPointF(515, 70), 28);
    p.setPen(QPen(QColor(140, 100, 10), 2));
    QFont euro(QStringLiteral("DejaVu Sans"));
    euro.setPixelSize(30);
    euro.setBold(true);
    p.setFont(euro);
    p.drawText(QRectF(487, 42, 56, 56), Qt::AlignCenter, QStringLiteral("€"));
    return image;
}

QImage smallPicture()
{
    QImage image = canvas(128, 73, false);
    image.fill(Navy);  // the closing screen's colour, so the picture sits on it without an edge
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // An open cash book with two ruled pages and a pen.
    QPainterPath leftPage;
    leftPage.moveTo(14, 16);
    leftPage.quadTo(38, 8, 63, 16);
    leftPage.lineTo(63, 62);
    leftPage.quadTo(38, 54, 14, 62);
    leftPage.closeSubpath();
    QPainterPath rightPage;
    rightPage.moveTo(65, 16);
    rightPage.quadTo(90, 8, 114, 16);
    rightPage.lineTo(114, 62);
    rightPage.quadTo(90, 54, 65, 62);
    rightPage.closeSubpath();
    p.setPen(QPen(QColor(200, 200, 210), 1));
    p.setBrush(QColor(250, 248, 235));
    p.drawPath(leftPage);
    p.drawPath(rightPage);
    p.setPen(QPen(QColor(120, 150, 210), 1));
    for (int y = 24; y <= 54; y += 6) {
        p.drawLine(QPointF(19, y), QPointF(59, y));
        p.drawLine(QPointF(69, y), QPointF(109, y));
    }
    p.setPen(QPen(QColor(220, 60, 60), 1));
    p.drawLine(QPointF(96, 18), QPointF(96, 58));
    p.setPen(QPen(Yellow, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(84, 52), QPointF(118, 22));
    p.setPen(QPen(QColor(60, 60, 60), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(82, 54), QPointF(85, 51));
    return image;
}

// ---- Icons (32 x 32) -----------------------------------------------------------------------

QImage makerIcon()
{
    QImage image = canvas(32, 32, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0, QColor(40, 90, 220));
    g.setColorAt(1, QColor(0, 0, 110));
    p.setBrush(g);
    p.setPen(QPen(QColor(230, 230, 255), 1.5));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    p.fillPath(glyphIn(QStringLiteral("K"), QRectF(8, 6, 16, 20)), Yellow);
    return image;
}

// Drawn on a grid of 32 and scaled: one drawing for every size a desktop asks for.
QImage windowIcon(int size = 32)
{
    QImage image = canvas(size, size, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    // A closed cash book with the product initial on its cover.
    p.setPen(QPen(QColor(0, 0, 60), 1));
    p.setBrush(QColor(250, 248, 235));
    p.drawRoundedRect(QRectF(7.5, 3.5, 21, 26), 2, 2);
    p.setBrush(Navy);
    p.drawRoundedRect(QRectF(4.5, 2.5, 21, 26), 2, 2);
    p.setPen(QPen(Yellow, 1));
    p.drawLine(QPointF(8, 5), QPointF(8, 26));
    p.fillPath(glyphIn(QStringLiteral("T"), QRectF(11, 8, 12, 15)), Yellow);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-pictures OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists()) {
        std::fprintf(stderr, "no such folder: %s\n", argv[1]);
        return 2;
    }
    bool ok = true;
    ok &= save(portrait(), out, QStringLiteral("portrait.jpg"), 92);
    ok &= save(banner(), out, QStringLiteral("banner.jpg"), 92);
    ok &= save(smallPicture(), out, QStringLiteral("small.jpg"), 95);
    ok &= save(makerIcon(), out, QStringLiteral("korvan.png"));
    ok &= save(windowIcon(), out, QStringLiteral("talvo.png"));
    for (const int size : {16, 24, 48, 64, 128, 256})
        ok &= save(windowIcon(size), out, QStringLiteral("talvo-%1.png").arg(size));
    ok &= save(exclamationMark(), out, QStringLiteral("exclamation.png"));
    ok &= save(questionMark(), out, QStringLiteral("question.png"));
    ok &= save(readingGlasses(), out, QStringLiteral("glasses.png"));
    return ok ? 0 : 1;
}
