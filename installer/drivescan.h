// The scan of drives C to Z for an existing program folder, when the setup window opens.
#pragma once

namespace talvo {

// Fills the found-drive list and the preset choice of the shared state.
void FindProgramFolderDrives();

}  // namespace talvo
