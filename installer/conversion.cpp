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
// linked to it elsewhere keeps its bytes and a failure leaves the old file whole. The I/O result
// (0 when the new file is in place).
int replaceMasterFile(platform::RecordFile& master, const MasterRecordBytes& record)
{
    master.close();
    platform::ioResult();  // the file is read again below, and that read is what counts
    // Read as bytes, so that whatever follows the first record comes along unchanged.
    platform::RecordFile in(1);
    in.assign(MasterFilePath);
    in.reset();
    const std::int64_t size = in.size();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, MasterRecordSize)));
    if (size > 0)
        in.blockRead(bytes.data(), size);
    in.close();
    if (const int io = platform::ioResult(); io != 0)
        return io;
    std::copy(record.begin(), record.end(), bytes.begin());
    const std::string temporary = temporaryNameFor(MasterFilePath);
    platform::RecordFile out(1);
    out.assign(temporary);
    out.createNew();
    if (const int io = platform::ioResult(); io != 0)
        return io;
    std::int64_t written = 0;
    out.blockWrite(bytes.data(), static_cast<std::int64_t>(bytes.size()), &written);
    int io = platform::ioResult();
    if (io == 0 && written != static_cast<std::int64_t>(bytes.size()))
        io = platform::IoWriteFailed;
    if (io == 0) {
        out.flush();
        io = platform::ioResult();
    }
    out.close();
    if (const int closed = platform::ioResult(); io == 0)
        io = closed;
    if (io == 0)
        io = platform::renameFile(temporary, MasterFilePath);
    if (io != 0)
        platform::deleteFile(temporary);
    return io;
}

}  // namespace

ConversionOutcome ConvertMasterFile()
{
    using Kind = ConversionOutcome::Kind;
    platform::setFileMode(platform::FileMode::ReadWrite);
    OpenMasterFile();
    CheckIoResult(1);
    // A file shorter than one record is not reported; the record then keeps what it held before.
    ReadMasterRecord();

    ConversionOutcome outcome;
    const std::string version = MasterVersionText();
    switch (judgeDataVersion(version)) {
    case VersionVerdict::Current:
        break;
    case VersionVerdict::TooOld:
        outcome = {Kind::TooOld, 0, cp("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen")};
        break;
    case VersionVerdict::Newer:
        outcome = {Kind::Newer, 0,
                   cp("Die Daten haben bereits die neuere Version ") + version
                       + cp("; sie bleiben unverändert. Dieses Setup richtet nur Version ")
                       + std::string(CurrentDataVersion) + " ein."};
        break;
    case VersionVerdict::Convert: {
        const MasterRecordBytes old = MasterRecord;
        MasterRecord[MasterField::ConversionByte] = 0;
        SetMasterVersionText(CurrentDataVersion);
        // Data stamped current only in memory must not pass for converted: the run has to stop.
        if (const int io = replaceMasterFile(MasterFile, MasterRecord); io != 0) {
            MasterRecord = old;  // the file keeps the old version, and so does the run's copy
            outcome = {Kind::NotWritten, io,
                       cp("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden.")};
        } else {
            outcome.kind = Kind::Converted;
        }
    }
    }
    if (MasterFile.isOpen())
        MasterFile.close();
    platform::ioResult();  // opened for the record only; its outcome is decided above
    return outcome;
}

void ConvertMasterData()
{
    OperationOk = false;
    const ConversionOutcome outcome = ConvertMasterFile();
    if (!outcome.ok())
        ShowMessageBox(outcome.message);
    OperationOk = outcome.ok();
}

}  // namespace talvo
