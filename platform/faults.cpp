// Fault seams for tests: the Nth read, write or rename of the process fails, comes up short or
// ends the process. Counted always, so a test can learn how many operations a run makes.
#include "platform/internal.h"
#include "platform/platform.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace talvo::platform {

using namespace detail;

namespace {

struct Seam {
    int countdown = 0;  // 0 = disarmed
    FaultAction action = FaultAction::Fail;
    int code = 0;
    bool failing = false;  // FailOnward has fired: every later operation fails too
};

struct FaultState {
    Seam seams[3];
    OperationCounts counts;
};

FaultState& state()
{
    static FaultState s;
    return s;
}

int defaultCode(FaultOp op)
{
    switch (op) {
    case FaultOp::Read:
        return IoReadFault;
    case FaultOp::Write:
        return IoWriteFailed;
    case FaultOp::Rename:
        return IoAccessDenied;
    }
    return IoAccessDenied;
}

bool parseNumber(std::string_view text, int& out)
{
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

struct ParsedFault {
    FaultOp op;
    int n;
    FaultAction action;
    int code;
};

bool parseItem(std::string_view item, ParsedFault& out)
{
    FaultAction action = FaultAction::Fail;
    if (item.starts_with("kill-")) {
        action = FaultAction::Kill;
        item.remove_prefix(5);
    } else if (item.starts_with("short-")) {
        action = FaultAction::Short;
        item.remove_prefix(6);
    }
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = item.substr(0, colon);
    std::string_view rest = item.substr(colon + 1);
    FaultOp op;
    if (name == "read")
        op = FaultOp::Read;
    else if (name == "write")
        op = FaultOp::Write;
    else if (name == "rename")
        op = FaultOp::Rename;
    else
        return false;
    if (action == FaultAction::Short && op != FaultOp::Write)
        return false;
    const std::size_t second = rest.find(':');
    int n = 0;
    int code = defaultCode(op);
    if (!parseNumber(rest.substr(0, second), n) || n <= 0)
        return false;
    if (second != std::string_view::npos) {
        if (action != FaultAction::Fail || !parseNumber(rest.substr(second + 1), code) || code == 0)
            return false;
    }
    out = {op, n, action, code};
    return true;
}

}  // namespace

namespace detail {

FaultHit countOperation(FaultOp op)
{
    FaultState& s = state();
    switch (op) {
    case FaultOp::Read:
        ++s.counts.reads;
        break;
    case FaultOp::Write:
        ++s.counts.writes;
        break;
    case FaultOp::Rename:
        ++s.counts.renames;
        break;
    }
    Seam& seam = s.seams[static_cast<int>(op)];
    if (seam.failing)
        return {true, FaultAction::Fail, seam.code};
    if (seam.countdown <= 0 || --seam.countdown != 0)
        return {};
    if (seam.action == FaultAction::FailOnward) {
        seam.failing = true;
        return {true, FaultAction::Fail, seam.code};
    }
    return {true, seam.action, seam.code};
}

[[noreturn]] void killThisProcess()
{
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
}

}  // namespace detail

void armFault(FaultOp op, int n, FaultAction action, int code)
{
    state().seams[static_cast<int>(op)] = {n > 0 ? n : 0, action, code != 0 ? code : defaultCode(op), false};
}

void disarmFaults()
{
    for (Seam& seam : state().seams)
        seam = {};
}

bool armFaultsFromText(std::string_view text, std::string* error)
{
    std::vector<ParsedFault> faults;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        ParsedFault fault{};
        if (!parseItem(item, fault)) {
            if (error)
                *error = "TALVO_FAULT: cannot read \"" + std::string(item) + "\"";
            return false;
        }
        faults.push_back(fault);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    for (const ParsedFault& f : faults)
        armFault(f.op, f.n, f.action, f.code);
    return true;
}

bool armFaultsFromEnvironment(std::string* error)
{
    const char* text = std::getenv("TALVO_FAULT");
    if (text == nullptr || *text == '\0')
        return true;
    return armFaultsFromText(text, error);
}

OperationCounts operationCounts()
{
    return state().counts;
}
void resetOperationCounts()
{
    state().counts = {};
}

void RecordFile::failNthWrite(int n, int code)
{
    armFault(FaultOp::Write, n, FaultAction::Fail, code);
}
void RecordFile::failNthRead(int n, int code)
{
    armFault(FaultOp::Read, n, FaultAction::Fail, code);
}

}  // namespace talvo::platform
