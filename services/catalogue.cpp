#include "services/catalogue.h"

#include "formats/catalogueformat.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/formatting.h"
#include "services/messagehooks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace talvo {

bool CatalogueOk = false;

namespace {

constexpr std::string_view InsertMarker = "$$$";

// The catalogue file stays open to the program's end; a text is found through what the formats
// library's loader made of the file when it was opened, and read from the file when looked up.
platform::RecordFile catalogueFile{CatalogueRecordSize};
CatalogueLoad loaded;
std::set<std::pair<char, std::uint16_t>> reportedOnce;

}  // namespace

void ResetCatalogue()
{
    if (catalogueFile.isOpen())
        catalogueFile.close();
    // The catalogue is only read; a failed close of it loses nothing, and the next load starts clean.
    platform::ioResult();
    loaded = {};
    reportedOnce.clear();
    CatalogueOk = false;
}

void LoadCatalogueIndex(std::string_view folder)
{
    ResetCatalogue();
    const std::string path = firstChars(folder, 20) + "\\text.txt";
    catalogueFile.assign(path);
    // The catalogue is opened for reading and writing whatever the process-wide mode is.
    const auto previousMode = platform::fileMode();
    platform::setFileMode(platform::FileMode::ReadWrite);
    catalogueFile.reset();
    platform::setFileMode(previousMode);
    if (catalogueFile.isOpen())
        catalogueFile.seek(0);
    LastIoResult = platform::ioResult();
    CatalogueOk = LastIoResult == 0;
    if (!CatalogueOk)
        return;

    // Whole records only (the bytes of a partial last record are never read), and one more than
    // the index holds at most: the loader refuses an overfull file without the rest being read.
    const std::int64_t records = std::min<std::int64_t>(catalogueFile.size(), CatalogueMaxRecords + 1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(records, 0)) * CatalogueRecordSize);
    if (!bytes.empty())
        catalogueFile.blockRead(bytes.data(), records);
    CatalogueOk = platform::ioResult() == 0;
    if (CatalogueOk) {
        loaded = loadCatalogue(bytes, path);
        CatalogueOk = loaded.ok();
    }
    if (!CatalogueOk)
        loaded = {};
    // The load's outcome is in CatalogueOk (and LastIoResult for the open); the file stays open
    // for the lookups with nothing pending.
    platform::ioResult();
}

PString<164> ReadCatalogueRecord(char kind, std::uint16_t number)
{
    // A result left by an earlier operation is not this lookup's; the lookup's own read sets CatalogueOk.
    platform::ioResult();
    CatalogueOk = false;
    const std::optional<std::size_t> found = findCatalogueRecord(loaded, kind, number);
    if (!found)
        return {};
    // The text is read from the open file each time, as it is looked up: a record that cannot be
    // read now, or no longer carries this kind and number, is a missing text.
    std::array<std::uint8_t, CatalogueRecordSize> bytes{};
    catalogueFile.seek(static_cast<std::int64_t>(*found));
    catalogueFile.read(bytes.data());
    if (platform::ioResult() != 0)
        return {};
    const CatalogueRecord record = loadCatalogueRecord(bytes);
    CatalogueOk = record.kind == kind && record.number == number;
    return CatalogueOk ? PString<164>(record.text) : PString<164>();
}

namespace {

std::string substituteInsert(std::string text, std::string_view insert)
{
    const auto at = text.find(InsertMarker);
    if (at == std::string::npos)
        return text;
    std::string result = text.substr(0, at);
    result.append(insert);
    result.append(text.substr(at + InsertMarker.size(), 99));
    return PString<164>(PString<255>(result)).str();
}

}  // namespace

PString<164> GetCatalogueText(char kind, std::uint16_t number, std::string_view insert)
{
    const std::string cutInsert = firstChars(insert, 80);
    PString<164> text = ReadCatalogueRecord(kind, number);
    if (!CatalogueOk) {
        if (kind == 'H')
            return {};
        if (ShowCatalogueErrors)
            reportMissingCatalogueText(kind, number);
        text.clear();
    }
    return PString<164>(substituteInsert(text.str(), cutInsert));
}

PString<80> GetErrorText(std::uint16_t number, std::string_view insert)
{
    return GetCatalogueText('E', number, firstChars(insert, 50));
}

PString<164> GetQuestionText(std::uint16_t number, std::string_view insert)
{
    return GetCatalogueText('F', number, firstChars(insert, 80));
}

PString<164> GetInfoText(std::uint16_t number, std::string_view insert)
{
    return GetCatalogueText('I', number, firstChars(insert, 50));
}

PString<80> GetLabelText(std::uint16_t number, std::string_view insert)
{
    return GetCatalogueText('T', number, firstChars(insert, 50));
}

PString<80> GetHeadingText(std::uint16_t number)
{
    return GetCatalogueText('U', number, {});
}

PString<80> GetLabelTextReportOnce(std::uint16_t number)
{
    const bool firstTime = reportedOnce.insert({'T', number}).second;
    const bool previous = ShowCatalogueErrors;
    if (!firstTime)
        ShowCatalogueErrors = false;
    PString<80> text = GetLabelText(number);
    ShowCatalogueErrors = previous;
    if (CatalogueOk && firstTime)
        reportedOnce.erase({'T', number});
    return text;
}

}  // namespace talvo
