#include "formats/masterrecord.h"

#include <algorithm>

namespace talvo {

namespace {

// Data older than this needs the intermediate update before it can be stamped current.
constexpr DataVersion OldestConvertibleVersion{4, 0};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits as a number; false for none or more than fit.
bool takeNumber(std::string_view& text, unsigned& out)
{
    std::size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && isDigit(text[n])) {
        if (value > 99999)
            return false;
        value = value * 10 + static_cast<unsigned>(text[n] - '0');
        ++n;
    }
    if (n == 0)
        return false;
    text.remove_prefix(n);
    out = value;
    return true;
}

}  // namespace

std::string masterVersionText(std::span<const std::uint8_t, MasterRecordSize> record)
{
    const std::size_t length = std::min<std::size_t>(record[MasterField::DataVersion], MasterField::DataVersionMax);
    const auto* first = reinterpret_cast<const char*>(record.data() + MasterField::DataVersion + 1);
    return std::string(first, length);
}

bool putMasterVersionText(std::span<std::uint8_t, MasterRecordSize> record, std::string_view version)
{
    if (version.size() > MasterField::DataVersionMax)
        return false;
    std::uint8_t* field = record.data() + MasterField::DataVersion;
    field[0] = static_cast<std::uint8_t>(version.size());
    std::copy(version.begin(), version.end(), field + 1);
    return true;
}

std::optional<MasterRecordBytes> makeMasterRecord(std::string_view version, bool signalTones)
{
    MasterRecordBytes record{};
    if (!putMasterVersionText(record, version))
        return std::nullopt;
    record[MasterField::SignalTones] = signalTones ? 1 : 0;
    return record;
}

bool versionEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::optional<DataVersion> parseDataVersion(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.remove_suffix(1);
    DataVersion version;
    if (!takeNumber(text, version.major))
        return std::nullopt;
    if (!text.empty()) {
        if (text.front() != '.')
            return std::nullopt;
        text.remove_prefix(1);
        if (!takeNumber(text, version.minor) || !text.empty())
            return std::nullopt;
    }
    return version;
}

VersionVerdict judgeDataVersion(std::string_view text)
{
    if (versionEquals(text, CurrentDataVersion))
        return VersionVerdict::Current;
    const std::optional<DataVersion> version = parseDataVersion(text);
    const DataVersion current = *parseDataVersion(CurrentDataVersion);
    if (!version || *version < OldestConvertibleVersion)
        return VersionVerdict::TooOld;
    if (*version > current)
        return VersionVerdict::Newer;
    return VersionVerdict::Convert;
}

}  // namespace talvo
