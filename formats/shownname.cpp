#include "formats/shownname.h"

#include "platform/cp1252.h"

#include <cstdint>

namespace talvo {

namespace {

void appendEscaped(std::string& out, unsigned char byte)
{
    constexpr char Hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += Hex[byte >> 4];
    out += Hex[byte & 0x0F];
}

bool undefinedCp1252(unsigned char b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// Length of the valid UTF-8 sequence at `at` (shortest form, no surrogates, at most U+10FFFF);
// 0 when there is none.
std::size_t utf8Sequence(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // C1 control characters show nothing either.
    if (code >= 0x80 && code <= 0x9F)
        return 0;
    return length;
}

}  // namespace

std::string shownName(std::string_view cp1252)
{
    std::string out;
    out.reserve(cp1252.size());
    std::size_t plain = 0;  // start of the run of bytes not yet converted
    for (std::size_t i = 0; i <= cp1252.size(); ++i) {
        const bool end = i == cp1252.size();
        const auto byte = end ? 0 : static_cast<unsigned char>(cp1252[i]);
        if (!end && byte >= 0x20 && byte != 0x7F && !undefinedCp1252(byte))
            continue;
        out += fromCp1252(cp1252.substr(plain, i - plain));
        if (!end)
            appendEscaped(out, byte);
        plain = i + 1;
    }
    return out;
}

std::string shownHostName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const std::size_t length = utf8Sequence(name, i);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
            ++i;
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace talvo
