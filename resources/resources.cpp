#include "resources/resources.h"

#include <QGuiApplication>
#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QImageReader>
#include <QtGlobal>

// Q_INIT_RESOURCE declares a function of the global namespace, so it must be used outside ours.
static void initCompiledPictures()
{
    Q_INIT_RESOURCE(resources);
}

namespace talvo {

void initTalvoResources()
{
    initCompiledPictures();
    // Every window of the program carries its icon, the message boxes included.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(QIcon(layout::loadPicture(QString::fromLatin1(picture::WindowIcon))));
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

QPixmap loadPicture(const QString& path)
{
    const QByteArray format = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? QByteArrayLiteral("png")
        : path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)                     ? QByteArrayLiteral("jpeg")
                                                                                        : QByteArray();
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(format.isEmpty());
    return QPixmap::fromImage(reader.read());
}

}  // namespace talvo::layout
