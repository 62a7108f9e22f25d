// catalogue build | dump | check
//
// Source form (UTF-8), one record a line. A text: KIND NUMBER TEXT, that is the kind letter,
// blanks or tabs, the decimal number, then exactly one blank or tab and the text up to the end of
// the line (kept as written, further blanks included; nothing after the number is the empty
// text). A record that has no such form (see catalogueDump) is written as "*" and its 94 bytes in
// hexadecimal; fewer bytes on the last such line are the bytes after the last whole record.
// Blank lines and lines whose first non-blank character is "#" are ignored.

#include "formats/catalogueformat.h"
#include "platform/cp1252.h"
#include "tools/cataloguecheck.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>

namespace talvo::medium {

namespace {

constexpr char RawMark = '*';
// Sorting key of the bytes after the last whole record: they stay last.
constexpr std::size_t TailKey = std::numeric_limits<std::size_t>::max();

bool undefinedCp1252(unsigned char b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Control characters other than the tab cannot stand in a one-line source text.
bool isControl(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
}

// The first character of `text` (UTF-8) that CP1252 cannot hold, quoted; empty when all can.
std::string firstUnrepresentable(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 1;
        length = std::min(length, text.size() - i);
        const std::string_view one = text.substr(i, length);
        bool ok = true;
        (void)toCp1252(one, &ok);
        if (!ok)
            return (lead < 0x80 || length == 1) ? "byte " + std::to_string(lead) : "\"" + std::string(one) + "\"";
        i += length;
    }
    return {};
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += Digits[b >> 4];
        text += Digits[b & 0x0F];
    }
    return text;
}

std::optional<Bytes> fromHex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// One record of a source: a text, or raw bytes (94 of them, or fewer for the tail).
struct SourceRecord {
    CatalogueRecord text;
    Bytes raw;
    bool isRaw = false;
    std::size_t line = 0;
    // Place in the built file: a text goes to the run of its kind, raw bytes stay behind the
    // record before them.
    std::size_t key = 0;
};

// The bytes of a raw line ("* " and hexadecimal digits); nullopt after adding the refusal.
std::optional<Bytes> parseRawLine(const std::string& line, const std::string& where, Refusals& errors)
{
    const std::size_t start = std::min(line.find_first_not_of(" \t", 1), line.size());
    const std::size_t end = line.find_last_not_of(" \t") + 1;
    std::optional<Bytes> bytes = fromHex(std::string_view(line).substr(start, end > start ? end - start : 0));
    if (!bytes || bytes->empty() || bytes->size() > CatalogueRecordSize) {
        errors.add(where + "raw record: " + std::to_string(CatalogueRecordSize * 2)
                   + " hexadecimal digits expected (fewer only for the bytes after the last whole record)");
        return std::nullopt;
    }
    return bytes;
}

// The text of a line "KIND NUMBER TEXT" (CP1252); nullopt after adding the refusal.
std::optional<CatalogueRecord> parseTextLine(const std::string& line, std::size_t firstText, const std::string& where,
                                             Refusals& errors)
{
    const char kind = line[0];
    if (!isCatalogueKind(kind) || (line.size() > 1 && !isBlank(line[1]))) {
        const std::string word = line.substr(firstText, line.find_first_of(" \t", firstText) - firstText);
        errors.add(where + "unknown kind \"" + word + "\" (one of E F H I K T U expected)");
        return std::nullopt;
    }
    const std::size_t numberStart = std::min(line.find_first_not_of(" \t", 1), line.size());
    const std::size_t numberEnd = std::min(line.find_first_of(" \t", numberStart), line.size());
    const std::string number = line.substr(numberStart, numberEnd - numberStart);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        errors.add(where + "\"" + number + "\" is not a number");
        return std::nullopt;
    }
    const std::size_t significant = number.find_first_not_of('0');
    const std::size_t digits = significant == std::string::npos ? 0 : number.size() - significant;
    if (digits > 5 || std::stoul(number) > 65535) {
        errors.add(where + "number " + number + " outside 0..65535");
        return std::nullopt;
    }
    const auto value = static_cast<std::uint16_t>(std::stoul(number));
    // Exactly one blank or tab separates the number from the text; the rest is the text.
    const std::string text = numberEnd < line.size() ? line.substr(numberEnd + 1) : std::string();

    bool ok = true;
    std::string cp = toCp1252(text, &ok);
    if (!ok) {
        errors.add(where + "the text holds " + firstUnrepresentable(text) + ", which CP1252 cannot represent");
        return std::nullopt;
    }
    if (const auto control = std::find_if(cp.begin(), cp.end(), isControl); control != cp.end()) {
        errors.add(where + "the text holds the control character "
                   + std::to_string(static_cast<unsigned char>(*control)));
        return std::nullopt;
    }
    if (cp.size() > CatalogueTextMax) {
        errors.add(where + "text of " + std::to_string(cp.size()) + " characters, at most "
                   + std::to_string(CatalogueTextMax));
        return std::nullopt;
    }
    return CatalogueRecord{kind, value, std::move(cp)};
}

// Every kind needs a text; raw records of other kinds may still make up seven runs, and the built
// file is checked as a whole.
void refuseMissingKinds(const std::vector<SourceRecord>& records, const std::string& where, Refusals& errors)
{
    if (std::any_of(records.begin(), records.end(), [](const SourceRecord& r) { return r.isRaw; }))
        return;
    for (const char kind : CatalogueKinds) {
        if (std::none_of(records.begin(), records.end(), [&](const SourceRecord& r) { return r.text.kind == kind; }))
            errors.add(where + "no text of kind \"" + std::string(1, kind)
                       + "\" (every kind E F H I K T U needs at least one)");
    }
}

std::vector<SourceRecord> readSource(const fs::path& source)
{
    const InputFile file(source);
    LineReader lines(file);
    const std::string name = file.name();
    Refusals errors;
    std::vector<SourceRecord> records;
    std::size_t recordCount = 0;
    std::map<std::pair<char, std::uint16_t>, std::size_t> seen;  // (kind, number) -> line
    std::size_t previousKey = 0;
    std::size_t tailLine = 0;
    std::string line;

    while (lines.next(line)) {
        const std::size_t lineNumber = lines.lineNumber();
        const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
        const std::size_t firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line[firstText] == '#')
            continue;
        if (tailLine != 0) {
            errors.add(where + "a record after the bytes after the last whole record (line " + std::to_string(tailLine)
                       + "), which must come last");
            continue;
        }

        SourceRecord record;
        record.line = lineNumber;
        if (line[0] == RawMark) {
            std::optional<Bytes> bytes = parseRawLine(line, where, errors);
            if (!bytes)
                continue;
            record.isRaw = true;
            record.key = previousKey;
            if (bytes->size() < CatalogueRecordSize) {
                tailLine = lineNumber;
                record.key = TailKey;
            } else {
                ++recordCount;
            }
            record.raw = std::move(*bytes);
            if (recordCount <= CatalogueMaxRecords)
                records.push_back(std::move(record));
            continue;
        }

        std::optional<CatalogueRecord> text = parseTextLine(line, firstText, where, errors);
        if (!text)
            continue;
        // A number twice within a kind is valid (lookups find the first), so it stays where it is.
        if (const auto [it, inserted] = seen.emplace(std::make_pair(text->kind, text->number), lineNumber); !inserted)
            warn(where + std::string(1, text->kind) + " " + std::to_string(text->number) + " already given in line "
                 + std::to_string(it->second) + "; kept in place, but lookups find only the first");
        record.key = CatalogueKinds.find(text->kind);
        record.text = std::move(*text);
        previousKey = record.key;
        if (++recordCount <= CatalogueMaxRecords)
            records.push_back(std::move(record));
    }

    const std::string end = name + ":" + std::to_string(lines.lineNumber()) + ": ";
    if (recordCount > CatalogueMaxRecords)
        errors.add(end + std::to_string(recordCount) + " texts, at most " + std::to_string(CatalogueMaxRecords));
    refuseMissingKinds(records, end, errors);
    errors.throwIfAny();
    return records;
}

// Why a record cannot be written as a text line so that building the line gives its bytes back;
// empty when it can. `highestKey` is the run of the last record written as a text line.
std::string noSourceForm(std::span<const std::uint8_t> raw, const CatalogueRecord& record, std::uint8_t lengthByte,
                         std::size_t highestKey)
{
    const std::size_t key = CatalogueKinds.find(record.kind);
    if (key == std::string_view::npos)
        return "kind " + kindShown(record.kind) + " is none of E F H I K T U";
    if (key < highestKey)
        return "kind " + std::string(1, record.kind) + " stands after the run of a later kind";
    if (lengthByte > CatalogueTextMax)
        return "length byte " + std::to_string(lengthByte) + " exceeds " + std::to_string(CatalogueTextMax);
    if (!catalogueRecordPaddingClean(raw))
        return "bytes after the text are not zero";
    for (const char c : record.text) {
        if (isControl(c) || undefinedCp1252(static_cast<unsigned char>(c)))
            return "byte " + std::to_string(static_cast<unsigned char>(c)) + " in the text has no source form";
    }
    return {};
}

}  // namespace

int catalogueBuild(const fs::path& source, const fs::path& outFile)
{
    std::vector<SourceRecord> records = readSource(source);
    std::stable_sort(records.begin(), records.end(),
                     [](const SourceRecord& a, const SourceRecord& b) { return a.key < b.key; });

    Bytes bytes;
    bytes.reserve(records.size() * CatalogueRecordSize);
    for (const SourceRecord& record : records) {
        if (record.isRaw) {
            bytes.insert(bytes.end(), record.raw.begin(), record.raw.end());
        } else {
            const CatalogueRecordBytes encoded = encodeCatalogueRecord(record.text);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
    }
    const std::string name = shown(source);
    const CatalogueLoad load = loadCatalogue(bytes, name + " (as built)");
    if (!load.ok())
        throw ToolError(load.error);
    const auto where = [&](std::size_t i) { return name + ":" + std::to_string(records[i].line); };
    for (const char kind : CatalogueKinds) {
        if (std::none_of(load.records.begin(), load.records.end(),
                         [&](const CatalogueRecord& r) { return r.kind == kind; }))
            warn(name + ": no text of kind \"" + std::string(1, kind) + "\"; every lookup of it finds nothing");
    }
    warnUnreachable(load, where);

    OutputFile out(outFile);
    out.write(bytes);
    out.commit();
    return 0;
}

int catalogueDump(const fs::path& file)
{
    const InputFile input(file);
    const Bytes bytes = readCatalogueBytes(input);
    const CatalogueLoad load = loadOrRefuse(bytes, input.name());
    const auto where = [&](std::size_t i) { return catalogueRecordName(input.name(), load, i); };

    std::size_t highestKey = 0;
    for (std::size_t i = 0; i < load.records.size(); ++i) {
        const CatalogueRecord& record = load.records[i];
        const auto raw = std::span(bytes).subspan(i * CatalogueRecordSize, CatalogueRecordSize);
        if (const std::string cause = noSourceForm(raw, record, load.lengthBytes[i], highestKey); !cause.empty()) {
            warn(where(i) + ": " + cause + "; written as raw bytes");
            std::cout << RawMark << ' ' << hex(raw) << '\n';
            continue;
        }
        highestKey = CatalogueKinds.find(record.kind);
        std::string line = std::string(1, record.kind) + " " + std::to_string(record.number);
        if (!record.text.empty())
            line += " " + fromCp1252(record.text);
        std::cout << line << '\n';
    }
    if (load.tailBytes != 0) {
        warn(input.name() + ": " + std::to_string(load.tailBytes)
             + " bytes after the last whole record, never read by the installer; written as raw bytes");
        std::cout << RawMark << ' ' << hex(std::span(bytes).last(load.tailBytes)) << '\n';
    }
    warnUnreachable(load, where);
    return 0;
}

int catalogueCheck(const fs::path& file)
{
    const InputFile input(file);
    const Bytes bytes = readCatalogueBytes(input);
    const CatalogueLoad load = loadOrRefuse(bytes, input.name());
    const auto where = [&](std::size_t i) { return catalogueRecordName(input.name(), load, i); };

    warnUnreachable(load, where);
    warnAboutTexts(load, where);
    if (load.tailBytes != 0)
        warn(input.name() + ": " + std::to_string(load.tailBytes)
             + " bytes after the last whole record, never read by the installer");

    const std::vector<CatalogueNumber> missing = missingCatalogueNumbers(load);
    for (const CatalogueNumber& n : missing)
        std::cout << "missing: " << n.kind << ' ' << n.number << '\n';
    if (!missing.empty()) {
        std::cerr << input.name() << ": " << missing.size() << " required text" << (missing.size() == 1 ? "" : "s")
                  << " missing\n";
        return 1;
    }
    std::cout << input.name() << ": all " << RequiredCatalogueNumbers.size() << " required texts present ("
              << load.records.size() << " texts)\n";
    return 0;
}

}  // namespace talvo::medium
