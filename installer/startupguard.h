// The single-instance guard run at start-up: the installer must not run beside the cash-book
// program or the maker's two sibling tools.
#pragma once

namespace talvo {

// False when the cash-book program or a sibling tool runs (the message was shown).
bool RunStartupGuard();
// Program-end step: releases the mutex handle the guard holds.
void FinishSetupUnit();

}  // namespace talvo
