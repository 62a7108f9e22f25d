// What the catalogue and the dialogs need of the message operations, without including them:
// messages.cpp shows those dialogs and reads the catalogue, so it installs these hooks when the
// program starts and the lower units call through them.
#pragma once

#include <cstdint>

namespace talvo {

// A catalogue text that is not there (the "TEXTDAT-Fehler" report).
using MissingTextReport = void (*)(char kind, std::uint16_t number);
// The Help button of the information and question dialogs.
using HelpAction = void (*)();

void installMessageHooks(MissingTextReport report, HelpAction help);

// Nothing happens while no hook is installed.
void reportMissingCatalogueText(char kind, std::uint16_t number);
void showHelpOfDialog();

}  // namespace talvo
