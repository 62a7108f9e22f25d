// Writing the files of a package or backup set below ROOTDIR. The whole extraction is checked
// before the first byte is written, names are matched as the installer matches them, and nothing
// is written outside ROOTDIR: every folder below it is opened without following symbolic links.
#pragma once

#include "tools/mediumfiles.h"

#include <functional>
#include <string>
#include <vector>

namespace talvo::medium {

struct ExtractionEntry {
    std::string path;   // CP1252 program path that passed the outside-file path rule
    std::string label;  // how messages name the entry, e.g. "entry 3 (\VOVOVAV\X)"
};

// The key under which the installer finds a name: letters in upper case (CP1252 letters
// included), and the five bytes CP1252 leaves undefined all alike, since each of them becomes
// U+FFFD in a host name.
std::string foldedName(std::string_view cp1252Name);

// The names of a program path, both separators counted and empty names dropped.
std::vector<std::string> pathNames(std::string_view cp1252Path);

// Entries that the installer would see as one file, and a file that another entry needs as a
// folder, each message naming both entries. With `temporaryNames`, also an entry named like the
// temporary file through which another entry is written ("X.part" beside "X").
std::vector<std::string> entryClashes(const std::vector<ExtractionEntry>& entries, bool temporaryNames);

class Extraction {
public:
    // Checks every entry against the others and against what ROOTDIR already holds (symbolic
    // links, a file where a folder is needed and the other way round); throws one ToolError
    // naming every problem. Nothing is written.
    Extraction(fs::path rootDir, std::vector<ExtractionEntry> entries);

    // Writes entry `index` (creating ROOTDIR and the folders on the way); `fill` writes the
    // contents. A failure ends the extraction with a ToolError.
    void write(std::size_t index, const std::function<void(OutputFile&)>& fill);

    const std::vector<ExtractionEntry>& entries() const { return m_entries; }

private:
    fs::path m_root;
    std::vector<ExtractionEntry> m_entries;
};

}  // namespace talvo::medium
