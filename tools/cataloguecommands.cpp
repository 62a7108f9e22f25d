// catalogue build | dump | check
//
// Source form (UTF-8), one text a line: KIND NUMBER TEXT. The kind letter, blanks or tabs, the
// decimal number, then exactly one blank or tab and the text up to the end of the line (kept as
// written, further blanks included; nothing after the number is the empty text). Blank lines and
// lines whose first non-blank character is "#" are ignored.

#include "platform/cp1252.h"
#include "formats/catalogueformat.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

namespace talvo::medium {

namespace {

// The five byte values CP1252 leaves undefined: they have no source form.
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
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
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

std::vector<CatalogueRecord> readSource(const fs::path& source)
{
    const std::vector<std::string> lines = textLines(readWholeFile(source));
    const std::string name = shown(source);
    std::vector<std::string> errors;
    std::vector<CatalogueRecord> records;
    std::map<std::pair<char, std::uint16_t>, std::size_t> seen;  // (kind, number) -> line

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string where = name + ":" + std::to_string(index + 1) + ": ";
        const std::size_t firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line[firstText] == '#')
            continue;

        const char kind = line[0];
        if (!isCatalogueKind(kind) || (line.size() > 1 && !isBlank(line[1]))) {
            const std::string word = line.substr(firstText, line.find_first_of(" \t", firstText) - firstText);
            errors.push_back(where + "unknown kind \"" + word + "\" (one of E F H I K T U expected)");
            continue;
        }
        const std::size_t numberStart = std::min(line.find_first_not_of(" \t", 1), line.size());
        const std::size_t numberEnd = std::min(line.find_first_of(" \t", numberStart), line.size());
        const std::string number = line.substr(numberStart, numberEnd - numberStart);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            errors.push_back(where + "\"" + number + "\" is not a number");
            continue;
        }
        const std::size_t digits = number.find_first_not_of('0') == std::string::npos ? 0 : number.size() - number.find_first_not_of('0');
        if (digits > 5 || std::stoul(number) > 65535) {
            errors.push_back(where + "number " + number + " outside 0..65535");
            continue;
        }
        const auto value = static_cast<std::uint16_t>(std::stoul(number));
        // Exactly one blank or tab separates the number from the text; the rest is the text.
        const std::string text = numberEnd < line.size() ? line.substr(numberEnd + 1) : std::string();

        bool ok = true;
        std::string cp = toCp1252(text, &ok);
        if (!ok) {
            errors.push_back(where + "the text holds " + firstUnrepresentable(text) + ", which CP1252 cannot represent");
            continue;
        }
        if (const auto control = std::find_if(cp.begin(), cp.end(), isControl); control != cp.end()) {
            errors.push_back(where + "the text holds the control character "
                             + std::to_string(static_cast<unsigned char>(*control)));
            continue;
        }
        if (cp.size() > CatalogueTextMax) {
            errors.push_back(where + "text of " + std::to_string(cp.size()) + " characters, at most "
                             + std::to_string(CatalogueTextMax));
            continue;
        }
        const auto [it, inserted] = seen.emplace(std::make_pair(kind, value), index + 1);
        if (!inserted) {
            errors.push_back(where + std::string(1, kind) + " " + std::to_string(value) + " already given in line "
                             + std::to_string(it->second));
            continue;
        }
        records.push_back({kind, value, std::move(cp)});
    }

    for (const char kind : CatalogueKinds) {
        const bool present = std::any_of(records.begin(), records.end(), [&](const CatalogueRecord& r) { return r.kind == kind; });
        if (!present)
            errors.push_back(name + ":" + std::to_string(lines.size()) + ": no text of kind \"" + std::string(1, kind)
                             + "\" (every kind E F H I K T U needs at least one)");
    }
    if (records.size() > CatalogueMaxRecords)
        errors.push_back(name + ":" + std::to_string(lines.size()) + ": " + std::to_string(records.size())
                         + " texts, at most " + std::to_string(CatalogueMaxRecords));
    throwIfAny(errors);
    return records;
}

CatalogueParse readCatalogue(const fs::path& file)
{
    const Bytes bytes = readWholeFile(file);
    CatalogueParse parsed = parseCatalogue(bytes, shown(file));
    if (!parsed.ok())
        throw ToolError(parsed.error);
    return parsed;
}

}  // namespace

int catalogueBuild(const fs::path& source, const fs::path& outFile)
{
    const std::vector<CatalogueRecord> records = sortCatalogueRuns(readSource(source));
    std::string error;
    const Bytes bytes = encodeCatalogue(records, &error);
    if (!error.empty())
        throw ToolError(shown(source) + ": " + error);
    writeWholeFile(outFile, bytes);
    return 0;
}

int catalogueDump(const fs::path& file)
{
    const Bytes bytes = readWholeFile(file);
    const CatalogueParse parsed = parseCatalogue(bytes, shown(file));
    if (!parsed.ok())
        throw ToolError(parsed.error);

    std::set<std::pair<char, std::uint16_t>> seen;
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        const CatalogueRecord& record = parsed.records[i];
        const std::string where = shown(file) + ": record " + std::to_string(i) + " (" + std::string(1, record.kind) + " "
            + std::to_string(record.number) + "): ";
        // What cannot come back from the source form is shown, but named on stderr.
        for (const char c : record.text) {
            if (isControl(c) || undefinedCp1252(static_cast<unsigned char>(c))) {
                std::cerr << where << "byte " << static_cast<int>(static_cast<unsigned char>(c))
                          << " in the text has no source form\n";
                break;
            }
        }
        if (!catalogueRecordPaddingClean(std::span(bytes).subspan(i * CatalogueRecordSize, CatalogueRecordSize)))
            std::cerr << where << "bytes after the text are not zero and are not kept\n";
        if (!seen.emplace(record.kind, record.number).second)
            std::cerr << where << "the number occurs twice in its kind; only the first is ever found\n";

        std::string line = std::string(1, record.kind) + " " + std::to_string(record.number);
        if (!record.text.empty()) {
            std::string text = fromCp1252(record.text);
            for (char& c : text) {
                if (isControl(c))
                    c = ' ';  // a line break would split the text in two
            }
            line += " " + text;
        }
        std::cout << line << '\n';
    }
    return 0;
}

int catalogueCheck(const fs::path& file)
{
    const CatalogueParse parsed = readCatalogue(file);
    const std::vector<CatalogueNumber> missing = missingCatalogueNumbers(parsed.records);
    for (const CatalogueNumber& n : missing)
        std::cout << "missing: " << n.kind << ' ' << n.number << '\n';
    if (!missing.empty()) {
        std::cerr << shown(file) << ": " << missing.size() << " required text" << (missing.size() == 1 ? "" : "s")
                  << " missing\n";
        return 1;
    }
    std::cout << shown(file) << ": all " << RequiredCatalogueNumbers.size() << " required texts present ("
              << parsed.records.size() << " texts)\n";
    return 0;
}

}  // namespace talvo::medium
