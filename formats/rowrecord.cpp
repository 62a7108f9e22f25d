#include "formats/rowrecord.h"

#include "formats/littleendian.h"

#include <algorithm>

namespace talvo {

namespace {

constexpr std::size_t RowTextMax = 164;

// Field offsets of a row record.
constexpr std::size_t FontColourAt = 0;
constexpr std::size_t BackgroundColourAt = 2;
constexpr std::size_t StrikeOutAt = 4;
constexpr std::size_t ItalicAt = 5;
constexpr std::size_t Key1At = 6;
constexpr std::size_t Key2At = 10;
constexpr std::size_t TextAt = 12;

template <std::size_t N> void putText(RowRecordBytes& bytes, std::size_t at, const PString<N>& text)
{
    bytes[at] = static_cast<std::uint8_t>(text.length());
    std::copy_n(text.view().data(), text.length(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

template <std::size_t N> PString<N> getText(std::span<const std::uint8_t, RowRecordSize> bytes, std::size_t at)
{
    const std::size_t length = std::min<std::size_t>(bytes[at], N);
    return PString<N>(std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 1), length));
}

}  // namespace

RowRecordBytes encodeRowRecord(const RowRecord& row)
{
    RowRecordBytes bytes{};
    putText(bytes, FontColourAt, row.fontColour);
    putText(bytes, BackgroundColourAt, row.backgroundColour);
    bytes[StrikeOutAt] = row.strikeOut;
    bytes[ItalicAt] = row.italic;
    le::writeI32(bytes, Key1At, row.key1);
    le::writeI16(bytes, Key2At, row.key2);
    putText(bytes, TextAt, row.text);
    return bytes;
}

RowRecord decodeRowRecord(std::span<const std::uint8_t, RowRecordSize> bytes)
{
    RowRecord row;
    row.fontColour = getText<1>(bytes, FontColourAt);
    row.backgroundColour = getText<1>(bytes, BackgroundColourAt);
    row.strikeOut = bytes[StrikeOutAt];
    row.italic = bytes[ItalicAt];
    row.key1 = le::readI32(bytes, Key1At);
    row.key2 = le::readI16(bytes, Key2At);
    row.text = getText<RowTextMax>(bytes, TextAt);
    return row;
}

}  // namespace talvo
