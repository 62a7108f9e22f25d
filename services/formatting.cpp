#include "services/formatting.h"

namespace talvo {

PString<20> IntToPaddedText(std::int32_t value, std::uint8_t width)
{
    std::string s = std::to_string(value);
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return PString<20>(s);  // cut to 20
}

PString<162> BlankText(std::uint8_t count)
{
    return PString<162>(std::string(count, ' '));
}

}  // namespace talvo
