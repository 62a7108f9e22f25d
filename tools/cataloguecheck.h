// What the media tool says about a catalogue that the installer loads: records that no lookup
// finds, and texts that the dialogs would show badly.
#pragma once

#include "formats/catalogueformat.h"
#include "tools/mediumfiles.h"

#include <functional>
#include <string>

namespace talvo::medium {

// The help dialog shows each help line in a text box 601 pixels wide, in Lucida Console of 13
// pixels (DejaVu Sans Mono stands in for it), whose characters are about 7.8 pixels wide: 76
// characters fit, the 77th is cut at the right edge.
inline constexpr std::size_t HelpLineCapacity = 76;

// Columns a help line takes in the box: a tab runs to the next multiple of 8, and the insert
// marker "$$$" counts as the longest insert the dialog passes (20 characters).
std::size_t helpLineWidth(std::string_view cp1252Text);

// Whole records and the bytes after them: the largest catalogue the installer loads.
inline constexpr std::uint64_t CatalogueFileMax = CatalogueMaxRecords * CatalogueRecordSize + CatalogueRecordSize - 1;

// A catalogue file's bytes, read by blocks; a file larger than any catalogue the installer
// loads is refused without reading.
Bytes readCatalogueBytes(const InputFile& file);
// The catalogue as the installer loads it; refused (ToolError) when it would not load.
CatalogueLoad loadOrRefuse(const Bytes& bytes, const std::string& name);

// A kind byte for messages: the letter, or "byte N" when it is none.
std::string kindShown(char kind);

// "FILE: record 12 (F 9910)".
std::string catalogueRecordName(const std::string& file, const CatalogueLoad& load, std::size_t index);

using RecordName = std::function<std::string(std::size_t)>;
// Warns about every record that no lookup finds (a repeated number, a stray kind, a record in the
// run of another kind).
void warnUnreachable(const CatalogueLoad& load, const RecordName& name);
// Warns about question texts ending in "?" (the question dialog adds one), help lines wider than
// the help box and length bytes over 90.
void warnAboutTexts(const CatalogueLoad& load, const RecordName& name);

}  // namespace talvo::medium
