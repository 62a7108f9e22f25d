// Start of the shared services and the helpers around it (unit rout).
#pragma once

#include <functional>
#include <string_view>

namespace talvo {

void InitSharedServices(std::function<void()> exitProcedure);
void NoOperation();

void BusyCursorOn();
void BusyCursorOff();
// Copies a plain file in 4096-byte blocks; only the first 80 characters of each path are used.
bool CopyWholeFile(std::string_view source, std::string_view target);

}  // namespace talvo
