#include "installer/unpacker.h"

#include "formats/catalogueformat.h"
#include "formats/packageformat.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "platform/pstring.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/sharedservices.h"
#include "services/tones.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace talvo {

PString<255> SourceFolder;

namespace {

UnpackStatusReport statusReport;

// Step codes the unpacker's error message reports.
enum StepCode : int {
    StepOpenData = 1,
    StepOpenDirectory = 2,
    StepReadDirectory = 3,
    StepDamagedPackage = 4,  // the package does not hold what its directory says, or an unsafe path
    StepReadData = 5,
    StepCreateTarget = 6,
    StepWriteTarget = 7,
};

// `detail` says for support what is wrong (the package reader's cause); it goes to standard error.
void reportUnpackError(int step, const std::string& path, const std::string& detail = {})
{
    // The services started after the first entry leave OperationOk true; a later failure must
    // not let the run go on as if every file were in place.
    OperationOk = false;
    const std::string text = cp("Probleme bei der Installation;Fehler :") + IntToPaddedText(step, 0).str() + "/"
        + IntToPaddedText(LastIoResult, 0).str() + path + " Bitte wenden Sie sich an KORVAN";
    std::fprintf(stderr, "TALVO-Setup: Fehler :%d/%d %s%s%s\n", step, static_cast<int>(LastIoResult),
                 fromCp1252(path).c_str(), detail.empty() ? "" : ": ", detail.c_str());
    ShowMessageBox(text);
    BusyCursorOff();
}

void setStatusLine(std::string_view text)
{
    if (statusReport)
        statusReport(text);
}

// The package's data file read front to back in large pieces: a package holds thousands of
// small blocks, and a read per block header and per block was most of the unpacking.
class DataReader {
public:
    explicit DataReader(platform::RecordFile& data) : m_data(data), m_buffer(ReadPiece) { }

    // The next `count` bytes (at most ReadPiece), valid until the next call; empty when they
    // cannot be read, with LastIoResult set (100 when the file ended early).
    std::span<const std::uint8_t> take(std::size_t count)
    {
        if (m_end - m_start < count) {
            std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start),
                      m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end), m_buffer.begin());
            m_end -= m_start;
            m_start = 0;
            std::int64_t done = 0;
            m_data.blockRead(m_buffer.data() + m_end, static_cast<std::int64_t>(m_buffer.size() - m_end), &done);
            if ((LastIoResult = platform::ioResult()) != 0)
                return {};
            m_end += static_cast<std::size_t>(done);
            if (m_end < count) {
                LastIoResult = platform::IoReadPastEnd;
                return {};
            }
        }
        const std::span<const std::uint8_t> bytes(m_buffer.data() + m_start, count);
        m_start += count;
        return bytes;
    }

    static constexpr std::size_t ReadPiece = 256 * 1024;

private:
    platform::RecordFile& m_data;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start = 0;  // the unread bytes are [m_start, m_end)
    std::size_t m_end = 0;
};
static_assert(DataReader::ReadPiece >= PackageBlockMax + 2, "a whole block must fit");

// Reads and drops the blocks of one entry (an entry skipped because its file is in use).
bool skipBlocks(DataReader& data, std::uint16_t blocks)
{
    for (std::uint16_t b = 0; b < blocks; ++b) {
        const std::span<const std::uint8_t> header = data.take(2);
        if (header.empty())
            return false;
        const std::uint16_t length = packageBlockLength(header.first<2>());
        if (data.take(length).size() != length)
            return false;
    }
    return true;
}

// Copies one entry's blocks into the open target, gathering them into large writes. Returns the
// failing step code, 0 when whole.
int copyBlocks(DataReader& data, platform::RecordFile& target, std::uint16_t blocks, std::vector<std::uint8_t>& buffer)
{
    std::size_t gathered = 0;
    const auto writeGathered = [&] {
        std::int64_t written = 0;
        target.blockWrite(buffer.data(), static_cast<std::int64_t>(gathered), &written);
        const int io = platform::ioResult();
        if (io != 0 || written != static_cast<std::int64_t>(gathered)) {
            LastIoResult = io != 0 ? io : platform::IoWriteFailed;
            return false;
        }
        gathered = 0;
        return true;
    };
    for (std::uint16_t b = 0; b < blocks; ++b) {
        const std::span<const std::uint8_t> header = data.take(2);
        if (header.empty())
            return StepReadData;
        const std::uint16_t length = packageBlockLength(header.first<2>());
        if (length > PackageBlockMax)
            return StepDamagedPackage;
        if (buffer.size() - gathered < length && !writeGathered())
            return StepWriteTarget;
        const std::span<const std::uint8_t> bytes = data.take(length);
        if (bytes.size() != length)
            return StepReadData;
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(gathered));
        gathered += length;
    }
    return gathered == 0 || writeGathered() ? 0 : StepWriteTarget;
}

// Finishes a file written under its temporary name: flushed, closed, and false unless all of
// that went well.
bool finishTemporary(platform::RecordFile& file)
{
    file.flush();
    bool whole = platform::ioResult() == 0;
    file.close();
    whole = platform::ioResult() == 0 && whole;
    return whole;
}

// Two entries of the folder of `path` that the drive tells apart but the installer takes for the
// last name of `path` (letter case, the undefined bytes); empty when there are none.
std::vector<std::string> twinsOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string key = targetKey(path.substr(folder.size()));
    std::vector<std::string> names;
    platform::SearchRec found;
    for (int result = platform::findFirst(folder + "*", platform::AttrAnyFile, found); result == 0 && names.size() < 2;
         result = platform::findNext(found))
        if (targetKey(found.name) == key)
            names.push_back(found.name);
    platform::findClose(found);
    return names.size() == 2 ? names : std::vector<std::string>();
}

// What the drive holds that would stop an entry from being put in place, found before anything is
// written: the step code and I/O result of the refusal (0 when there is none), or twins, or the
// one name of a folder where its temporary file goes.
struct TargetProblem {
    int step = 0;
    int io = 0;
    std::vector<std::string> twins;
};
TargetProblem judgeTarget(const PackageEntry& entry)
{
    const platform::Resolved where = platform::resolvePath(entry.path);
    if (where.io != 0)
        return {StepCreateTarget, where.io, {}};  // a folder missing, a file where a folder is needed
    if (platform::folderExists(entry.path))
        return {StepCreateTarget, platform::IoAccessDenied, {}};
    if (std::vector<std::string> twins = twinsOf(entry.path); !twins.empty())
        return {StepCreateTarget, 0, twins};
    if (const std::string temporary = temporaryNameFor(entry.path); platform::folderExists(temporary))
        return {StepCreateTarget, 0, {toCp1252(platform::resolvePath(temporary).host.filename().string())}};
    const int inUse = platform::fileInUse(entry.path);
    if (inUse != 0 && entry.path.find(".pdf") == std::string::npos)
        return {StepCreateTarget, inUse, {}};
    return {};
}

// ---- What a package entry must not do to what is there -------------------------------------

// True when the entry's target is the catalogue the services load.
bool isCatalogueTarget(std::string_view path)
{
    return targetKey(path) == targetKey(std::string(ProgramFolder) + "\\TDB\\" + std::string(CatalogueFileName));
}

// True when the entry's target lies in the data folder (or below it): the user's books.
bool isDataFolderTarget(std::string_view path)
{
    const std::string folder = targetKey(DataFolder.view()) + "\\";
    const std::string key = targetKey(path);
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0;
}

// The whole of a file, at most `limit` bytes and one more; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> readWhole(const std::string& path, std::int64_t limit)
{
    platform::RecordFile file(1);
    file.assign(path);
    file.reset();
    if (platform::ioResult() != 0)
        return std::nullopt;
    const std::int64_t size = std::min(file.size(), limit + 1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (!bytes.empty())
        file.blockRead(bytes.data(), size);
    const int io = platform::ioResult();
    file.close();
    platform::ioResult();
    if (io != 0)
        return std::nullopt;
    return bytes;
}

// A catalogue written from the package replaces the installed one only when it loads as the
// services will load it; otherwise the program would lose its messages.
bool catalogueLoads(const std::string& temporary)
{
    const auto bytes = readWhole(temporary, static_cast<std::int64_t>(PackageCatalogueReadLimit - 1));
    return bytes && packageCatalogueError(*bytes, CatalogueFileName).empty();
}

// True when both files hold the same bytes; false too when either cannot be read.
bool sameBytes(const std::string& a, const std::string& b)
{
    platform::RecordFile first(1);
    platform::RecordFile second(1);
    first.assign(a);
    second.assign(b);
    first.reset();
    second.reset();
    bool same = platform::ioResult() == 0 && first.isOpen() && second.isOpen() && first.size() == second.size();
    std::vector<std::uint8_t> x(64 * 1024);
    std::vector<std::uint8_t> y(x.size());
    while (same && !first.eof()) {
        std::int64_t gotX = 0;
        std::int64_t gotY = 0;
        first.blockRead(x.data(), static_cast<std::int64_t>(x.size()), &gotX);
        second.blockRead(y.data(), static_cast<std::int64_t>(y.size()), &gotY);
        same =
            platform::ioResult() == 0 && gotX == gotY && gotX > 0 && std::equal(x.begin(), x.begin() + gotX, y.begin());
    }
    if (first.isOpen())
        first.close();
    if (second.isOpen())
        second.close();
    platform::ioResult();
    return same;
}

// German words for an I/O result of a copy.
std::string ioCause(int io)
{
    switch (io) {
    case platform::IoFileNotFound:
    case platform::IoPathNotFound:
        return cp("die Datei oder ihr Ordner fehlt");
    case platform::IoAccessDenied:
        return cp("der Zugriff wird verweigert oder sie ist keine gewöhnliche Datei");
    case platform::IoWriteProtected:
        return cp("das Laufwerk ist schreibgeschützt");
    case platform::IoNotReady:
        return cp("das Laufwerk ist nicht bereit");
    case platform::IoWriteFault:
    case platform::IoWriteFailed:
        return cp("sie konnte nicht vollständig geschrieben werden, vielleicht ist das Laufwerk voll");
    case platform::IoReadFault:
    case platform::IoReadPastEnd:
        return cp("sie kann nicht gelesen werden");
    case platform::IoGeneralFailure:
        return cp("das Laufwerk meldet einen Hardwarefehler");
    case platform::IoSharingViolation:
        return cp("sie wird von einem anderen Programm benutzt");
    default:
        return cp("unerwarteter Fehler");
    }
}

// Why a copy failed, for the user: the cause and the I/O result.
std::string copyProblem(const CopyOutcome& outcome)
{
    if (outcome.kind == CopyOutcome::NoRoom)
        return cp("auf dem Laufwerk ist nicht genügend Speicherplatz frei");
    if (outcome.io == 0)
        return ioCause(platform::IoWriteFailed);
    return ioCause(outcome.io) + cp(" (Fehler ") + std::to_string(outcome.io) + ")";
}

// A copy beside the package that failed is told, never passed over.
void reportFailedCopy(std::string_view what, const CopyOutcome& outcome)
{
    LastIoResult = outcome.io;
    ShowMessageBox(std::string(what) + cp(" konnte nicht kopiert werden: ") + copyProblem(outcome) + ".");
}

// Before an entry replaces a file of the data folder with other bytes, the old file is copied
// into the kept folder (made at the first need, one per run). Copies, not moves: until the new
// file is renamed over it, the old one stays in place. Empty on success, else the German cause.
std::string keepReplacedData(const std::string& target, const std::string& temporary, std::string& keptFolder)
{
    if (!isDataFolderTarget(target) || !platform::fileExists(target) || sameBytes(target, temporary))
        return {};
    const platform::Resolved old = platform::resolvePath(target);
    const std::string oldName = toCp1252(old.host.filename().string());
    // A name the kept folder already holds (a file of a sub-folder) goes to a fresh folder.
    if (!keptFolder.empty() && platform::fileExists(keptFolder + "\\" + oldName))
        keptFolder.clear();
    if (keptFolder.empty())
        keptFolder = CreateKeptFolder();
    if (keptFolder.empty())
        return cp("im Ordner ") + DataFolder.str()
            + cp(" ist kein Ordner ALT001 bis ALT999 mehr frei; bitte räumen Sie "
                 "diesen Ordner auf");
    const CopyOutcome kept = CopyFileTelling(target, keptFolder + "\\" + oldName);
    return kept.ok() ? std::string() : copyProblem(kept);
}

void reportKeepProblem(const std::string& target, const std::string& cause)
{
    OperationOk = false;
    ShowMessageBox(cp("Die vorhandene Datei ") + target + cp(" kann nicht aufbewahrt werden: ") + cause
                   + cp(". Sie bleibt unverändert; die Installation wird nicht fortgesetzt."));
    BusyCursorOff();
}

// A file put in place by the unpacker, and how to take it back.
struct Placed {
    enum How {
        Created,  // there was none: taken back by deleting it
        Exchanged,  // the old file waits under the temporary name: taken back by swapping again
        Replaced,  // the file system cannot swap: the old file is gone, nothing to take back
    };
    std::string target;
    std::string temporary;
    How how = Created;
};

// Puts a complete temporary file in place; the old file stays under the temporary name until the
// run no longer needs it. The I/O result.
int putInPlace(const std::string& temporary, const std::string& target, std::vector<Placed>& placed,
               platform::FolderSync sync)
{
    Placed::How how = Placed::Created;
    int io = 0;
    if (platform::fileExists(target)) {
        how = Placed::Exchanged;
        io = platform::exchangeFiles(temporary, target, sync);
        if (io == platform::IoNotSupported) {
            how = Placed::Replaced;
            io = platform::renameFile(temporary, target, sync);
        }
    } else {
        io = platform::renameFile(temporary, target, sync);
    }
    if (io == 0)
        placed.push_back({target, temporary, how});
    return io;
}

// Takes back what was put in place, last first. An old file that cannot be swapped back stays
// under its temporary name rather than being deleted.
void takeBack(std::vector<Placed>& placed)
{
    std::vector<std::string> folders;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (it->how == Placed::Created)
            platform::deleteFile(it->target);
        else if (it->how == Placed::Exchanged
                 && platform::exchangeFiles(it->temporary, it->target, platform::FolderSync::Later) == 0)
            platform::deleteFile(it->temporary);
        folders.push_back(it->target);
    }
    platform::syncFolders(folders);
    placed.clear();
}

}  // namespace

void setUnpackStatusReport(UnpackStatusReport report)
{
    statusReport = std::move(report);
}

void UnpackPackage()
{
    BusyCursorOn();
    std::size_t current = 1;
    OperationOk = false;

    platform::setFileMode(platform::FileMode::ReadOnly);
    platform::RecordFile data(1);
    data.assign(SourceFolder + std::string(PackageDataName));
    data.reset();
    if ((LastIoResult = platform::ioResult()) != 0)
        return reportUnpackError(StepOpenData, {});

    platform::RecordFile directoryFile(PackageDirectorySize);
    directoryFile.assign(SourceFolder + std::string(PackageDirectoryName));
    directoryFile.reset();
    if ((LastIoResult = platform::ioResult()) != 0)
        return reportUnpackError(StepOpenDirectory, {});

    PackageDirectoryBytes directoryRecord{};
    directoryFile.read(directoryRecord.data());
    if ((LastIoResult = platform::ioResult()) != 0)
        return reportUnpackError(StepReadDirectory, {});

    // The whole package is judged before the first file is written, as the media tool judges it,
    // so that a damaged one leaves nothing half-written behind; two entries for one file would
    // overwrite each other (the second one, for instance, the catalogue the services hold open).
    const PackageJudgement judged = judgePackage(directoryRecord, static_cast<std::uint64_t>(data.size()),
                                                 [&data](std::uint64_t offset, std::span<std::uint8_t, 2> out) {
                                                     data.seek(static_cast<std::int64_t>(offset));
                                                     data.blockRead(out.data(), 2);
                                                     return platform::ioResult() == 0;
                                                 });
    data.seek(0);
    platform::ioResult();
    if (!judged.ok()) {
        LastIoResult = 0;
        return reportUnpackError(StepDamagedPackage,
                                 judged.faultyEntry == 0 ? std::string()
                                                         : judged.directory.entries[judged.faultyEntry - 1].path,
                                 judged.error);
    }
    const auto& entries = judged.directory.entries;
    // The whole package is judged against the drive before the first file is replaced.
    for (const PackageEntry& entry : entries) {
        if (entry.path.empty())
            continue;
        const TargetProblem problem = judgeTarget(entry);
        if (!problem.twins.empty()) {
            const std::size_t cut = entry.path.find_last_of("\\/");
            const platform::Resolved folder = platform::resolvePath(entry.path.substr(0, cut == 0 ? 1 : cut));
            OperationOk = false;
            ShowMessageBox(problem.twins.size() == 1 ? FolderInTheWayText(folder.full, problem.twins[0])
                                                     : TwinFilesText(folder.full, problem.twins[0], problem.twins[1]));
            BusyCursorOff();
            return;
        }
        if (problem.step != 0) {
            LastIoResult = problem.io;
            return reportUnpackError(problem.step, entry.path);
        }
    }

    // Each file is written under its temporary name and replaces its target only when it is
    // complete; the catalogue at once (the services need it), the others when all are written,
    // so a failed update leaves the old program files as they were. Their writing to the medium
    // starts as each is complete and goes on during the pauses; they are flushed and renamed
    // together at the end, their folders synced once.
    struct Pending {
        std::string target;
        std::string temporary;
        std::unique_ptr<platform::RecordFile> file;  // open until it is flushed
    };
    std::vector<Pending> pending;
    // Files put in place so far, each able to go back: any refusal leaves every old file as it was.
    std::vector<Placed> placed;
    auto dropPending = [&pending, &placed] {
        for (Pending& p : pending) {
            if (p.file)
                p.file->close();
            platform::ioResult();
            platform::deleteFile(p.temporary);
        }
        pending.clear();
        takeBack(placed);
    };
    auto fail = [&dropPending](int step, std::string path) {  // a copy: dropping clears what it may name
        dropPending();
        reportUnpackError(step, path);
    };
    // A file of the user's that cannot be kept is not replaced: nothing of the update goes in.
    auto giveUp = [&dropPending](std::string path, const std::string& cause) {
        dropPending();
        reportKeepProblem(path, cause);
    };
    std::string keptFolder;

    DataReader reader(data);
    std::vector<std::uint8_t> buffer(DataReader::ReadPiece);
    for (current = 1; current <= entries.size(); ++current) {
        const PackageEntry& entry = entries[current - 1];
        if (entry.path.empty())
            continue;
        setStatusLine(entry.path + " wird kopiert");
        WaitMilliseconds(10);

        LastIoResult = platform::fileInUse(entry.path);
        if (LastIoResult == platform::IoSharingViolation && entry.path.find(".pdf") != std::string::npos) {
            LastIoResult = 0;
            if (!skipBlocks(reader, entry.blockCount)) {
                LastIoResult = platform::IoReadPastEnd;
                return fail(StepReadData, entry.path);
            }
        } else if (LastIoResult != 0) {
            return fail(StepCreateTarget, entry.path);
        } else {
            const std::string temporary = temporaryNameFor(entry.path);
            auto target = std::make_unique<platform::RecordFile>(1);
            target->assign(temporary);
            target->createNew();
            if ((LastIoResult = platform::ioResult()) != 0)
                return fail(StepCreateTarget, entry.path);
            pending.push_back({entry.path, temporary, nullptr});
            const int failed = copyBlocks(reader, *target, entry.blockCount, buffer);
            if (failed != 0) {
                target->close();
                platform::ioResult();
                return fail(failed, entry.path);
            }
            if (current == 1) {
                if (!finishTemporary(*target)) {
                    LastIoResult = platform::IoWriteFailed;
                    return fail(StepWriteTarget, entry.path);
                }
                if (isCatalogueTarget(entry.path) && !catalogueLoads(temporary)) {
                    LastIoResult = 0;
                    return fail(StepDamagedPackage, entry.path);
                }
                if (const std::string cause = keepReplacedData(entry.path, temporary, keptFolder); !cause.empty())
                    return giveUp(entry.path, cause);
                LastIoResult = putInPlace(temporary, entry.path, placed, platform::FolderSync::Now);
                if (LastIoResult != 0)
                    return fail(StepCreateTarget, entry.path);
                pending.clear();
            } else {
                target->startFlush();
                pending.back().file = std::move(target);
            }
        }

        if (current == 1) {
            InitSharedServices(NoOperation);
            if (!OperationOk) {
                takeBack(placed);
                BusyCursorOff();
                return;
            }
        }
    }
    for (Pending& p : pending) {
        const bool whole = finishTemporary(*p.file);
        p.file.reset();
        if (!whole) {
            LastIoResult = platform::IoWriteFailed;
            return fail(StepWriteTarget, p.target);
        }
        if (isCatalogueTarget(p.target) && !catalogueLoads(p.temporary)) {
            LastIoResult = 0;
            return fail(StepDamagedPackage, p.target);
        }
    }
    // Every old data file that the update replaces is kept before the first one is replaced.
    for (const Pending& p : pending) {
        if (const std::string cause = keepReplacedData(p.target, p.temporary, keptFolder); !cause.empty())
            return giveUp(p.target, cause);
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        LastIoResult = putInPlace(pending[i].temporary, pending[i].target, placed, platform::FolderSync::Later);
        if (LastIoResult != 0) {
            const std::string target = pending[i].target;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
            return fail(StepCreateTarget, target);
        }
    }
    std::vector<std::string> renamed;
    for (const Placed& p : placed)
        renamed.push_back(p.target);
    platform::syncFolders(renamed);
    // Every file is in place: the old ones that were swapped out go now.
    for (const Placed& p : placed)
        if (p.how == Placed::Exchanged)
            platform::deleteFile(p.temporary);
    placed.clear();

    data.close();
    directoryFile.close();
    platform::ioResult();
    OperationOk = true;
    setStatusLine("Alle Programmdateien erfolgreich kopiert");

    // Missing files beside the package are not copied. A handbook that is there and fails is
    // told and the others still come; the program works without it. An initial set that fails is
    // told too, and the run goes on: the restore that follows chooses among the sets the backup
    // drive holds, or asks for another drive when it holds none. Each file replaces its target
    // only when whole, and the restore judges whatever pair of files it then finds.
    for (int which = 0; which < HandbookCount; ++which) {
        const CopyOutcome copied = CopyFileTelling(SourceFolder + handbookName(which),
                                                   std::string(ProgramFolder) + "\\" + handbookName(which));
        if (copied.kind != CopyOutcome::Copied && copied.kind != CopyOutcome::NoSource)
            reportFailedCopy(cp("Das Handbuch ") + handbookName(which), copied);
    }
    platform::ioResult();

    const std::string setName = BackupFilePrefix + "00000";
    if (platform::fileExists(SourceFolder + setName + ".W01")) {
        platform::createDir("c:\\" + BackupFolder);
        platform::ioResult();
        for (const char* extension : {".W01", ".001"}) {
            const CopyOutcome copied =
                CopyFileTelling(SourceFolder + setName + extension, "C:\\" + BackupFolder + "\\" + setName + extension);
            // A drive C that fails as a whole (hardware fault, not ready) is told by the restore's
            // drive check, which lets the user name another drive; anything else is told here.
            if (!copied.ok() && (copied.io == platform::IoGeneralFailure || copied.io == platform::IoNotReady))
                break;
            if (!copied.ok()) {
                reportFailedCopy(cp("Die Datensicherung ") + setName + extension + cp(" (nach C:") + BackupFolder + ")",
                                 copied);
                break;
            }
        }
        platform::ioResult();
    }
    BusyCursorOff();
}

}  // namespace talvo
