// master create

#include "formats/masterrecord.h"
#include "platform/cp1252.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <iostream>

namespace talvo::medium {

namespace {

bool parseTones(const std::string& text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    throw ToolError("signal tones \"" + text + "\": give on or off");
}

// What an installation run does with data of this version, so that a medium made for a test of
// the conversion or of a refusal is seen to be one.
const char* verdictLine(VersionVerdict verdict)
{
    switch (verdict) {
    case VersionVerdict::Current:
        return "the installer takes this data as it is";
    case VersionVerdict::Convert:
        return "the installer converts this data to the current version (conversion notice)";
    case VersionVerdict::TooOld:
        return "the installer refuses this data: the update to version 4.0 is missing";
    case VersionVerdict::Newer:
        return "the installer refuses this data: it is newer than the version it sets up";
    }
    return "";
}

}  // namespace

int masterCreate(const std::string& version, const std::string& tones, const fs::path& outFile)
{
    bool representable = true;
    const std::string text = toCp1252(version, &representable);
    if (!representable)
        throw ToolError("data version \"" + version + "\": a character that CP1252 cannot represent");
    const bool signalTones = parseTones(tones);
    const std::optional<MasterRecordBytes> record = makeMasterRecord(text, signalTones);
    if (!record)
        throw ToolError("data version \"" + version + "\": longer than " + std::to_string(MasterField::DataVersionMax)
                        + " characters");
    OutputFile out(outFile);
    out.write(*record);
    out.commit();
    std::cout << shown(outFile) << ": master record of data version \"" << version << "\", signal tones " << tones
              << "; " << verdictLine(judgeDataVersion(text)) << "\n";
    return 0;
}

}  // namespace talvo::medium
