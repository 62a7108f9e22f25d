// Writing the files of a package or backup set below ROOTDIR. The whole extraction is checked
// before the first byte is written, names are matched as the installer matches them, and nothing
// is written outside ROOTDIR: every folder below it is opened without following symbolic links.
#pragma once

#include "tools/mediumfiles.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvo::medium {

struct ExtractionEntry {
    std::string path;  // CP1252 program path that passed the outside-file path rule
    std::string label;  // how messages name the entry, e.g. "entry 3 (\VOVOVAV\X)"
};

// The key under which the installer finds a name: letters in upper case (CP1252 letters
// included), and the five bytes CP1252 leaves undefined all alike, since each of them becomes
// U+FFFD in a host name.
std::string foldedName(std::string_view cp1252Name);

// The names of a program path, both separators counted and empty names dropped.
std::vector<std::string> pathNames(std::string_view cp1252Path);

// Entries that the installer would see as one file, and a file that another entry needs as a
// folder, each message naming both entries; and an entry ending in TemporarySuffix, which the
// installer refuses (its files are written through such names).
std::vector<std::string> entryClashes(const std::vector<ExtractionEntry>& entries);

class Extraction {
public:
    // Checks every entry against the others and against what ROOTDIR already holds (symbolic
    // links, a file where a folder is needed and the other way round); throws one ToolError
    // naming every problem. Nothing is written.
    Extraction(fs::path rootDir, std::vector<ExtractionEntry> entries);
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    // Without commit(): removes the temporary files and the folders it created.
    ~Extraction();

    // The temporary file of entry `index` (ROOTDIR and the folders on the way are created);
    // hand it to finish() once its contents are written.
    std::unique_ptr<OutputFile> open(std::size_t index);
    // Closes an entry's file; it replaces its target at commit().
    void finish(std::unique_ptr<OutputFile> file);
    // Writes entry `index` through `fill`: open, fill, finish.
    void write(std::size_t index, const std::function<void(OutputFile&)>& fill);
    // Moves every finished file into place. Until then no file below ROOTDIR is replaced, so a
    // failure part-way (damaged input, a full disk) leaves what was there; without commit() the
    // temporary files are removed.
    void commit();

    const std::vector<ExtractionEntry>& entries() const { return m_entries; }

private:
    fs::path m_root;
    std::vector<ExtractionEntry> m_entries;
    std::vector<std::unique_ptr<OutputFile>> m_finished;
    std::vector<fs::path> m_createdFolders;  // in the order they were made
    bool m_committed = false;
};

}  // namespace talvo::medium
