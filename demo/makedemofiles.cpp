// Writes the generated files of the demo medium, the same bytes on every run:
//   makedemofiles data DATADIR        the five data files of the initial backup set
//   makedemofiles accounts FILE       the chart of accounts, a program file of several blocks
//
// The data files follow the record sizes of the data file table; only the master record's
// signal-tones switch (off) and data version ("4.3") matter to the setup program, the rest is
// plausible demo content.

#include "formats/littleendian.h"
#include "global/global.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void putText(Bytes& record, std::size_t offset, std::string_view cp1252, std::size_t max)
{
    const std::size_t length = std::min(cp1252.size(), max);
    record[offset] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i)
        record[offset + 1 + i] = static_cast<std::uint8_t>(cp1252[i]);
}

void putI32(Bytes& record, std::size_t offset, std::int32_t value)
{
    talvo::le::writeI32(record, offset, value);
}

void append(Bytes& file, const Bytes& record)
{
    file.insert(file.end(), record.begin(), record.end());
}

bool write(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << path.string() << ": cannot write\n";
        return false;
    }
    return true;
}

std::uint16_t recordSizeOf(std::string_view name)
{
    for (const talvo::DataFileEntry& row : talvo::DataFileTable) {
        if (row.name == name)
            return row.recordSize;
    }
    return 0;
}

struct Booking {
    const char* date;
    std::int32_t cents;  // negative: expense
    const char* text;  // CP1252
};

constexpr Booking Bookings[] = {
    {"02.01.2024", 12000, "Mitgliedsbeitrag M\xFCller"},
    {"03.01.2024", 12000, "Mitgliedsbeitrag Schneider"},
    {"05.01.2024", -4590, "B\xFCromaterial"},
    {"09.01.2024", 25000, "Spende Sommerfest"},
    {"15.01.2024", -18000, "Hallenmiete Januar"},
    {"20.01.2024", 6000, "Mitgliedsbeitrag Jugend"},
    {"28.01.2024", -2350, "Porto und Versand"},
    {"01.02.2024", 12000, "Mitgliedsbeitrag Wagner"},
    {"12.02.2024", -18000, "Hallenmiete Februar"},
    {"19.02.2024", -7420, "Getr\xE4nke Jahreshauptversammlung"},
    {"26.02.2024", 3500, "Erl\xF6s Kuchenverkauf"},
    {"04.03.2024", -12900, "Vereinsversicherung"},
};

bool writeData(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);

    // STAMM.DAT: the master record.
    const auto made = talvo::makeMasterRecord(talvo::CurrentDataVersion, false);
    Bytes master(made->begin(), made->end());
    putText(master, 1, "Demo-Verein TALVO e.V.", 40);

    // KASSEDAT.DAT: a header record (booking count) and one record per booking.
    const std::uint16_t bookingSize = recordSizeOf("KASSEDAT.DAT");
    Bytes bookings;
    Bytes header(bookingSize, 0);
    putI32(header, 0, static_cast<std::int32_t>(std::size(Bookings)));
    putText(header, 4, "2024", 8);
    header[bookingSize - 1] = 0x1A;  // beyond the 14 bytes a backup keeps of the header
    append(bookings, header);
    std::int32_t number = 1;
    for (const Booking& b : Bookings) {
        Bytes record(bookingSize, 0);
        putI32(record, 0, number++);
        putText(record, 4, b.date, 10);
        putI32(record, 15, b.cents);
        putText(record, 19, b.text, 40);
        record[60] = b.cents < 0 ? 'A' : 'E';
        append(bookings, record);
    }

    // KASSEDAT.IX1: an index header and one record per month.
    const std::uint16_t indexSize = recordSizeOf("KASSEDAT.IX1");
    Bytes index;
    Bytes indexHeader(indexSize, 0);
    putI32(indexHeader, 0, 3);
    append(index, indexHeader);
    for (std::int32_t month = 1; month <= 3; ++month) {
        Bytes record(indexSize, 0);
        putI32(record, 0, month);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(Bookings)); ++i)
            putI32(record, 4 + 4 * static_cast<std::size_t>(i), i + 1);
        append(index, record);
    }

    // PP.DAT: two persons (board members).
    const std::uint16_t personSize = recordSizeOf("PP.DAT");
    Bytes persons;
    const std::pair<const char*, const char*> people[] = {
        {"Erika Mustermann", "Kassenwartin"},
        {"Max M\xFCller", "Vorsitzender"},
    };
    for (const auto& [name, role] : people) {
        Bytes record(personSize, 0);
        putText(record, 0, name, 40);
        putText(record, 41, role, 30);
        append(persons, record);
    }

    return write(folder / "STAMM.DAT", master) && write(folder / "KASSEDAT.DAT", bookings)
        && write(folder / "KASSEDAT.IX1", index) && write(folder / "PP.DAT", persons)
        && write(folder / "ERRTEXT.DAT", {});
}

// A chart of accounts in CP1252 with CR LF line ends, well over one package block of 16384 bytes.
bool writeAccounts(const fs::path& file)
{
    const char* const areas[] = {
        "Ideeller Bereich",
        "Verm\xF6gensverwaltung",
        "Zweckbetrieb",
        "Wirtschaftlicher Gesch\xE4"
        "ftsbetrieb",
    };
    const char* const kinds[] = {
        "Mitgliedsbeitr\xE4ge", "Spenden",        "Zusch\xFCsse", "Miete und Pacht", "Zinsertr\xE4ge",
        "Veranstaltungen",      "Personalkosten", "Raumkosten",   "Versicherungen",  "B\xFCrobedarf",
    };
    std::string text =
        "TALVO Kontenrahmen f\xFCr Vereine\r\n\r\nKonto  Bereich                            Bezeichnung\r\n";
    for (int area = 0; area < 4; ++area) {
        for (int kind = 0; kind < 10; ++kind) {
            for (int sub = 0; sub < 12; ++sub) {
                char line[160];
                std::snprintf(line, sizeof line, "%04d   %-34s %s %02d\r\n", 1000 * (area + 1) + 10 * kind + sub,
                              areas[area], kinds[kind], sub + 1);
                text += line;
            }
        }
    }
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    return write(file, Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc == 3 ? argv[1] : "";
    if (command == "data")
        return writeData(argv[2]) ? 0 : 1;
    if (command == "accounts")
        return writeAccounts(argv[2]) ? 0 : 1;
    std::cerr << "usage: makedemofiles data DATADIR | accounts FILE\n";
    return 2;
}
