#include "resources/resources.h"

#include <QByteArray>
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
}

bool jpegDecodingAvailable()
{
    return QImageReader::supportedImageFormats().contains(QByteArrayLiteral("jpeg"));
}

}  // namespace talvo
