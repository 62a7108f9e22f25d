#include "installer/conversion.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/messages.h"
#include "services/sharedservices.h"

#include <algorithm>
#include <string>
#include <vector>

namespace talvo {

namespace {

// Writes the master file anew with `record` in place of its first record, beside it under its
// temporary name, and renames that over it: the old file is never changed in place, so a file
// linked to it elsewhere keeps its bytes and a failure leaves the old file whole. True when the
// new file is in place.
bool replaceMasterFile(platform::RecordFile& master, const MasterRecordBytes& record)
{
    master.close();
    platform::ioResult();
    // Read as bytes, so that whatever follows the first record comes along unchanged.
    platform::RecordFile in(1);
    in.assign(MasterFilePath);
    in.reset();
    const std::int64_t size = in.size();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, MasterRecordSize)));
    if (size > 0)
        in.blockRead(bytes.data(), size);
    in.close();
    if (platform::ioResult() != 0)
        return false;
    std::copy(record.begin(), record.end(), bytes.begin());
    const std::string temporary = temporaryNameFor(MasterFilePath);
    platform::RecordFile out(1);
    out.assign(temporary);
    out.createNew();
    if (platform::ioResult() != 0)
        return false;
    std::int64_t written = 0;
    out.blockWrite(bytes.data(), static_cast<std::int64_t>(bytes.size()), &written);
    bool whole = platform::ioResult() == 0 && written == static_cast<std::int64_t>(bytes.size());
    if (whole) {
        out.flush();
        whole = platform::ioResult() == 0;
    }
    out.close();
    whole = platform::ioResult() == 0 && whole;
    if (whole)
        whole = platform::renameFile(temporary, MasterFilePath) == 0;
    if (!whole)
        platform::deleteFile(temporary);
    return whole;
}

}  // namespace

void ConvertMasterData()
{
    OperationOk = false;
    platform::setFileMode(platform::FileMode::ReadWrite);

    OpenMasterFile();
    CheckIoResult(1);
    // A file shorter than one record is not reported; the record then keeps what it held before.
    ReadMasterRecord();

    bool conversionTried = false;
    bool written = false;
    const std::string version = MasterVersionText();
    const VersionVerdict verdict = judgeDataVersion(version);
    if (verdict == VersionVerdict::Current) {
        OperationOk = true;
    } else if (verdict == VersionVerdict::TooOld) {
        ShowMessageBox(cp("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen"));
    } else if (verdict == VersionVerdict::Newer) {
        ShowMessageBox(cp("Die Daten haben bereits die neuere Version ") + version
                       + cp("; sie bleiben unverändert. Dieses Setup richtet nur Version ")
                       + std::string(CurrentDataVersion) + " ein.");
    } else {
        const MasterRecordBytes old = MasterRecord;
        MasterRecord[MasterField::ConversionByte] = 0;
        SetMasterVersionText(CurrentDataVersion);
        conversionTried = true;
        written = replaceMasterFile(MasterFile, MasterRecord);
        if (!written)
            MasterRecord = old;  // the file keeps the old version, and so does the run's copy
    }
    if (MasterFile.isOpen())
        MasterFile.close();
    platform::ioResult();

    // Data stamped current only in memory must not pass for converted: the run has to stop.
    if (conversionTried) {
        if (written)
            OperationOk = true;
        else
            ShowMessageBox(cp("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden."));
    }
}

}  // namespace talvo
