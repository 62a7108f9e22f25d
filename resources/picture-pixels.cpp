// Decodes pictures at build time into plain pixels, which the program takes from its resources
// as they are: reading a JPEG or PNG at start costs a search of every image plugin, the JPEG
// plugin's libraries and the decoding, before the first window can show.
//
//   picture-pixels OUTDIR PICTURE...
//
// A PICTURE is a resource path, either of the toolkit's own (":/qt-project.org/...") or
// "RESOURCE=FILE" for a picture read from FILE and named RESOURCE. For each it writes
// OUTDIR/NAME (NAME: the resource path without ":/") holding the pixel header of
// resources/resources.cpp and the rows, and OUTDIR/pixels.qrc listing them under the prefix
// "/talvo-pixels". Ends with 1, writing no list, when a picture cannot be read.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QStyle>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "picture-pixels: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // The toolkit's button pictures are resources of its widgets library: keep it linked.
    if (QStyle::staticMetaObject.className() == nullptr)
        return 1;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR PICTURE...\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QByteArray qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/talvo-pixels\">\n";
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString resource = equals < 0 ? argument : argument.left(equals);
        const QString file = equals < 0 ? argument : argument.mid(equals + 1);
        if (!resource.startsWith(QLatin1String(":/"))) {
            std::fprintf(stderr, "picture-pixels: %s is no resource path\n", qPrintable(resource));
            return 1;
        }
        QImageReader reader(file);
        const QImage read = reader.read();
        if (read.isNull()) {
            std::fprintf(stderr, "picture-pixels: cannot read %s: %s\n", qPrintable(file),
                         qPrintable(reader.errorString()));
            return 1;
        }
        // The formats a pixmap of the screen keeps them in.
        const QImage image =
            read.convertToFormat(read.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        const std::uint32_t header[4] = {0x58495054u /* "TPIX" */, std::uint32_t(image.width()),
                                         std::uint32_t(image.height()), std::uint32_t(image.format())};
        QByteArray bytes(reinterpret_cast<const char*>(header), sizeof header);
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
        const QString name = resource.mid(2);
        if (!writeFile(outDir + QLatin1Char('/') + name, bytes))
            return 1;
        qrc += "    <file>" + name.toUtf8() + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    return writeFile(outDir + QLatin1String("/pixels.qrc"), qrc) ? 0 : 1;
}
