// The master data record: record 0 of "\VOVOVAV\KASSE\stamm.dat", 2243 bytes, of which the
// installer reads or writes only the fields below (the rest is carried unchanged), and the rule
// by which its data version is judged.
//
// Standard library only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::size_t MasterRecordSize = 2243;
namespace MasterField {
inline constexpr std::size_t SignalTones = 75;  // 1 byte, nonzero = on
inline constexpr std::size_t ConversionByte = 77;  // 1 byte, cleared by the conversion
inline constexpr std::size_t DataVersion = 79;  // length byte + characters, ends before 93
inline constexpr std::size_t DataVersionMax = 13;  // characters that fit before offset 93
inline constexpr std::size_t TerminationKind = 93;  // 2 = fatal I/O error, 4 = program error
inline constexpr std::size_t IoResult = 96;  // unsigned 16-bit little-endian
inline constexpr std::size_t ErrorLocation = 319;  // signed 32-bit little-endian
}  // namespace MasterField

using MasterRecordBytes = std::array<std::uint8_t, MasterRecordSize>;

inline constexpr std::string_view CurrentDataVersion = "4.3";

// The version field's characters (CP1252) of a master record; the length byte is cut to what
// fits before offset 93.
std::string masterVersionText(std::span<const std::uint8_t, MasterRecordSize> record);

// Stores `version` (CP1252) in the version field: its length byte and its characters; the bytes
// behind them up to offset 93 are carried unchanged, as the conversion leaves them. False, with
// the record unchanged, for a text over DataVersionMax characters.
bool putMasterVersionText(std::span<std::uint8_t, MasterRecordSize> record, std::string_view version);

// A master record made from nothing, as a new medium's master data file holds it: zeros, the
// data version and the signal-tones switch. nullopt for a version text that does not fit.
std::optional<MasterRecordBytes> makeMasterRecord(std::string_view version, bool signalTones);

// Two version texts are equal only with equal length and equal characters.
bool versionEquals(std::string_view a, std::string_view b);

// A data version as numbers: "4.10" is major 4, minor 10, and newer than "4.9".
struct DataVersion {
    unsigned major = 0;
    unsigned minor = 0;
    auto operator<=>(const DataVersion&) const = default;
};
// Digits, optionally a point and digits ("4" is 4.0), then nothing but blanks or zero bytes;
// nullopt for anything else (the text cannot be read as a version).
std::optional<DataVersion> parseDataVersion(std::string_view text);

enum class VersionVerdict {
    Current,  // exactly the current version text
    Convert,  // 4.0 up to the current version: stamped current
    TooOld,  // older than 4.0, or unreadable: the intermediate update is missing
    Newer,  // newer than the current version: an older program must not take it over
};
VersionVerdict judgeDataVersion(std::string_view text);

// True for the versions an installation run takes over (Current or Convert).
inline bool acceptedDataVersion(std::string_view text)
{
    const VersionVerdict verdict = judgeDataVersion(text);
    return verdict == VersionVerdict::Current || verdict == VersionVerdict::Convert;
}

}  // namespace talvo
