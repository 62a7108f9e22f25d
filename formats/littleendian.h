// Little-endian integers in byte buffers, as every file of this system stores them (the set's
// directory and counter file, the package directory and chunk lengths, the catalogue's record
// numbers, row records, the master record). The caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvo::le {

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline std::int16_t readI16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int16_t>(readU16(bytes, at));
}

inline std::int32_t readI32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int32_t>(readU32(bytes, at));
}

inline void writeU16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

inline void writeI16(std::span<std::uint8_t> bytes, std::size_t at, std::int16_t value)
{
    writeU16(bytes, at, static_cast<std::uint16_t>(value));
}

inline void writeI32(std::span<std::uint8_t> bytes, std::size_t at, std::int32_t value)
{
    writeU32(bytes, at, static_cast<std::uint32_t>(value));
}

}  // namespace talvo::le
