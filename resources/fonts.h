// The font families the windows are designed with, mapped onto the free fonts of the system.
#pragma once

namespace talvo {

// "Arial" and "MS Sans Serif" become Liberation Sans (else DejaVu Sans), "Lucida Console" becomes
// DejaVu Sans Mono (else Liberation Mono). Call once at start, before any window is created.
void installFontSubstitutions();

}  // namespace talvo
