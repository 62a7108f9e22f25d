#include "services/catalogue.h"

#include "formats/catalogueformat.h"
#include "formats/littleendian.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/formatting.h"
#include "services/messages.h"

#include <array>
#include <set>
#include <utility>

namespace talvo {

bool CatalogueOk = false;

namespace {

constexpr std::size_t CatalogueIndexSize = CatalogueMaxRecords;
constexpr std::string_view InsertMarker = "$$$";

struct IndexEntry {
    std::uint16_t number = 0;
    std::uint16_t position = 0;
};
struct KindGroup {
    std::uint16_t first = 0;
    std::uint16_t count = 0;
};

platform::RecordFile catalogueFile{CatalogueRecordSize};
std::array<std::uint8_t, CatalogueRecordSize> recordBuffer{};
std::array<IndexEntry, CatalogueIndexSize + 1> catalogueIndex{};  // entries 1..5000
std::array<KindGroup, 8> kindGroupTable{};                        // groups 1..7
std::set<std::pair<char, std::uint16_t>> reportedOnce;

int groupOfKind(char kind)
{
    switch (kind) {
    case 'E': return 1;
    case 'F': return 2;
    case 'H': return 3;
    case 'I': return 4;
    case 'K': return 5;
    case 'T': return 6;
    case 'U': return 7;
    default: return 0;
    }
}

std::uint16_t recordNumber() { return le::readU16(recordBuffer, 1); }

std::string recordText()
{
    // A length byte above 90 cannot be right; the record holds 90 characters at most.
    const std::size_t n = std::min<std::size_t>(recordBuffer[3], CatalogueTextMax);
    return std::string(reinterpret_cast<const char*>(recordBuffer.data() + 4), n);
}

void forgetIndex()
{
    catalogueIndex.fill({});
    kindGroupTable.fill({});
}

}  // namespace

void ResetCatalogue()
{
    if (catalogueFile.isOpen())
        catalogueFile.close();
    platform::ioResult();
    forgetIndex();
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

    // Until the last whole record: the file's size counts whole records only, so the bytes of a
    // partial last record are never read. When that record was the only one of its kind the runs
    // are incomplete and the load fails below.
    int group = 0;
    char previousKind = 'A';
    std::size_t entries = 0;
    std::uint16_t runLength = 0;
    bool overfull = false;
    while (!catalogueFile.eof()) {
        const std::int64_t position = catalogueFile.position();
        catalogueFile.read(recordBuffer.data());
        CatalogueOk = platform::ioResult() == 0;
        if (!CatalogueOk)
            break;
        const char kind = static_cast<char>(recordBuffer[0]);
        if (static_cast<unsigned char>(kind) > static_cast<unsigned char>(previousKind)) {
            ++group;
            if (group > 1 && group - 1 < static_cast<int>(kindGroupTable.size()))
                kindGroupTable[group - 1].count = runLength;
            if (group < static_cast<int>(kindGroupTable.size()))
                kindGroupTable[group].first = static_cast<std::uint16_t>(entries);
            previousKind = kind;
            runLength = 0;
        }
        if (entries == CatalogueIndexSize) {
            overfull = true;  // more texts than the index holds: refuse rather than index a part
            break;
        }
        ++entries;
        ++runLength;
        catalogueIndex[entries] = {recordNumber(), static_cast<std::uint16_t>(position)};
    }
    if (CatalogueOk) {
        if (group >= 1 && group < static_cast<int>(kindGroupTable.size()))
            kindGroupTable[group].count = runLength;
        CatalogueOk = group == 7 && !overfull;
    }
    if (!CatalogueOk)
        forgetIndex();
    platform::ioResult();
}

PString<164> ReadCatalogueRecord(char kind, std::uint16_t number)
{
    platform::ioResult();
    CatalogueOk = false;
    const int group = groupOfKind(kind);
    if (group == 0 || kindGroupTable[group].count == 0)
        return {};
    const KindGroup g = kindGroupTable[group];
    for (std::size_t e = g.first + 1u; e <= static_cast<std::size_t>(g.first) + g.count && e <= CatalogueIndexSize; ++e) {
        if (catalogueIndex[e].number != number)
            continue;
        catalogueFile.seek(catalogueIndex[e].position);
        catalogueFile.read(recordBuffer.data());
        CatalogueOk = platform::ioResult() == 0;
        if (CatalogueOk && (static_cast<char>(recordBuffer[0]) != kind || recordNumber() != number))
            CatalogueOk = false;
        break;
    }
    return CatalogueOk ? PString<164>(recordText()) : PString<164>();
}

namespace {

void reportMissingText(char kind, std::uint16_t number)
{
    ShowPlainMessage("TEXTDAT-Fehler", std::string("TEXTDAT not ok.:") + kind + IntToPaddedText(number, 4).str(), 0);
}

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
            reportMissingText(kind, number);
        text.clear();
    }
    return PString<164>(substituteInsert(text.str(), cutInsert));
}

PString<80> GetErrorText(std::uint16_t number)
{
    PString<80> text = GetCatalogueText('E', number, ErrorInsertText);
    ErrorInsertText.clear();
    return text;
}

PString<164> GetQuestionText(std::uint16_t number)
{
    PString<164> text = GetCatalogueText('F', number, QuestionInsertText);
    QuestionInsertText.clear();
    return text;
}

PString<164> GetInfoText(std::uint16_t number)
{
    PString<164> text = GetCatalogueText('I', number, InfoInsertText);
    InfoInsertText.clear();
    return text;
}

PString<80> GetLabelText(std::uint16_t number)
{
    PString<80> text = GetCatalogueText('T', number, LabelInsertText);
    LabelInsertText.clear();
    return text;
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
