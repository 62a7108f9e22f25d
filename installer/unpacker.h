// The unpacker: writes every file of the installation package (t_alvoD.000, t_alvoD.dat in the
// package folder) to its path on the current drive, starts the shared services after the first
// one (the catalogue), then copies the handbooks and the initial backup set beside the package.
#pragma once

namespace talvo {

// Result in OperationOk; a failure was reported in the plain message box (or by the service start).
void UnpackPackage();

}  // namespace talvo
