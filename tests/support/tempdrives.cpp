#include "tests/support/tempdrives.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/catalogue.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace talvo::test {

TempDrives::TempDrives()
{
    char pattern[] = "/tmp/talvo-drives-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_folder = made;
    fs::create_directories(m_folder / "map");
    addDrive('C');
    std::string error;
    if (!platform::loadDriveMap(m_folder / "map", &error))
        throw std::runtime_error(error);
    platform::setCurrentDir("C:\\");
    platform::setFileMode(platform::FileMode::ReadWrite);
    platform::ioResult();
    ResetCatalogue();
    ResetSharedState();
}

TempDrives::~TempDrives()
{
    ResetCatalogue();
    ResetSharedState();
    platform::setDiskFreeOverride({});
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

fs::path TempDrives::addDrive(char letter)
{
    const fs::path disk = root(letter);
    fs::create_directories(disk);
    fs::create_directory_symlink(disk, m_folder / "map" / std::string(1, letter));
    return disk;
}

fs::path TempDrives::root(char letter) const
{
    return m_folder / (std::string("disk-") + letter);
}

void TempDrives::setFreeBytes(char letter, std::int64_t bytes)
{
    std::ofstream(m_folder / "map" / (std::string(1, letter) + ".free")) << bytes << '\n';
}

std::vector<std::uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string movedListLine(char mark, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : bytes)
        digest = (digest ^ byte) * 0x100000001b3ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return std::string(1, mark) + name + "\t" + std::to_string(bytes.size()) + "\t" + hex + "\r\n";
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempDrives::writeFile(char letter, const std::string& relative, const std::vector<std::uint8_t>& bytes)
{
    writeBytes(root(letter) / relative, bytes);
}

std::vector<std::uint8_t> TempDrives::readFile(char letter, const std::string& relative) const
{
    return readBytes(root(letter) / relative);
}

void TempDrives::writeCatalogue(char letter, const std::vector<CatalogueRecord>& records)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& record : records) {
        const CatalogueRecordBytes one = encodeCatalogueRecord(record);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    writeFile(letter, "VOVOVAV/TDB/text.txt", bytes);
}

std::vector<CatalogueRecord> standardCatalogue()
{
    auto t = [](char kind, std::uint16_t number, const char* utf8) {
        return CatalogueRecord{kind, number, toCp1252(utf8)};
    };
    return {
        t('E', 9602, "Programmfehler"),
        t('E', 9603, "Ein-/Ausgabefehler an Stelle"),
        t('E', 9406, "Bitte einen Laufwerksbuchstaben angeben"),
        t('F', 9910, "Sicherung auf einem anderen Laufwerk suchen"),
        t('H', 9420, "Hilfe 942 Zeile 0"),
        t('H', 9423, "Hilfe 942 Zeile 3"),
        t('H', 9650, "Allgemeine Hilfe"),
        t('I', 32, "Die Installation ist abgeschlossen."),
        t('I', 9601, "Weniger als $$$ MB frei."),
        t('I', 9403, "Laufwerk $$$ ist nicht bereit."),
        t('K', 1, "unbenutzt"),
        t('T', 9602, "Fehler"),
        t('T', 9603, "Abbrechen"),
        t('T', 9604, "Schließen"),
        t('T', 9605, "Frage"),
        t('T', 9606, "Ja"),
        t('T', 9607, "Nein"),
        t('T', 9608, "Hilfe"),
        t('T', 9609, "Information"),
        t('T', 9610, "Auf Wiedersehen"),
        t('T', 9907, "Bitte Laufwerksbuchstaben eingeben:"),
        t('T', 9929, "Schwerer Fehler"),
        t('U', 2300, "Ersteinrichtung"),
    };
}

}  // namespace talvo::test
