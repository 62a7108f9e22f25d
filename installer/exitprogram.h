// The end of every installation run: scratch files, closing screen, process end.
#pragma once

#include <string_view>

namespace talvo {

// Deletes the row files of list tables and the scratch file ddd, shows the closing screen for
// two seconds and ends the process at once with exit code 0. Only the first 80 characters of
// the caption are used.
[[noreturn]] void ExitProgram(std::string_view caption);

}  // namespace talvo
