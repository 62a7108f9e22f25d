// Fuzz target: the catalogue file reader.
// Whatever the input, parsing must not read out of bounds; a file it accepts must survive
// encoding and parsing again unchanged.

#include "formats/catalogueformat.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    talvo::CatalogueRecord record;
    if (talvo::decodeCatalogueRecord(bytes, record).empty() && talvo::catalogueRecordError(record) != "")
        std::abort();  // a decoded record must always be encodable
    (void)talvo::catalogueRecordPaddingClean(bytes);

    const talvo::CatalogueParse parsed = talvo::parseCatalogue(bytes, "fuzz/text.txt");
    if (!parsed.ok())
        return 0;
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
