#include "installer/conversion.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/messages.h"

#include <algorithm>
#include <string>

namespace talvo {

namespace {

// Data older than this needs the intermediate update before it can be stamped current.
constexpr DataVersion OldestConvertibleVersion{4, 0};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

void ConvertMasterData()
{
    OperationOk = false;
    platform::setFileMode(platform::FileMode::ReadWrite);

    OpenMasterFile();
    CheckIoResult(1);
    // A file shorter than one record is not reported; the record then keeps what it held before.
    ReadMasterRecord();

    bool conversionTried = false;
    bool written = false;
    const std::string version = MasterVersionText();
    const VersionVerdict verdict = judgeDataVersion(version);
    if (verdict == VersionVerdict::Current) {
        OperationOk = true;
    } else if (verdict == VersionVerdict::TooOld) {
        ShowMessageBox(cp("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen"));
    } else if (verdict == VersionVerdict::Newer) {
        ShowMessageBox(cp("Die Daten haben bereits die neuere Version ") + version +
                       cp("; sie bleiben unverändert. Dieses Setup richtet nur Version ") + std::string(CurrentDataVersion) +
                       " ein.");
    } else {
        MasterRecord[MasterField::ConversionByte] = 0;
        SetMasterVersionText(CurrentDataVersion);
        MasterFile.seek(0);
        MasterFile.write(MasterRecord.data());
        conversionTried = true;
        written = platform::ioResult() == platform::IoOk;
    }
    MasterFile.close();
    const bool closed = platform::ioResult() == platform::IoOk;

    // Data stamped current only in memory must not pass for converted: the run has to stop.
    if (conversionTried) {
        if (written && closed)
            OperationOk = true;
        else
            ShowMessageBox(cp("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden."));
    }
}

}  // namespace talvo
