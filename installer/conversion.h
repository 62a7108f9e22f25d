// The conversion of the master data: the version check and the stamp of the current data
// version (the conversion notice of unit umsetzrout runs it; tests call it without a window).
#pragma once

#include <optional>
#include <string_view>

namespace talvo {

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
    TooOld,   // older than 4.0, or unreadable: the intermediate update is missing
    Newer,    // newer than the current version: an older program must not take it over
};
VersionVerdict judgeDataVersion(std::string_view text);

// Reads the master record and stamps it with the current data version when the version allows
// it; data too old or newer is refused with its message. Outcome in OperationOk: true only for
// data that carries the current version in the file.
void ConvertMasterData();

}  // namespace talvo
