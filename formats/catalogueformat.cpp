#include "formats/catalogueformat.h"

#include "formats/littleendian.h"

#include <algorithm>

namespace talvo {

namespace {

constexpr std::size_t KindOffset = 0;
constexpr std::size_t NumberOffset = 1;
constexpr std::size_t LengthOffset = 3;
constexpr std::size_t TextOffset = 4;

std::string kindText(std::uint8_t kind)
{
    if (kind >= 0x21 && kind <= 0x7E)
        return std::string("\"") + static_cast<char>(kind) + "\"";
    return "byte " + std::to_string(kind);
}

}  // namespace

bool isCatalogueKind(char kind)
{
    return CatalogueKinds.find(kind) != std::string_view::npos;
}

std::string catalogueRecordError(const CatalogueRecord& record)
{
    if (!isCatalogueKind(record.kind))
        return "unknown kind " + kindText(static_cast<std::uint8_t>(record.kind));
    if (record.text.size() > CatalogueTextMax)
        return "text of " + std::to_string(record.text.size()) + " characters, at most "
            + std::to_string(CatalogueTextMax) + " fit";
    return {};
}

CatalogueRecordBytes encodeCatalogueRecord(const CatalogueRecord& record)
{
    CatalogueRecordBytes bytes{};
    const std::size_t length = std::min(record.text.size(), CatalogueTextMax);
    bytes[KindOffset] = static_cast<std::uint8_t>(record.kind);
    le::writeU16(bytes, NumberOffset, record.number);
    bytes[LengthOffset] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[TextOffset + i] = static_cast<std::uint8_t>(record.text[i]);
    return bytes;
}

std::string decodeCatalogueRecord(std::span<const std::uint8_t> bytes, CatalogueRecord& out)
{
    if (bytes.size() < CatalogueRecordSize)
        return "record of " + std::to_string(bytes.size()) + " bytes, " + std::to_string(CatalogueRecordSize)
            + " expected";
    const std::uint8_t kind = bytes[KindOffset];
    if (!isCatalogueKind(static_cast<char>(kind)))
        return "unknown kind " + kindText(kind);
    const std::size_t length = bytes[LengthOffset];
    if (length > CatalogueTextMax)
        return "length byte " + std::to_string(length) + " exceeds " + std::to_string(CatalogueTextMax);
    out.kind = static_cast<char>(kind);
    out.number = le::readU16(bytes, NumberOffset);
    out.text.assign(reinterpret_cast<const char*>(bytes.data() + TextOffset), length);
    return {};
}

bool catalogueRecordPaddingClean(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < CatalogueRecordSize)
        return false;
    const std::size_t length = std::min<std::size_t>(bytes[LengthOffset], CatalogueTextMax);
    const auto rest = bytes.subspan(TextOffset + length, CatalogueTextMax - length);
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
}

CatalogueParse parseCatalogue(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    CatalogueParse result;
    const std::string name(fileName);
    auto fail = [&](std::string cause) {
        result.records.clear();
        result.error = name + ": " + cause;
        return result;
    };

    if (bytes.empty())
        return fail("empty file, no texts");
    if (bytes.size() % CatalogueRecordSize != 0)
        return fail("size " + std::to_string(bytes.size()) + " bytes is not a multiple of the record size "
                    + std::to_string(CatalogueRecordSize));
    const std::size_t count = bytes.size() / CatalogueRecordSize;
    if (count > CatalogueMaxRecords)
        return fail(std::to_string(count) + " records, at most " + std::to_string(CatalogueMaxRecords)
                    + " fit the index");

    result.records.reserve(count);
    std::size_t runIndex = 0;  // position in CatalogueKinds of the current run
    for (std::size_t i = 0; i < count; ++i) {
        CatalogueRecord record;
        const auto recordBytes = bytes.subspan(i * CatalogueRecordSize, CatalogueRecordSize);
        if (std::string cause = decodeCatalogueRecord(recordBytes, record); !cause.empty())
            return fail("record " + std::to_string(i) + ": " + cause);

        const std::size_t kindIndex = CatalogueKinds.find(record.kind);
        if (i == 0) {
            if (kindIndex != 0)
                return fail("record 0: the file starts with kind " + kindText(static_cast<std::uint8_t>(record.kind))
                            + ", the first run must be \"E\"");
        } else if (kindIndex != runIndex) {
            if (kindIndex != runIndex + 1) {
                const std::string after = "record " + std::to_string(i) + ": kind \"" + std::string(1, record.kind)
                    + "\" out of order after the \"" + std::string(1, CatalogueKinds[runIndex]) + "\" run";
                if (runIndex + 1 == CatalogueKinds.size())
                    return fail(after + " (it is the last run)");
                return fail(after + " (expected \"" + std::string(1, CatalogueKinds[runIndex + 1]) + "\" next)");
            }
            runIndex = kindIndex;
        }
        result.records.push_back(std::move(record));
    }
    if (runIndex + 1 != CatalogueKinds.size())
        return fail("the file ends after the \"" + std::string(1, CatalogueKinds[runIndex]) + "\" run; the runs \""
                    + std::string(CatalogueKinds.substr(runIndex + 1)) + "\" are missing");
    return result;
}

std::vector<std::uint8_t> encodeCatalogue(std::span<const CatalogueRecord> records, std::string* error)
{
    std::vector<std::uint8_t> bytes;
    auto fail = [&](std::string cause) {
        if (error)
            *error = std::move(cause);
        return std::vector<std::uint8_t>{};
    };
    if (records.size() > CatalogueMaxRecords)
        return fail(std::to_string(records.size()) + " texts, at most " + std::to_string(CatalogueMaxRecords) + " fit");
    bytes.reserve(records.size() * CatalogueRecordSize);
    for (const CatalogueRecord& record : records) {
        if (std::string cause = catalogueRecordError(record); !cause.empty())
            return fail(std::string(1, record.kind) + " " + std::to_string(record.number) + ": " + cause);
        const CatalogueRecordBytes encoded = encodeCatalogueRecord(record);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    if (error)
        error->clear();
    return bytes;
}

std::vector<CatalogueRecord> sortCatalogueRuns(std::span<const CatalogueRecord> records)
{
    std::vector<CatalogueRecord> sorted(records.begin(), records.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const CatalogueRecord& a, const CatalogueRecord& b) {
        return CatalogueKinds.find(a.kind) < CatalogueKinds.find(b.kind);
    });
    return sorted;
}

std::vector<CatalogueNumber> missingCatalogueNumbers(std::span<const CatalogueRecord> records)
{
    std::vector<CatalogueNumber> missing;
    for (const CatalogueNumber& wanted : RequiredCatalogueNumbers) {
        const bool present = std::any_of(records.begin(), records.end(), [&](const CatalogueRecord& r) {
            return r.kind == wanted.kind && r.number == wanted.number;
        });
        if (!present)
            missing.push_back(wanted);
    }
    return missing;
}

CatalogueRecord loadCatalogueRecord(std::span<const std::uint8_t, CatalogueRecordSize> record)
{
    const std::size_t length = std::min<std::size_t>(record[LengthOffset], CatalogueTextMax);
    return {static_cast<char>(record[KindOffset]), le::readU16(record, NumberOffset),
            std::string(reinterpret_cast<const char*>(record.data() + TextOffset), length)};
}

std::string englishText(const CatalogueFault& fault)
{
    const std::string tail = fault.tailBytes == 0
        ? std::string()
        : "; the " + std::to_string(fault.tailBytes) + " bytes after the last whole record are never read";
    std::string cause;
    switch (fault.kind) {
    case CatalogueFault::Kind::None:
        return {};
    case CatalogueFault::Kind::Empty:
        cause = "empty file, no texts" + tail;
        break;
    case CatalogueFault::Kind::ShorterThanARecord:
        cause = std::to_string(fault.bytes) + " bytes, shorter than one record of "
            + std::to_string(CatalogueRecordSize) + " bytes";
        break;
    case CatalogueFault::Kind::TooManyRecords:
        cause = std::to_string(fault.records) + " records, at most " + std::to_string(CatalogueMaxRecords)
            + " fit the index" + tail;
        break;
    case CatalogueFault::Kind::WrongRuns:
        cause = "the records form " + std::to_string(fault.runs) + " kind runs (" + fault.kinds
            + "); the installer loads a catalogue of exactly seven, E F H I K T U" + tail;
        break;
    }
    return fault.file + ": " + cause;
}

std::string germanCause(const CatalogueFault& fault)
{
    switch (fault.kind) {
    case CatalogueFault::Kind::None:
        return {};
    case CatalogueFault::Kind::Empty:
        return "sie ist leer";
    case CatalogueFault::Kind::ShorterThanARecord:
        return "sie ist nur " + std::to_string(fault.bytes) + " Bytes lang, kürzer als ein Satz von "
            + std::to_string(CatalogueRecordSize) + " Bytes";
    case CatalogueFault::Kind::TooManyRecords:
        return "sie hat " + std::to_string(fault.records) + " Sätze, höchstens " + std::to_string(CatalogueMaxRecords)
            + " sind möglich";
    case CatalogueFault::Kind::WrongRuns:
        return "ihre Sätze bilden " + std::to_string(fault.runs) + (fault.runs == 1 ? " Gruppe" : " Gruppen")
            + " von Textarten (" + fault.kinds + ") statt der sieben E F H I K T U";
    }
    return {};
}

CatalogueLoad loadCatalogue(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    CatalogueLoad load;
    const std::size_t count = bytes.size() / CatalogueRecordSize;
    load.tailBytes = bytes.size() % CatalogueRecordSize;
    auto fail = [&](CatalogueFault::Kind kind) {
        load.records.clear();
        load.lengthBytes.clear();
        load.runs = {};
        load.fault.kind = kind;
        load.fault.file = std::string(fileName);
        load.fault.bytes = bytes.size();
        load.fault.records = count;
        load.fault.tailBytes = load.tailBytes;
        load.error = englishText(load.fault);
        return load;
    };
    if (bytes.empty())
        return fail(CatalogueFault::Kind::Empty);
    if (count == 0)
        return fail(CatalogueFault::Kind::ShorterThanARecord);
    if (count > CatalogueMaxRecords)
        return fail(CatalogueFault::Kind::TooManyRecords);

    load.records.reserve(count);
    load.lengthBytes.reserve(count);
    std::size_t runCount = 0;
    std::uint8_t highest = 'A';
    std::string kinds;
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = bytes.subspan(i * CatalogueRecordSize, CatalogueRecordSize);
        const std::uint8_t kind = record[KindOffset];
        if (kind > highest) {
            if (runCount < load.runs.size())
                load.runs[runCount].first = i;
            ++runCount;
            highest = kind;
            kinds += (kinds.empty() ? "" : " ")
                + ((kind > 0x20 && kind < 0x7F) ? std::string(1, static_cast<char>(kind))
                                                : "byte " + std::to_string(kind));
        }
        if (runCount >= 1 && runCount <= load.runs.size())
            ++load.runs[runCount - 1].count;
        load.records.push_back(loadCatalogueRecord(record.first<CatalogueRecordSize>()));
        load.lengthBytes.push_back(record[LengthOffset]);
    }
    if (runCount != load.runs.size()) {
        load.fault.runs = runCount;
        load.fault.kinds = kinds;
        return fail(CatalogueFault::Kind::WrongRuns);
    }
    return load;
}

std::optional<std::size_t> findCatalogueRecord(const CatalogueLoad& load, char kind, std::uint16_t number)
{
    const std::size_t group = CatalogueKinds.find(kind);
    if (!load.ok() || group == std::string_view::npos)
        return std::nullopt;
    const CatalogueRun run = load.runs[group];
    for (std::size_t i = run.first; i < run.first + run.count && i < load.records.size(); ++i) {
        if (load.records[i].number != number)
            continue;
        if (load.records[i].kind != kind)
            return std::nullopt;
        return i;
    }
    return std::nullopt;
}

std::vector<CatalogueNumber> missingCatalogueNumbers(const CatalogueLoad& load)
{
    std::vector<CatalogueNumber> missing;
    for (const CatalogueNumber& wanted : RequiredCatalogueNumbers) {
        if (!findCatalogueRecord(load, wanted.kind, wanted.number))
            missing.push_back(wanted);
    }
    return missing;
}

}  // namespace talvo
