// The message catalogue file "text.txt": fixed 94-byte records, one numbered text each.
//
// Record layout: kind letter (1 byte), number (u16 little-endian), length byte (0..90), then
// 90 bytes of CP1252 characters of which the first `length` count. The file holds exactly seven
// runs of records, one per kind, in the order E F H I K T U, none empty.
//
// Standard library only: the installer, the media tool and the fuzz target share this code;
// loadCatalogue and findCatalogueRecord are how each of them reads a catalogue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

inline constexpr std::string_view CatalogueFileName = "text.txt";
inline constexpr std::size_t CatalogueRecordSize = 94;
inline constexpr std::size_t CatalogueTextMax = 90;
// The loader's index holds this many entries; a larger file cannot be looked up in full.
inline constexpr std::size_t CatalogueMaxRecords = 5000;
// The kinds in the order their runs must follow each other.
inline constexpr std::string_view CatalogueKinds = "EFHIKTU";

struct CatalogueRecord {
    char kind = 'E';
    std::uint16_t number = 0;
    std::string text;  // CP1252, at most CatalogueTextMax characters
};

using CatalogueRecordBytes = std::array<std::uint8_t, CatalogueRecordSize>;

// True for the seven kind letters.
bool isCatalogueKind(char kind);

// Why a record cannot be encoded (unknown kind, text too long); empty when it can.
std::string catalogueRecordError(const CatalogueRecord& record);

// The 94 bytes of a record: bytes after the text are zero. The text is cut to 90 characters
// and an unknown kind is stored as given; check catalogueRecordError first.
CatalogueRecordBytes encodeCatalogueRecord(const CatalogueRecord& record);

// Decodes one record from the first 94 bytes of `bytes`. Returns an empty string on success,
// otherwise the cause (too few bytes, unknown kind, length byte over 90); `out` is then unchanged.
[[nodiscard]] std::string decodeCatalogueRecord(std::span<const std::uint8_t> bytes, CatalogueRecord& out);

// True when a record's bytes after its text are all zero (as this program writes them).
bool catalogueRecordPaddingClean(std::span<const std::uint8_t> bytes);

struct CatalogueParse {
    std::vector<CatalogueRecord> records;  // in file order; empty on error
    std::string error;  // "FILE: cause", empty on success
    bool ok() const { return error.empty(); }
};

// Reads and validates a whole catalogue file: size a multiple of 94, at most 5000 records,
// every record decodable, exactly the seven runs E F H I K T U in that order.
[[nodiscard]] CatalogueParse parseCatalogue(std::span<const std::uint8_t> bytes,
                                            std::string_view fileName = CatalogueFileName);

// Writes records as a catalogue file, in the given order. Fails (empty result, `error` set) when a
// record cannot be encoded or there are more than CatalogueMaxRecords; the run order is the
// caller's business (see sortCatalogueRuns).
[[nodiscard]] std::vector<std::uint8_t> encodeCatalogue(std::span<const CatalogueRecord> records,
                                                        std::string* error = nullptr);

// Orders records into the seven kind runs, keeping the given order within each run.
std::vector<CatalogueRecord> sortCatalogueRuns(std::span<const CatalogueRecord> records);

struct CatalogueNumber {
    char kind;
    std::uint16_t number;
    friend bool operator==(const CatalogueNumber&, const CatalogueNumber&) = default;
};

// Every text the setup program looks up. Help topics 942, 962 and 965 count by their first line
// (topic × 10); their further lines 1..9 are optional, since a missing help line only shows empty.
// The K run has no number of its own here: a catalogue without any K text does not load at all.
inline constexpr auto RequiredCatalogueNumbers = std::to_array<CatalogueNumber>({
    {'E', 9602}, {'E', 9603}, {'E', 9406}, {'F', 9910}, {'H', 9420}, {'H', 9620}, {'H', 9650}, {'I', 32},
    {'I', 9403}, {'I', 9407}, {'I', 9408}, {'I', 9409}, {'I', 9415}, {'I', 9601}, {'I', 9910}, {'T', 9510},
    {'T', 9601}, {'T', 9602}, {'T', 9603}, {'T', 9604}, {'T', 9605}, {'T', 9606}, {'T', 9607}, {'T', 9608},
    {'T', 9609}, {'T', 9610}, {'T', 9802}, {'T', 9901}, {'T', 9904}, {'T', 9907}, {'T', 9929}, {'U', 2300},
});

// The required numbers that `records` lacks, in the order of RequiredCatalogueNumbers.
std::vector<CatalogueNumber> missingCatalogueNumbers(std::span<const CatalogueRecord> records);

// ---- Loading the catalogue: the one loader of the installer, the media tool and the fuzz target
//
// The loader reads whole records only: bytes after the last whole record are never read. It
// forms runs by the kind byte: a record whose kind is greater than every kind before it (counting
// from "A") begins the next run, any other record joins the current run, and records before the
// first run belong to none. The catalogue loads when it holds 1..5000 whole records in exactly
// seven runs. A lookup of kind K searches the run at K's place in E F H I K T U, stops at the
// first record with the number, and finds the text only when that record carries kind K; the
// text is its first `length` characters, at most 90.

struct CatalogueRun {
    std::size_t first = 0;  // index of the run's first record
    std::size_t count = 0;
};

// Why a catalogue does not load, as the loader found it; rendered in English for the media tool
// and in German for the person.
struct CatalogueFault {
    enum class Kind { None, Empty, ShorterThanARecord, TooManyRecords, WrongRuns };
    Kind kind = Kind::None;
    std::string file;
    std::size_t bytes = 0;  // size of the file
    std::size_t records = 0;  // whole records
    std::size_t runs = 0;  // kind runs found (WrongRuns)
    std::string kinds;  // the kinds that begin them, e.g. "E F H"
    std::size_t tailBytes = 0;  // bytes after the last whole record
};
// "FILE: cause" in English.
std::string englishText(const CatalogueFault& fault);
// The cause in German (UTF-8), without the file: "sie ist leer".
std::string germanCause(const CatalogueFault& fault);

struct CatalogueLoad {
    std::vector<CatalogueRecord> records;  // every whole record in file order, text as loaded
    std::vector<std::uint8_t> lengthBytes;  // the stored length byte of each record
    std::array<CatalogueRun, 7> runs{};  // the seven runs of a catalogue that loads
    std::size_t tailBytes = 0;  // bytes after the last whole record
    CatalogueFault fault;  // kind None when it loads
    std::string error;  // englishText(fault) when the catalogue does not load
    bool ok() const { return error.empty(); }
};

// One whole record as the loader takes it: any kind byte, the text cut to 90 characters.
CatalogueRecord loadCatalogueRecord(std::span<const std::uint8_t, CatalogueRecordSize> record);

[[nodiscard]] CatalogueLoad loadCatalogue(std::span<const std::uint8_t> bytes,
                                          std::string_view fileName = CatalogueFileName);

// Index of the record that a lookup of (kind, number) finds; nullopt when it finds none.
std::optional<std::size_t> findCatalogueRecord(const CatalogueLoad& load, char kind, std::uint16_t number);

// The required numbers that a lookup in `load` does not find, in the order of RequiredCatalogueNumbers.
std::vector<CatalogueNumber> missingCatalogueNumbers(const CatalogueLoad& load);

}  // namespace talvo
