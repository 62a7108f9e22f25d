#include "services/messagehooks.h"

namespace talvo {

namespace {

// Plain pointers, set before any window exists: no order of start-up can see them half made.
MissingTextReport missingTextReport = nullptr;
HelpAction helpAction = nullptr;

}  // namespace

void installMessageHooks(MissingTextReport report, HelpAction help)
{
    missingTextReport = report;
    helpAction = help;
}

void reportMissingCatalogueText(char kind, std::uint16_t number)
{
    if (missingTextReport != nullptr)
        missingTextReport(kind, number);
}

void showHelpOfDialog()
{
    if (helpAction != nullptr)
        helpAction();
}

}  // namespace talvo
