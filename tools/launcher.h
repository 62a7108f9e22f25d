// The two scripts at a medium's root: `setup`, which starts the installer with the medium's
// runtime, and `autorun`, which the desktop offers to run when the medium is inserted.
#pragma once

#include <string_view>

namespace talvo::medium {

extern const std::string_view LauncherScript;
extern const std::string_view AutorunScript;

}  // namespace talvo::medium
