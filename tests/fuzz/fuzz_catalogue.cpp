// Fuzz target: the catalogue file readers.
// Whatever the input, neither the loader (the very code the installer and the media tool read a
// catalogue with) nor the strict parser may read out of bounds; a file the parser accepts must
// survive encoding and parsing again unchanged, and the loader must load it and find each record
// (or the earlier one with its number).

#include "formats/catalogueformat.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    talvo::CatalogueRecord record;
    if (talvo::decodeCatalogueRecord(bytes, record).empty() && talvo::catalogueRecordError(record) != "")
        std::abort();  // a decoded record must always be encodable
    (void)talvo::catalogueRecordPaddingClean(bytes);

    const talvo::CatalogueLoad load = talvo::loadCatalogue(bytes, "fuzz/text.txt");
    if (load.ok()) {
        if (load.records.size() != size / talvo::CatalogueRecordSize
            || load.tailBytes != size % talvo::CatalogueRecordSize)
            std::abort();
        for (std::size_t i = 0; i < load.records.size(); ++i) {
            const auto& r = load.records[i];
            const std::optional<std::size_t> found = talvo::findCatalogueRecord(load, r.kind, r.number);
            if (found
                && (*found >= load.records.size() || load.records[*found].kind != r.kind
                    || load.records[*found].number != r.number))
                std::abort();
        }
        (void)talvo::missingCatalogueNumbers(load);
    }

    const talvo::CatalogueParse parsed = talvo::parseCatalogue(bytes, "fuzz/text.txt");
    if (!parsed.ok())
        return 0;
    if (!load.ok())
        std::abort();  // every file the strict reader accepts, the installer loads
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        const std::optional<std::size_t> found =
            talvo::findCatalogueRecord(load, parsed.records[i].kind, parsed.records[i].number);
        if (!found || *found > i)
            std::abort();  // each text, or an earlier one with its number, is found
    }
    std::string error;
    const std::vector<std::uint8_t> again = talvo::encodeCatalogue(parsed.records, &error);
    if (!error.empty() || again.size() != size)
        std::abort();
    const talvo::CatalogueParse reparsed = talvo::parseCatalogue(again);
    if (!reparsed.ok() || reparsed.records.size() != parsed.records.size())
        std::abort();
    for (std::size_t i = 0; i < parsed.records.size(); ++i) {
        const auto& a = parsed.records[i];
        const auto& b = reparsed.records[i];
        if (a.kind != b.kind || a.number != b.number || a.text != b.text)
            std::abort();
    }
    (void)talvo::missingCatalogueNumbers(parsed.records);
    return 0;
}
