// Host file helpers of the media tool: whole-file reads and writes, case-insensitive lookup,
// and the mapping of program paths ("\VOVOVAV\TDB\text.txt", CP1252) below a host folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::medium {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A refusal: the message goes to stderr as it stands and the tool ends with status 2.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws one ToolError listing every message, one a line, when there is any.
void throwIfAny(const std::vector<std::string>& errors);

// The path as the user sees it in messages (UTF-8).
std::string shown(const fs::path& path);

Bytes readWholeFile(const fs::path& path);
// Writes through a temporary file beside the target, so a failed write leaves no half file.
void writeWholeFile(const fs::path& path, const Bytes& bytes);
// The same with the contents written piece by piece by `fill`.
void writeFileWith(const fs::path& path, const std::function<void(std::ostream&)>& fill);
void makeFolder(const fs::path& folder);

// The entry of `folder` named `name` in any ASCII letter case; nullopt when there is none.
std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name);

// The host path below `root` of a program path (CP1252), "\" and "/" both separators, repeated
// separators collapsed. The caller has checked the path with the outside-file path rule.
fs::path hostPathBelow(const fs::path& root, std::string_view programPath);

// Lines of a UTF-8 text file: a leading byte-order mark and each line's trailing CR dropped.
std::vector<std::string> textLines(const Bytes& bytes);

// Program paths for messages (CP1252 to UTF-8).
std::string utf8(std::string_view cp1252);

// A set number 0..65535 given on the command line.
std::uint32_t parseSetNumber(std::string_view text);

}  // namespace talvo::medium
