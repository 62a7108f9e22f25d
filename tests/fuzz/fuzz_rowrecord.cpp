// Fuzz target: the row record of a list table's row file.
// Every 177-byte record decodes within its bounds, and what it decodes to encodes and decodes
// again to the same row.

#include "formats/rowrecord.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    talvo::RowRecordBytes bytes{};
    std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
    const talvo::RowRecord row = talvo::decodeRowRecord(bytes);
    const talvo::RowRecord again = talvo::decodeRowRecord(talvo::encodeRowRecord(row));
    if (again.fontColour.view() != row.fontColour.view() || again.backgroundColour.view() != row.backgroundColour.view()
        || again.strikeOut != row.strikeOut || again.italic != row.italic || again.key1 != row.key1
        || again.key2 != row.key2 || again.text.view() != row.text.view())
        std::abort();
    return 0;
}
