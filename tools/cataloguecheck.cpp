#include "tools/cataloguecheck.h"

namespace talvo::medium {

namespace {

constexpr std::size_t TabColumns = 8;
constexpr std::size_t LongestHelpInsert = 20;
constexpr std::string_view InsertMarker = "$$$";
// The list of sets writes this label and ":" from column 10 and the date from column 16.
constexpr std::uint16_t SetListLabel = 9802;
constexpr std::size_t SetListLabelCapacity = 4;

// The run that holds record `index`, as a position in E F H I K T U; npos before the first run.
std::size_t runOf(const CatalogueLoad& load, std::size_t index)
{
    for (std::size_t r = 0; r < load.runs.size(); ++r) {
        if (index >= load.runs[r].first && index < load.runs[r].first + load.runs[r].count)
            return r;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t helpLineWidth(std::string_view text)
{
    std::size_t columns = 0;
    const std::size_t marker = text.find(InsertMarker);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == marker) {
            columns += LongestHelpInsert;
            i += InsertMarker.size() - 1;
        } else if (text[i] == '\t') {
            columns = (columns / TabColumns + 1) * TabColumns;
        } else {
            ++columns;
        }
    }
    return columns;
}

Bytes readCatalogueBytes(const InputFile& file)
{
    return file.readAll(CatalogueFileMax, "catalogue");
}

CatalogueLoad loadOrRefuse(const Bytes& bytes, const std::string& name)
{
    CatalogueLoad load = loadCatalogue(bytes, name);
    if (!load.ok())
        throw ToolError(load.error);
    return load;
}

std::string kindShown(char kind)
{
    const auto b = static_cast<unsigned char>(kind);
    return (b > 0x20 && b < 0x7F) ? std::string(1, kind) : "byte " + std::to_string(b);
}

std::string catalogueRecordName(const std::string& file, const CatalogueLoad& load, std::size_t index)
{
    const CatalogueRecord& record = load.records[index];
    return file + ": record " + std::to_string(index) + " (" + kindShown(record.kind) + " "
        + std::to_string(record.number) + ")";
}

void warnUnreachable(const CatalogueLoad& load, const RecordName& name)
{
    for (std::size_t i = 0; i < load.records.size(); ++i) {
        const CatalogueRecord& record = load.records[i];
        const std::size_t group = CatalogueKinds.find(record.kind);
        if (group == std::string_view::npos) {
            warn(name(i) + ": kind " + kindShown(record.kind) + " is none of E F H I K T U; no lookup finds it");
            continue;
        }
        const std::optional<std::size_t> found = findCatalogueRecord(load, record.kind, record.number);
        if (found == i)
            continue;
        if (runOf(load, i) != group)
            warn(name(i) + ": stands outside the run of its kind; no lookup finds it");
        else if (found)
            warn(name(i) + ": the number occurs twice in its run; lookups find only the first (" + name(*found) + ")");
        else
            warn(name(i) + ": an earlier record of another kind with the same number in its run hides it");
    }
}

void warnAboutTexts(const CatalogueLoad& load, const RecordName& name)
{
    for (std::size_t i = 0; i < load.records.size(); ++i) {
        const CatalogueRecord& record = load.records[i];
        if (load.lengthBytes[i] > CatalogueTextMax)
            warn(name(i) + ": length byte " + std::to_string(load.lengthBytes[i]) + "; the installer shows only "
                 + std::to_string(CatalogueTextMax) + " characters");
        if (record.kind == 'F') {
            const std::size_t end = record.text.find_last_not_of(' ');
            if (end != std::string::npos && record.text[end] == '?')
                warn(name(i) + ": the question text ends in \"?\"; the question dialog adds one");
        }
        if (record.kind == 'T' && record.number == SetListLabel && record.text.size() > SetListLabelCapacity)
            warn(name(i) + ": label of " + std::to_string(record.text.size())
                 + " characters; with its \":\" it runs into " + "the date in the list of sets (at most "
                 + std::to_string(SetListLabelCapacity) + " leave a blank)");
        if (record.kind == 'H') {
            const std::size_t width = helpLineWidth(record.text);
            if (width > HelpLineCapacity)
                warn(name(i) + ": help line of " + std::to_string(width) + " characters; the help box shows "
                     + std::to_string(HelpLineCapacity));
        }
    }
}

}  // namespace talvo::medium
