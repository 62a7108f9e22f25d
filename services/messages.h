// Message operations (unit rout): every message of the system goes through these, and so does
// every plain message box, so that tests can answer them in one place.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvo {

void ShowPlainMessage(std::string_view caption, std::string_view text, std::uint16_t helpNumber);
// `insert` (CP1252) replaces the marker "$$$" of the message's catalogue text.
void ShowErrorMessage(std::uint16_t number, std::uint16_t helpNumber, std::string_view insert = {});
void ShowInformation(std::uint16_t number, std::uint16_t helpNumber, bool cancelEnabled, std::string_view insert = {});
// The same with the cause behind the message (CP1252, German; after the insert, which may be empty):
// its help window shows it below the catalogue's help lines, and it goes to standard error as one
// line, for support, followed by the technical `detail` (UTF-8) when there is one.
void ShowInformation(std::uint16_t number, std::uint16_t helpNumber, bool cancelEnabled, std::string_view insert,
                     std::string_view cause, std::string_view detail = {});
// The answer to a question. AskQuestion also leaves it in QuestionAnswer (1 = yes) and DialogKey
// (27 = cancel), as the shared state of the dialogs holds it.
enum class Reply { Yes, No, Cancel };
[[nodiscard]] Reply AskQuestion(std::uint16_t number, std::uint16_t helpNumber, bool defaultYes, bool cancelEnabled,
                                std::string_view insert = {});
// The help lines of HelpNumber; the first 20 characters of `insert` replace their marker.
void ShowHelp(std::string_view insert = {});
void CheckIoResult(std::int32_t location);
[[noreturn]] void ReportIoErrorAndHalt(std::int32_t location, std::int32_t ioResult);
void ReportProgramError(std::int32_t errorCode);

// The toolkit's plain message box: one OK button, modal. Caption empty = the application name.
void ShowMessageBox(std::string_view text, std::string_view caption = {});
// The same box with a "Hilfe" button (and F1) besides OK, for a refusal whose cause the person may
// ask for: its help window shows `help` and, below it, `cause` (both CP1252); the box shows again
// when the help is closed, until OK is pressed.
void ShowMessageBox(std::string_view text, std::string_view help, std::string_view cause);

}  // namespace talvo
