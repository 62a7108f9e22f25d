#include "resources/resources.h"

#include "resources/titlestrip.h"

#include <QGuiApplication>
#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QImageReader>
#include <QResource>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

// Q_INIT_RESOURCE declares a function of the global namespace, so it must be used outside ours.
static void initCompiledPictures()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(talvo_pixels);
}

namespace talvo {

void initTalvoResources()
{
    initCompiledPictures();
    // Every window of the program carries its icon, the message boxes included.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QIcon icon(layout::loadPicture(QString::fromLatin1(picture::WindowIcon)));
        // Drawn for each size: a desktop at scale 2 or a task switcher shows no blurred copy.
        for (const int size : picture::WindowIconSizes)
            icon.addPixmap(layout::loadPicture(QStringLiteral(":/talvo/talvo-%1.png").arg(size)));
        QGuiApplication::setWindowIcon(icon);
        layout::watchWindowsForTitleStrips();
    }
}

const char* pictureDescription(const QString& resource)
{
    static const struct {
        const char* path;
        const char* description;
    } descriptions[] = {
        {picture::Portrait, "Foto der Setup-Assistentin"},
        {picture::Banner, "Schriftzug TALVO"},
        {picture::Small, "Aufgeschlagenes Kassenbuch"},
        {picture::MakerIcon, "KORVAN Software"},
        {picture::WindowIcon, "TALVO"},
        {picture::Exclamation, "Ausrufezeichen"},
        {picture::Question, "Fragezeichen"},
        {picture::Glasses, "Lesebrille"},
    };
    for (const auto& entry : descriptions)
        if (resource == QLatin1String(entry.path))
            return entry.description;
    return "";
}

bool jpegDecodingAvailable()
{
    return QImageReader::supportedImageFormats().contains(QByteArrayLiteral("jpeg"));
}

}  // namespace talvo

namespace talvo::layout {

namespace {

// The pixels of a picture as decoded at build time (picture-pixels.cpp): a header of four
// 32-bit words ("TPIX", width, height, image format), then the rows, four bytes a pixel. Null
// when the resources hold none for path or they do not add up.
QImage decodedPicture(const QString& path)
{
    if (!path.startsWith(QLatin1String(":/")))
        return {};
    const QResource resource(QLatin1String(":/talvo-pixels/") + path.mid(2));
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
        return {};
    const qint64 size = resource.size();
    std::uint32_t header[4];
    if (size < qint64(sizeof header))
        return {};
    std::memcpy(header, resource.data(), sizeof header);
    const auto format = QImage::Format(header[3]);
    if (header[0] != 0x58495054u || header[1] == 0 || header[1] > 4096 || header[2] == 0 || header[2] > 4096
        || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        || size != qint64(sizeof header) + qint64(header[1]) * header[2] * 4)
        return {};
    // The pixels stay where the program holds them; the image copies them before any change.
    return QImage(resource.data() + sizeof header, int(header[1]), int(header[2]), int(header[1]) * 4, format);
}

}  // namespace

QPixmap loadPicture(const QString& path)
{
    const QImage decoded = decodedPicture(path);
    if (!decoded.isNull())
        return QPixmap::fromImage(decoded);
    const QByteArray format = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? QByteArrayLiteral("png")
        : path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)                     ? QByteArrayLiteral("jpeg")
                                                                                        : QByteArray();
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(format.isEmpty());
    return QPixmap::fromImage(reader.read());
}

}  // namespace talvo::layout
