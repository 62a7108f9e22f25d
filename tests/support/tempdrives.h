// In-process fixture: a temporary drive map with a ready drive C made current, fresh shared
// state, and helpers to put files on the drives.
#pragma once

#include "formats/catalogueformat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talvo::test {

class TempDrives {
public:
    TempDrives();
    ~TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    std::filesystem::path addDrive(char letter);
    std::filesystem::path root(char letter) const;
    void setFreeBytes(char letter, std::int64_t bytes);
    void writeFile(char letter, const std::string& relative, const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> readFile(char letter, const std::string& relative) const;

    // "\VOVOVAV\TDB\text.txt" on the drive, from records in the given order (runs as given).
    void writeCatalogue(char letter, const std::vector<CatalogueRecord>& records);

private:
    std::filesystem::path m_folder;
};

// The bytes of a host file (none when it cannot be read), and a host file made of bytes, with its
// folders.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A line of the restore's list of moved files (EINGELES.LST): the mark ('+' or '-'), the name, and
// the size and FNV-1a digest of the file the restore put there.
std::string movedListLine(char mark, const std::string& name, const std::vector<std::uint8_t>& bytes);

// A catalogue with every kind and the texts the dialogs need for their captions.
std::vector<CatalogueRecord> standardCatalogue();

}  // namespace talvo::test
