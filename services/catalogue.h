// The message catalogue "text.txt" (unit rout): index load, lookup and insert texts.
#pragma once

#include "platform/pstring.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo {

extern bool CatalogueOk;

// Opens folder (first 20 characters) + "\text.txt" and indexes it; the file stays open.
void LoadCatalogueIndex(std::string_view folder);
PString<164> ReadCatalogueRecord(char kind, std::uint16_t number);
PString<164> GetCatalogueText(char kind, std::uint16_t number, std::string_view insert);

// Each getter takes its kind's insert text, cut to 50 characters (80 for a question).
PString<80> GetErrorText(std::uint16_t number, std::string_view insert = {});
PString<164> GetQuestionText(std::uint16_t number, std::string_view insert = {});
PString<164> GetInfoText(std::uint16_t number, std::string_view insert = {});
PString<80> GetLabelText(std::uint16_t number, std::string_view insert = {});
PString<80> GetHeadingText(std::uint16_t number);

// Closes the catalogue file and forgets the index (program end, tests).
void ResetCatalogue();

}  // namespace talvo

namespace talvo {
// A caption the dialogs look up each time they become active: a missing one is reported only
// the first time, so that the report's own dialog cannot start an endless chain of reports.
PString<80> GetLabelTextReportOnce(std::uint16_t number);
}  // namespace talvo
