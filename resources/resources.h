// The installer's pictures and icons, compiled in as Qt resources.
#pragma once

#include <QPixmap>

class QString;

namespace talvo {

// Registers the compiled-in pictures. The resource library is static, so the linker keeps them
// only when this is called; call it once at start, after the application object exists. Makes
// the program's icon the icon of every window.
void initTalvoResources();

// True when JPEG pictures can be decoded (Qt's JPEG image plugin, which links libjpeg).
bool jpegDecodingAvailable();

// Resource paths of the pictures, with their sizes in pixels.
namespace picture {
inline constexpr char Portrait[] = ":/talvo/portrait.jpg";  // 169 x 225, setup window
inline constexpr char Banner[] = ":/talvo/banner.jpg";  // 561 x 161, closing screen
inline constexpr char Small[] = ":/talvo/small.jpg";  // 128 x 73, closing screen
inline constexpr char MakerIcon[] = ":/talvo/korvan.png";  // 32 x 32, the maker's icon
inline constexpr char WindowIcon[] = ":/talvo/talvo.png";  // 32 x 32, window icon
// The same icon in the other sizes desktops ask for (":/talvo/talvo-16.png" ...).
inline constexpr int WindowIconSizes[] = {16, 24, 48, 64, 128, 256};
inline constexpr char Exclamation[] = ":/talvo/exclamation.png";  // 65 x 105, transparent
inline constexpr char Question[] = ":/talvo/question.png";  // 65 x 105, transparent
inline constexpr char Glasses[] = ":/talvo/glasses.png";  // 65 x 105, transparent
}  // namespace picture

// A short German description of a picture of the resources, read out by a screen reader in its
// place; empty for a path that is none of them.
const char* pictureDescription(const QString& resource);

}  // namespace talvo

namespace talvo::layout {

// A picture read in the format its name ends with (".png" built in, ".jpg" through the JPEG
// plugin alone): asking every image plugin whether it reads the picture would load them all, and
// their libraries, at the start of the program. Null when it cannot be read.
QPixmap loadPicture(const QString& path);

}  // namespace talvo::layout
