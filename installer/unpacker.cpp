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

UnpackOutcome refusal(UnpackOutcome::Kind kind, int step, int io, std::string path, std::string cause,
                      std::string detail = {})
{
    return {kind, step, io, std::move(path), std::move(cause), std::move(detail), {}};
}

// A refusal told by a message of its own.
UnpackOutcome refusedWith(std::string message)
{
    UnpackOutcome outcome;
    outcome.kind = UnpackOutcome::Kind::Refused;
    outcome.message = std::move(message);
    return outcome;
}

// "Datei t_alvoD.dat des Installationspakets" (CP1252).
std::string packageFile(std::string_view name)
{
    return "Datei " + std::string(name) + " des Installationspakets";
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
    // cannot be read, io() then telling why (100 when the file ended early).
    std::span<const std::uint8_t> take(std::size_t count)
    {
        if (m_end - m_start < count) {
            std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start),
                      m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end), m_buffer.begin());
            m_end -= m_start;
            m_start = 0;
            std::int64_t done = 0;
            m_data.blockRead(m_buffer.data() + m_end, static_cast<std::int64_t>(m_buffer.size() - m_end), &done);
            if ((m_io = platform::ioResult()) != 0)
                return {};
            m_end += static_cast<std::size_t>(done);
            if (m_end < count) {
                m_io = platform::IoReadPastEnd;
                return {};
            }
        }
        const std::span<const std::uint8_t> bytes(m_buffer.data() + m_start, count);
        m_start += count;
        return bytes;
    }

    int io() const { return m_io; }

    static constexpr std::size_t ReadPiece = 256 * 1024;

private:
    platform::RecordFile& m_data;
    int m_io = 0;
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

// How copying an entry's blocks ended: the failing step code (0 when whole) and its I/O result.
struct BlockCopy {
    int step = 0;
    int io = 0;
};

// Copies one entry's blocks into the open target, gathering them into large writes.
BlockCopy copyBlocks(DataReader& data, platform::RecordFile& target, std::uint16_t blocks,
                     std::vector<std::uint8_t>& buffer)
{
    std::size_t gathered = 0;
    int writeIo = 0;
    const auto writeGathered = [&] {
        std::int64_t written = 0;
        target.blockWrite(buffer.data(), static_cast<std::int64_t>(gathered), &written);
        const int io = platform::ioResult();
        if (io != 0 || written != static_cast<std::int64_t>(gathered)) {
            writeIo = io != 0 ? io : platform::IoWriteFailed;
            return false;
        }
        gathered = 0;
        return true;
    };
    for (std::uint16_t b = 0; b < blocks; ++b) {
        const std::span<const std::uint8_t> header = data.take(2);
        if (header.empty())
            return {StepReadData, data.io()};
        const std::uint16_t length = packageBlockLength(header.first<2>());
        if (length > PackageBlockMax)
            return {StepDamagedPackage, 0};
        if (buffer.size() - gathered < length && !writeGathered())
            return {StepWriteTarget, writeIo};
        const std::span<const std::uint8_t> bytes = data.take(length);
        if (bytes.size() != length)
            return {StepReadData, data.io()};
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(gathered));
        gathered += length;
    }
    return gathered == 0 || writeGathered() ? BlockCopy{} : BlockCopy{StepWriteTarget, writeIo};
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
    platform::ioResult();  // read only: once every byte is read, the close changes nothing
    if (io != 0)
        return std::nullopt;
    return bytes;
}

// A catalogue written from the package replaces the installed one only when it loads as the
// services will load it; otherwise the program would lose its messages. The refusal, or an
// outcome that is ok.
UnpackOutcome judgeWrittenCatalogue(const std::string& target, const std::string& temporary)
{
    const auto bytes = readWhole(temporary, static_cast<std::int64_t>(PackageCatalogueReadLimit - 1));
    if (!bytes)
        return refusal(UnpackOutcome::Kind::WriteFailed, StepWriteTarget, platform::IoReadFault, target,
                       cp("Datei ") + target + cp(" kann nach dem Schreiben nicht gelesen werden"));
    const CatalogueFault fault = packageCatalogueFault(*bytes, CatalogueFileName);
    if (fault.kind == CatalogueFault::Kind::None)
        return {};
    return refusal(UnpackOutcome::Kind::Damaged, StepDamagedPackage, 0, target,
                   packageFile(PackageDataName) + cp(": der Eintrag ") + target
                       + cp(" ist kein Meldungskatalog, den das Setup laden kann: ") + cp(germanCause(fault)),
                   englishText(fault));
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
    platform::ioResult();  // read only: the comparison is decided by the reads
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

UnpackOutcome keepProblem(const std::string& target, const std::string& cause)
{
    return refusedWith(cp("Die vorhandene Datei ") + target + cp(" kann nicht aufbewahrt werden: ") + cause
                       + cp(". Sie bleibt unverändert; die Installation wird nicht fortgesetzt."));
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

// Why the package files cannot be read: step 1 to 3 and 5 (CP1252).
std::string unreadableCause(std::string_view file, int io)
{
    return packageFile(file) + cp(" kann nicht gelesen werden: ") + ioCause(io) + cp(" (Fehler ") + std::to_string(io)
        + ")";
}

// A file of the drive that could not be made or written: out of room when the drive has less
// free than the whole entry needs, otherwise a failed write.
UnpackOutcome writeRefusal(int step, int io, const std::string& path, std::uint64_t size)
{
    const std::int64_t free = platform::diskFree(0);
    if (io == platform::IoWriteFailed && free >= 0 && static_cast<std::uint64_t>(free) < size)
        return refusal(UnpackOutcome::Kind::NoRoom, step, io, path,
                       cp("Datei ") + path + cp(" (") + std::to_string(size)
                           + cp(" Bytes) passt nicht mehr auf das "
                                "Laufwerk: dort sind nur noch ")
                           + std::to_string(free) + cp(" Bytes frei"));
    return refusal(UnpackOutcome::Kind::WriteFailed, step, io, path,
                   cp("Datei ") + path
                       + (step == StepCreateTarget ? cp(" kann auf dem Laufwerk nicht angelegt werden: ")
                                                   : cp(" kann auf dem Laufwerk nicht geschrieben werden: "))
                       + ioCause(io) + cp(" (Fehler ") + std::to_string(io) + ")");
}

// The two package files open and the directory record read (steps 1 to 3).
UnpackOutcome openPackage(std::string_view sourceFolder, platform::RecordFile& data,
                          platform::RecordFile& directoryFile, PackageDirectoryBytes& record)
{
    platform::setFileMode(platform::FileMode::ReadOnly);
    data.assign(std::string(sourceFolder) + std::string(PackageDataName));
    data.reset();
    if (const int io = platform::ioResult(); io != 0)
        return refusal(UnpackOutcome::Kind::Unreadable, StepOpenData, io, {}, unreadableCause(PackageDataName, io));
    directoryFile.assign(std::string(sourceFolder) + std::string(PackageDirectoryName));
    directoryFile.reset();
    if (const int io = platform::ioResult(); io != 0)
        return refusal(UnpackOutcome::Kind::Unreadable, StepOpenDirectory, io, {},
                       unreadableCause(PackageDirectoryName, io));
    directoryFile.read(record.data());
    if (const int io = platform::ioResult(); io == platform::IoReadPastEnd)
        return refusal(UnpackOutcome::Kind::Damaged, StepReadDirectory, io, {},
                       packageFile(PackageDirectoryName) + cp(": sie ist kürzer als ihr Verzeichnis von ")
                           + std::to_string(PackageDirectorySize) + " Bytes");
    else if (io != 0)
        return refusal(UnpackOutcome::Kind::Unreadable, StepReadDirectory, io, {},
                       unreadableCause(PackageDirectoryName, io));
    return {};
}

// The whole package judged before the first file is written, as the media tool judges it, so
// that a damaged one leaves nothing half-written behind; two entries for one file would
// overwrite each other (the second one, for instance, the catalogue the services hold open).
UnpackOutcome judgeWholePackage(platform::RecordFile& data, const PackageDirectoryBytes& record,
                                PackageJudgement& judged)
{
    int readIo = 0;
    judged = judgePackage(record, static_cast<std::uint64_t>(data.size()),
                          [&data, &readIo](std::uint64_t offset, std::span<std::uint8_t, 2> out) {
                              data.seek(static_cast<std::int64_t>(offset));
                              data.blockRead(out.data(), 2);
                              readIo = platform::ioResult();
                              return readIo == 0;
                          });
    data.seek(0);
    if (const int io = platform::ioResult(); io != 0)
        return refusal(UnpackOutcome::Kind::Unreadable, StepReadData, io, {}, unreadableCause(PackageDataName, io));
    if (judged.ok())
        return {};
    // A block header that cannot be read is the medium's trouble, not the package's.
    if (judged.fault.kind == PackageFault::Kind::HeaderUnreadable)
        return refusal(UnpackOutcome::Kind::Unreadable, StepReadData, readIo, {},
                       cp(germanText(judged.fault)) + ": " + ioCause(readIo) + cp(" (Fehler ") + std::to_string(readIo)
                           + ")",
                       judged.error);
    return refusal(UnpackOutcome::Kind::Damaged, StepDamagedPackage, 0,
                   judged.faultyEntry == 0 ? std::string() : judged.directory.entries[judged.faultyEntry - 1].path,
                   cp(germanText(judged.fault)), judged.error);
}

// The whole package judged against the drive before the first file is replaced.
UnpackOutcome judgeDrive(const std::vector<PackageEntry>& entries)
{
    for (const PackageEntry& entry : entries) {
        if (entry.path.empty())
            continue;
        const TargetProblem problem = judgeTarget(entry);
        if (!problem.twins.empty()) {
            const std::size_t cut = entry.path.find_last_of("\\/");
            const platform::Resolved folder = platform::resolvePath(entry.path.substr(0, cut == 0 ? 1 : cut));
            return refusedWith(problem.twins.size() == 1
                                   ? FolderInTheWayText(folder.full, problem.twins[0])
                                   : TwinFilesText(folder.full, problem.twins[0], problem.twins[1]));
        }
        if (problem.step != 0)
            return writeRefusal(problem.step, problem.io, entry.path, 0);
    }
    return {};
}

// The files of one unpacking: each written under its temporary name and put in place only when
// complete; the catalogue at once (the services need it), the others when all are written, so a
// failed update leaves the old program files as they were. Their writing to the medium starts as
// each is complete and goes on during the pauses; they are flushed and renamed together at the
// end, their folders synced once.
class PackageWriter {
public:
    ~PackageWriter() { dropAll(); }

    // Writes entry `index` (1-based) from the reader's next blocks.
    UnpackOutcome write(std::size_t index, const PackageEntry& entry, std::uint64_t size, DataReader& reader)
    {
        const int inUse = platform::fileInUse(entry.path);
        if (inUse == platform::IoSharingViolation && entry.path.find(".pdf") != std::string::npos) {
            if (!skipBlocks(reader, entry.blockCount))
                return refusal(UnpackOutcome::Kind::Unreadable, StepReadData, platform::IoReadPastEnd, entry.path,
                               unreadableCause(PackageDataName, platform::IoReadPastEnd));
            return {};
        }
        if (inUse != 0)
            return writeRefusal(StepCreateTarget, inUse, entry.path, size);
        const std::string temporary = temporaryNameFor(entry.path);
        auto target = std::make_unique<platform::RecordFile>(1);
        target->assign(temporary);
        target->createNew();
        if (const int io = platform::ioResult(); io != 0)
            return writeRefusal(StepCreateTarget, io, entry.path, size);
        m_pending.push_back({entry.path, temporary, nullptr, size});
        const BlockCopy copied = copyBlocks(reader, *target, entry.blockCount, m_buffer);
        if (copied.step != 0) {
            target->close();
            platform::ioResult();  // the copy's own failure is the one told
            return copied.step == StepReadData ? refusal(UnpackOutcome::Kind::Unreadable, StepReadData, copied.io,
                                                         entry.path, unreadableCause(PackageDataName, copied.io))
                                               : writeRefusal(copied.step, copied.io, entry.path, size);
        }
        if (index != 1) {
            target->startFlush();
            m_pending.back().file = std::move(target);
            return {};
        }
        if (!finishTemporary(*target))
            return writeRefusal(StepWriteTarget, platform::IoWriteFailed, entry.path, size);
        return placeAtOnce(entry.path, temporary);
    }

    // Every pending file flushed, judged, its old data kept and put in place.
    UnpackOutcome finish()
    {
        for (Pending& p : m_pending) {
            const bool whole = finishTemporary(*p.file);
            p.file.reset();
            if (!whole)
                return writeRefusal(StepWriteTarget, platform::IoWriteFailed, p.target, p.size);
            if (isCatalogueTarget(p.target))
                if (UnpackOutcome judged = judgeWrittenCatalogue(p.target, p.temporary); !judged.ok())
                    return judged;
        }
        // Every old data file that the update replaces is kept before the first one is replaced.
        for (const Pending& p : m_pending)
            if (const std::string cause = keepReplacedData(p.target, p.temporary, m_keptFolder); !cause.empty())
                return keepProblem(p.target, cause);
        while (!m_pending.empty()) {
            const Pending& p = m_pending.front();
            if (const int io = putInPlace(p.temporary, p.target, m_placed, platform::FolderSync::Later); io != 0)
                return writeRefusal(StepCreateTarget, io, p.target, 0);
            m_pending.erase(m_pending.begin());
        }
        std::vector<std::string> renamed;
        for (const Placed& p : m_placed)
            renamed.push_back(p.target);
        platform::syncFolders(renamed);
        // Every file is in place: the old ones that were swapped out go now.
        for (const Placed& p : m_placed)
            if (p.how == Placed::Exchanged)
                platform::deleteFile(p.temporary);
        m_placed.clear();
        return {};
    }

    // Any refusal leaves every old file as it was: what is pending goes, what is placed goes back.
    void dropAll()
    {
        for (Pending& p : m_pending) {
            if (p.file)
                p.file->close();
            platform::ioResult();  // a file being dropped: its close cannot matter
            platform::deleteFile(p.temporary);
        }
        m_pending.clear();
        takeBack(m_placed);
    }

private:
    struct Pending {
        std::string target;
        std::string temporary;
        std::unique_ptr<platform::RecordFile> file;  // open until it is flushed
        std::uint64_t size = 0;
    };

    // The first entry, the catalogue the services load next, put in place at once.
    UnpackOutcome placeAtOnce(const std::string& target, const std::string& temporary)
    {
        if (isCatalogueTarget(target))
            if (UnpackOutcome judged = judgeWrittenCatalogue(target, temporary); !judged.ok())
                return judged;
        if (const std::string cause = keepReplacedData(target, temporary, m_keptFolder); !cause.empty())
            return keepProblem(target, cause);
        if (const int io = putInPlace(temporary, target, m_placed, platform::FolderSync::Now); io != 0)
            return writeRefusal(StepCreateTarget, io, target, 0);
        m_pending.clear();
        return {};
    }

    std::vector<Pending> m_pending;
    std::vector<Placed> m_placed;  // files put in place so far, each able to go back
    std::string m_keptFolder;
    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(DataReader::ReadPiece);
};

// The handbooks and the initial set beside the package (steps 7 and 8). Missing files are not
// copied. A handbook that is there and fails is told and the others still come; the program works
// without it. An initial set that fails is told too, and the run goes on: the restore that
// follows chooses among the sets the backup drive holds, or asks for another drive when it holds
// none. Each file replaces its target only when whole, and the restore judges whatever pair of
// files it then finds.
void copyBesidePackage(const std::string& sourceFolder)
{
    for (int which = 0; which < HandbookCount; ++which) {
        const CopyOutcome copied = CopyFileTelling(sourceFolder + handbookName(which),
                                                   std::string(ProgramFolder) + "\\" + handbookName(which));
        if (copied.kind != CopyOutcome::Copied && copied.kind != CopyOutcome::NoSource)
            reportFailedCopy(cp("Das Handbuch ") + handbookName(which), copied);
    }
    platform::ioResult();  // each copy's failure was told above

    const std::string setName = BackupFilePrefix + "00000";
    if (!platform::fileExists(sourceFolder + setName + ".W01"))
        return;
    platform::createDir("c:\\" + BackupFolder);
    platform::ioResult();  // a folder that is there already is the folder wanted
    for (const char* extension : {".W01", ".001"}) {
        const CopyOutcome copied =
            CopyFileTelling(sourceFolder + setName + extension, "C:\\" + BackupFolder + "\\" + setName + extension);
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
    platform::ioResult();  // each copy's failure was told above, or is told by the restore
}

// A refusal told: its own message, or the design's message with the cause behind its help, and
// one line on standard error for support.
void reportUnpackOutcome(const UnpackOutcome& outcome)
{
    if (outcome.kind == UnpackOutcome::Kind::Refused) {
        if (!outcome.message.empty())
            ShowMessageBox(outcome.message);
        return;
    }
    const std::string text = cp("Probleme bei der Installation;Fehler :") + IntToPaddedText(outcome.step, 0).str() + "/"
        + IntToPaddedText(outcome.io, 0).str() + outcome.path + " Bitte wenden Sie sich an KORVAN";
    std::fprintf(stderr, "TALVO-Setup: Fehler :%d/%d %s%s%s\n", outcome.step, outcome.io,
                 fromCp1252(outcome.cause).c_str(), outcome.detail.empty() ? "" : " -- ", outcome.detail.c_str());
    ShowMessageBox(text, UnpackHelpText(outcome.kind), outcome.cause);
}

}  // namespace

void setUnpackStatusReport(UnpackStatusReport report)
{
    statusReport = std::move(report);
}

std::string UnpackHelpText(UnpackOutcome::Kind kind)
{
    const std::string unchanged = cp(" Die vorhandenen Programmdateien bleiben unverändert.");
    switch (kind) {
    case UnpackOutcome::Kind::Damaged:
        return cp("Das Installationspaket ist beschädigt. Bitte wenden Sie sich an KORVAN, nennen Sie die "
                  "folgende Ursache und lassen Sie sich einen neuen Datenträger geben.")
            + unchanged;
    case UnpackOutcome::Kind::Unreadable:
        return cp("Das Installationspaket kann nicht gelesen werden. Bitte prüfen Sie den Datenträger (richtig "
                  "eingelegt, sauber, vollständig kopiert) und starten Sie das Setup erneut.")
            + unchanged;
    case UnpackOutcome::Kind::NoRoom:
        return cp("Das Laufwerk ist zu voll für die Programmdateien. Bitte schaffen Sie dort Platz oder wählen "
                  "Sie ein anderes Laufwerk und starten Sie das Setup erneut.")
            + unchanged;
    case UnpackOutcome::Kind::WriteFailed:
        return cp("Eine Programmdatei kann auf dem Laufwerk nicht geschrieben werden. Bitte beenden Sie "
                  "Programme, die sie benutzen, prüfen Sie Schreibschutz und Zugriffsrechte und starten Sie das "
                  "Setup erneut.")
            + unchanged;
    case UnpackOutcome::Kind::Written:
    case UnpackOutcome::Kind::Refused:
        break;
    }
    return {};
}

UnpackOutcome WritePackageFiles(std::string_view sourceFolder)
{
    platform::RecordFile data(1);
    platform::RecordFile directoryFile(PackageDirectorySize);
    PackageDirectoryBytes record{};
    if (UnpackOutcome opened = openPackage(sourceFolder, data, directoryFile, record); !opened.ok())
        return opened;
    PackageJudgement judged;
    if (UnpackOutcome whole = judgeWholePackage(data, record, judged); !whole.ok())
        return whole;
    const auto& entries = judged.directory.entries;
    if (UnpackOutcome drive = judgeDrive(entries); !drive.ok())
        return drive;

    PackageWriter writer;
    DataReader reader(data);
    for (std::size_t index = 1; index <= entries.size(); ++index) {
        const PackageEntry& entry = entries[index - 1];
        if (entry.path.empty())
            continue;
        setStatusLine(entry.path + " wird kopiert");
        WaitMilliseconds(10);
        if (UnpackOutcome written = writer.write(index, entry, judged.check.entries[index - 1].size, reader);
            !written.ok())
            return written;
        if (index == 1) {
            // The services report through OperationOk, as the design has them; they told their refusal.
            InitSharedServices(NoOperation);
            if (!OperationOk) {
                writer.dropAll();
                return refusedWith({});
            }
        }
    }
    if (UnpackOutcome finished = writer.finish(); !finished.ok())
        return finished;
    data.close();
    directoryFile.close();
    platform::ioResult();  // read-only files, every byte already read: their close cannot fail the run
    return {};
}

UnpackOutcome UnpackPackage()
{
    BusyCursorOn();
    OperationOk = false;
    const UnpackOutcome outcome = WritePackageFiles(SourceFolder.str());
    LastIoResult = outcome.io;
    if (!outcome.ok()) {
        // The services started after the first entry leave OperationOk true; a later failure must
        // not let the run go on as if every file were in place.
        OperationOk = false;
        reportUnpackOutcome(outcome);
        BusyCursorOff();
        return outcome;
    }
    OperationOk = true;
    setStatusLine("Alle Programmdateien erfolgreich kopiert");
    copyBesidePackage(SourceFolder.str());
    BusyCursorOff();
    return outcome;
}

}  // namespace talvo
