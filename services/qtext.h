// The widget boundary: the program's CP1252 texts to and from Qt strings.
#pragma once

#include "platform/cp1252.h"

#include <QString>
#include <string>
#include <string_view>

namespace talvo {

inline QString toQt(std::string_view cp1252)
{
    return QString::fromStdString(fromCp1252(cp1252));
}
inline std::string fromQt(const QString& s)
{
    return toCp1252(s.toStdString());
}

}  // namespace talvo
