#include "restore/restoreengine.h"

#include "formats/masterrecord.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/sharedservices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace talvo {

namespace {

// ---- All or nothing ------------------------------------------------------------------------
//
// A set is read twice. The first reading checks the whole volume against the directory without
// writing anything, and the set is judged whole: its names, its master record, the room it
// needs, the folder that will keep replaced files. The second decodes every file into a staging
// file beside its target (the target's name followed by TemporarySuffix), flushed to the medium.
// Only when every file is complete are they moved into place, STAMM.DAT last, so that a master
// file in place always means a complete restore. Data files that a restore replaces are moved
// into a folder ALTnnn of the data folder, never deleted.

constexpr std::size_t StagingBufferBytes = 65536;
constexpr char ListEnd = '.';
constexpr char HadOriginal = '+';  // a file of that name was there and goes to the kept folder
constexpr char WasMissing = '-';  // no file of that name was there

// FNV-1a over bytes, 64 bits: the digest a restore keeps of what it read and what it wrote.
constexpr std::uint64_t DigestStart = 0xcbf29ce484222325ULL;
std::uint64_t digestOf(std::span<const std::uint8_t> bytes, std::uint64_t digest = DigestStart)
{
    for (const std::uint8_t byte : bytes)
        digest = (digest ^ byte) * 0x100000001b3ULL;
    return digest;
}

// What identifies a file the restore puts in place: its size and the digest of its bytes.
struct FileProof {
    std::uint64_t size = 0;
    std::uint64_t digest = DigestStart;
    bool operator==(const FileProof&) const = default;
};

// One file of the set as the restore writes it.
struct PlannedFile {
    BackupDirectoryEntry entry;
    std::string name;  // file name inside the data folder, as the set spells it
    std::string target;  // DataFolder + name
    std::string staging;  // temporary name beside the target
    std::uint64_t records = 0;
    bool original = false;  // a file of that name is in place and will be kept
    FileProof proof;  // of the staging file, as it was written
};

std::string dataPath(std::string_view name)
{
    return DataFolder.str() + std::string(name);
}
std::string movedListPath()
{
    return dataPath(MovedListName);
}

bool isMasterFileName(std::string_view name)
{
    return upperCp1252(name) == upperCp1252(DataFileTable[0].name);
}

// The files of a set that judgeBackupSet took, in restore order.
std::vector<PlannedFile> planFiles(const BackupDirectory& directory)
{
    std::vector<PlannedFile> files;
    for (const BackupDirectoryEntry& entry : directory.entries) {
        PlannedFile file;
        file.entry = entry;
        file.name = backupDataFileName(entry.path);
        file.target = dataPath(file.name);
        file.staging = temporaryNameFor(file.target);
        files.push_back(std::move(file));
    }
    return files;
}

// Two entries of the data folder that the drive tells apart but the installer takes for one of
// the names the restore writes (the set's files, the list of moved files): a rename meant for
// one could land on the other. Empty when there are none.
std::vector<std::string> twinFiles(const std::vector<PlannedFile>& files)
{
    std::map<std::string, std::string> wanted;  // host key -> the first entry found with it
    for (const PlannedFile& file : files)
        wanted[hostKey(file.name)];
    wanted[hostKey(MovedListName)];
    std::vector<std::string> twins;
    platform::SearchRec found;
    for (int result = platform::findFirst(DataFolder.str() + "*", platform::AttrAnyFile, found);
         result == 0 && twins.empty(); result = platform::findNext(found)) {
        const auto it = wanted.find(hostKey(found.name));
        if (it == wanted.end())
            continue;
        if (it->second.empty())
            it->second = found.name;
        else
            twins = {it->second, found.name};
    }
    platform::findClose(found);
    return twins;
}

// ---- The volume, read through the platform ------------------------------------------------

class VolumeReader {
public:
    explicit VolumeReader(platform::RecordFile& volume) : m_volume(volume) { }

    std::span<const std::uint8_t> operator()(std::uint64_t offset)
    {
        m_volume.seek(static_cast<std::int64_t>(offset));
        const std::int64_t size = m_volume.size();
        const std::int64_t want = std::min<std::int64_t>(BackupBlockSize, size - static_cast<std::int64_t>(offset));
        std::int64_t done = 0;
        if (want > 0)
            m_volume.blockRead(m_block.data(), want, &done);
        if (const int io = platform::ioResult(); io != 0) {
            m_io = io;
            return {};
        }
        const auto bytes =
            std::span<const std::uint8_t>(m_block).first(static_cast<std::size_t>(std::max<std::int64_t>(done, 0)));
        m_digest = digestOf(bytes, m_digest);
        return bytes;
    }
    int io() const { return m_io; }
    // Of every byte this reader gave out, in order: two readings of an unchanged volume agree.
    std::uint64_t digest() const { return m_digest; }

private:
    platform::RecordFile& m_volume;
    std::array<std::uint8_t, BackupBlockSize> m_block{};
    int m_io = 0;
    std::uint64_t m_digest = DigestStart;
};

// ---- Staging -------------------------------------------------------------------------------

// Writes the collected records; false unless every byte reached the file.
// Writes the collected records; the I/O result, 101 too for a write that came up short.
int writeOut(platform::RecordFile& out, std::vector<std::uint8_t>& pending, FileProof& proof)
{
    if (pending.empty())
        return 0;
    proof.size += pending.size();
    proof.digest = digestOf(pending, proof.digest);
    std::int64_t written = 0;
    out.blockWrite(pending.data(), static_cast<std::int64_t>(pending.size()), &written);
    int io = platform::ioResult();
    if (io == 0 && written != static_cast<std::int64_t>(pending.size()))
        io = platform::IoWriteFailed;
    pending.clear();
    return io;
}

// The staging files of a set, written one after the other as the volume is read.
class Stager {
public:
    Stager(std::vector<PlannedFile>& files, const RestoreProgress& progress) : m_files(files), m_progress(progress) { }

    // Passes the records of a checked block of file `index` to its staging file.
    void block(std::size_t index, std::span<const std::uint8_t> block)
    {
        if (!m_ok)
            return;
        openUpTo(index);
        const std::uint16_t recordSize = m_files[index].entry.recordSize;
        forEachStoredRecord(block, recordSize, [&](std::span<const std::uint8_t> stored) {
            if (!m_ok)
                return;
            if (m_pending.size() + recordSize > m_pending.capacity())
                m_ok = note(writeOut(m_out, m_pending, m_files[index].proof));
            m_pending.insert(m_pending.end(), stored.begin(), stored.end());
            m_pending.resize(m_pending.size() + (recordSize - stored.size()), 0);
            if (m_progress.record)
                m_progress.record();
        });
    }
    // Ends the last file (and writes the empty ones after it); false unless all are complete.
    bool finish()
    {
        if (m_ok && !m_files.empty())
            openUpTo(m_files.size() - 1);
        closeCurrent();
        return m_ok;
    }

    // The I/O result that stopped the staging (0 while none did).
    int io() const { return m_io; }

private:
    bool note(int io)
    {
        if (io != 0 && m_io == 0)
            m_io = io;
        return io == 0;
    }
    void openUpTo(std::size_t index)
    {
        while (m_ok && m_next <= index) {
            closeCurrent();
            if (!m_ok)
                return;
            m_out.assign(m_files[m_next].staging);
            m_out.createNew();
            m_ok = note(platform::ioResult());
            m_pending.clear();
            m_pending.reserve(std::max<std::size_t>(StagingBufferBytes, m_files[m_next].entry.recordSize));
            ++m_next;
        }
    }
    void closeCurrent()
    {
        if (!m_out.isOpen())
            return;
        if (m_ok)
            m_ok = note(writeOut(m_out, m_pending, m_files[m_next - 1].proof));
        if (m_ok) {
            m_out.flush();
            m_ok = note(platform::ioResult());
        }
        m_out.close();
        m_ok = note(platform::ioResult()) && m_ok;
    }

    std::vector<PlannedFile>& m_files;
    const RestoreProgress& m_progress;
    platform::RecordFile m_out{1};
    std::vector<std::uint8_t> m_pending;
    std::size_t m_next = 0;
    bool m_ok = true;
    int m_io = 0;
};

void removeStagingFiles(const std::vector<PlannedFile>& files)
{
    for (const PlannedFile& file : files)
        platform::deleteFile(file.staging);
}

// Staging files a run that ended early left in the data folder.
void removeStagingLeftovers()
{
    platform::SearchRec found;
    const std::string folder = DataFolder.str();
    for (int result = platform::findFirst(folder + "*" + std::string(TemporarySuffix), platform::AttrAnyFile, found);
         result == 0; result = platform::findNext(found)) {
        if ((found.attr & platform::AttrDirectory) == 0)
            platform::deleteFile(folder + found.name);
    }
    platform::findClose(found);
}

// ---- The list of moved files ---------------------------------------------------------------
//
// Text lines (CP1252, CR LF): the kept folder's name; then one line per file of the set, a mark
// ('+' a file of that name was in place and is kept, '-' none was), the file name, a tab, the
// size of the file the restore puts there and, after another tab, the digest of its bytes in
// hexadecimal; then ".". A list without its last line was cut off while it was written, before
// anything moved. The size and digest are the proof that a file in place is the restore's own:
// nothing else is ever removed, whatever the list says.

struct ListedFile {
    char mark = WasMissing;
    std::string name;
    std::optional<FileProof> proof;  // none in a list without proofs: nothing of it is removed
};

struct MovedList {
    std::string keptFolder;  // program path
    std::vector<ListedFile> files;
};

std::optional<std::vector<std::uint8_t>> readWholeFile(std::string_view path)
{
    platform::RecordFile file(1);
    file.assign(path);
    file.reset();
    if (platform::ioResult() != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(file.size(), 0)));
    std::int64_t done = 0;
    if (!bytes.empty())
        file.blockRead(bytes.data(), static_cast<std::int64_t>(bytes.size()), &done);
    const bool ok = platform::ioResult() == 0 && done == static_cast<std::int64_t>(bytes.size());
    file.close();
    // Only read: whether every byte came is decided above.
    platform::ioResult();
    if (!ok)
        return std::nullopt;
    return bytes;
}

// The proof of the plain file at `path`; none when it is not there or cannot be read whole.
std::optional<FileProof> proofOf(std::string_view path)
{
    platform::RecordFile file(1);
    file.assign(path);
    file.reset();
    if (platform::ioResult() != 0)
        return std::nullopt;
    FileProof proof;
    std::vector<std::uint8_t> buffer(StagingBufferBytes);
    bool ok = true;
    while (ok) {
        std::int64_t done = 0;
        file.blockRead(buffer.data(), static_cast<std::int64_t>(buffer.size()), &done);
        ok = platform::ioResult() == 0;
        if (!ok || done == 0)
            break;
        const auto got = std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(done));
        proof.size += got.size();
        proof.digest = digestOf(got, proof.digest);
    }
    file.close();
    // Only read: whether every byte came is decided above.
    platform::ioResult();
    if (!ok)
        return std::nullopt;
    return proof;
}

std::optional<FileProof> parseProof(std::string_view text)
{
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos || tab == 0 || text.size() - tab - 1 != 16)
        return std::nullopt;
    FileProof proof;
    const auto number = [](std::string_view digits, int base, std::uint64_t& out) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
        return error == std::errc() && end == digits.data() + digits.size();
    };
    if (!number(text.substr(0, tab), 10, proof.size) || !number(text.substr(tab + 1), 16, proof.digest))
        return std::nullopt;
    return proof;
}

std::optional<MovedList> parseMovedList(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line.push_back(static_cast<char>(byte));
        }
    }
    if (!line.empty() || lines.size() < 2 || lines.back() != std::string(1, ListEnd))
        return std::nullopt;
    MovedList list;
    if (!isKeptFolderName(lines.front()))
        return std::nullopt;
    list.keptFolder = dataPath(lines.front());
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& entry = lines[i];
        if (entry.size() < 2 || (entry[0] != HadOriginal && entry[0] != WasMissing))
            return std::nullopt;
        ListedFile file;
        file.mark = entry[0];
        const std::size_t tab = entry.find('\t');
        file.name = entry.substr(1, tab == std::string::npos ? std::string::npos : tab - 1);
        if (tab != std::string::npos) {
            file.proof = parseProof(std::string_view(entry).substr(tab + 1));
            if (!file.proof)
                return std::nullopt;
        }
        if (backupDataFileName(dataPath(file.name)) != file.name)
            return std::nullopt;
        list.files.push_back(std::move(file));
    }
    return list;
}

// Writes the list, flushed, before the first move; false when it could not be written whole.
bool writeMovedList(const std::string& keptFolder, const std::vector<PlannedFile>& files)
{
    std::string text = keptFolder.substr(DataFolder.length()) + "\r\n";
    for (const PlannedFile& file : files) {
        std::array<char, 17> digest{};
        std::snprintf(digest.data(), digest.size(), "%016llx", static_cast<unsigned long long>(file.proof.digest));
        text += (file.original ? HadOriginal : WasMissing) + file.name + "\t" + std::to_string(file.proof.size) + "\t"
            + digest.data() + "\r\n";
    }
    text += std::string(1, ListEnd) + "\r\n";
    platform::RecordFile list(1);
    list.assign(movedListPath());
    list.createNew();
    if (platform::ioResult() != 0)
        return false;
    std::int64_t written = 0;
    list.blockWrite(text.data(), static_cast<std::int64_t>(text.size()), &written);
    bool ok = platform::ioResult() == 0 && written == static_cast<std::int64_t>(text.size());
    if (ok) {
        list.flush();
        ok = platform::ioResult() == 0;
    }
    list.close();
    ok = platform::ioResult() == 0 && ok;
    if (!ok)
        platform::deleteFile(movedListPath());
    return ok;
}

// ---- Keeping replaced files and moving into place -------------------------------------------

// Moves the user's files that the set replaces into the kept folder, then the staged files into
// place, STAMM.DAT last; the list of moved files is written before the first move and removed
// once STAMM.DAT is in place.
RestoreOutcome moveIntoPlace(std::vector<PlannedFile> files, const std::string& keptFolder)
{
    RestoreOutcome outcome;
    std::vector<std::pair<std::string, std::string>> keptSoFar;  // target, where it is kept
    std::vector<const PlannedFile*> movedSoFar;
    // A move that fails part-way is taken back, last first, so that the data are as they were;
    // what cannot be taken back is said (PartlyMoved), and the list tells the next run.
    const auto fail = [&](int io, std::string cause) {
        bool back = true;
        for (auto it = movedSoFar.rbegin(); it != movedSoFar.rend(); ++it)
            back = platform::renameFile((*it)->target, (*it)->staging) == 0 && back;
        for (auto it = keptSoFar.rbegin(); it != keptSoFar.rend(); ++it)
            back = platform::renameFile(it->second, it->first) == 0 && back;
        if (back)
            platform::deleteFile(movedListPath());
        outcome.result = back ? RestoreResult::Failed : RestoreResult::PartlyMoved;
        outcome.io = io;
        outcome.cause = std::move(cause);
        outcome.keptFolder = keptFolder;
        return outcome;
    };
    std::stable_partition(files.begin(), files.end(), [](const PlannedFile& f) { return !isMasterFileName(f.name); });
    if (!writeMovedList(keptFolder, files))
        return fail(platform::IoWriteFailed, "the list of moved files cannot be written");
    const bool keep = std::any_of(files.begin(), files.end(), [](const PlannedFile& f) { return f.original; });
    if (keep && !platform::folderExists(keptFolder)) {
        if (const int io = platform::createDir(keptFolder); io != 0)
            return fail(io, "cannot make " + keptFolder);
    }
    for (const PlannedFile& file : files) {
        if (!file.original)
            continue;
        // Kept under the name it had on the disk.
        const platform::Resolved old = platform::resolvePath(file.target);
        const std::string keptPath = keptFolder + "\\" + toCp1252(old.host.filename().string());
        if (platform::fileExists(keptPath) || platform::folderExists(keptPath))
            return fail(platform::IoAccessDenied, fromCp1252(file.name) + " is in the kept folder already");
        if (const int io = platform::renameFile(file.target, keptPath); io != 0)
            return fail(io, "cannot keep " + fromCp1252(file.name));
        keptSoFar.emplace_back(file.target, keptPath);
    }
    for (const PlannedFile& file : files) {
        // The name is free now (what was there is kept); a file that took it since is not replaced.
        if (platform::fileExists(file.target) || platform::folderExists(file.target))
            return fail(platform::IoAccessDenied, fromCp1252(file.name) + " appeared while the restore moved files");
        if (const int io = platform::renameFile(file.staging, file.target); io != 0)
            return fail(io, "cannot move " + fromCp1252(file.name) + " into place");
        movedSoFar.push_back(&file);
    }
    platform::deleteFile(movedListPath());
    outcome.result = RestoreResult::Done;
    return outcome;
}

}  // namespace

std::string undoInterruptedRestore()
{
    const std::string listPath = movedListPath();
    if (!platform::fileExists(listPath))
        return {};
    const std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(listPath);
    if (!bytes)
        return {};  // left for a run that can read it; nothing is removed on a guess
    const std::optional<MovedList> list = parseMovedList(*bytes);
    if (!list) {
        // Cut off while it was written: nothing had moved yet.
        platform::deleteFile(listPath);
        return {};
    }
    // A file in place is the interrupted restore's own only when it is, byte for byte, the file
    // that restore wrote; and where a file of that name was there before, its original must be
    // in the kept folder. Anything else is the user's, made or changed since.
    const auto movedIn = [&](const ListedFile& file) {
        if (!file.proof || proofOf(dataPath(file.name)) != file.proof)
            return false;
        return file.mark == WasMissing || platform::fileExists(list->keptFolder + "\\" + file.name);
    };
    for (const ListedFile& file : list->files) {
        if (isMasterFileName(file.name) && movedIn(file)) {
            // STAMM.DAT comes last: that restore was complete, and its files are the user's now.
            platform::deleteFile(listPath);
            return {};
        }
    }
    for (const ListedFile& file : list->files)
        if (movedIn(file))
            platform::deleteFile(dataPath(file.name));
    platform::deleteFile(listPath);
    return platform::folderExists(list->keptFolder) ? list->keptFolder : std::string();
}

void forgetMovedList()
{
    platform::deleteFile(movedListPath());
}

namespace {

RestoreOutcome refused(RestoreResult result, std::string cause, int io = 0,
                       std::optional<BackupProblem> problem = std::nullopt)
{
    RestoreOutcome outcome;
    outcome.result = result;
    outcome.cause = std::move(cause);
    outcome.io = io;
    outcome.problem = std::move(problem);
    return outcome;
}

// Names in the data folder that the restore cannot use as they are; a refusal, or none.
std::optional<RestoreOutcome> refuseDataFolder(const std::vector<PlannedFile>& files)
{
    for (const PlannedFile& file : files) {
        if (platform::folderExists(file.staging)) {
            RestoreOutcome outcome = refused(RestoreResult::FolderInTheWay, "");
            outcome.twins = {toCp1252(platform::resolvePath(file.staging).host.filename().string())};
            outcome.cause = "a folder is named " + fromCp1252(outcome.twins[0]);
            return outcome;
        }
    }
    if (std::vector<std::string> twins = twinFiles(files); !twins.empty()) {
        RestoreOutcome outcome =
            refused(RestoreResult::TwinNames, fromCp1252(twins[0]) + " and " + fromCp1252(twins[1]) + " are one name");
        outcome.twins = std::move(twins);
        return outcome;
    }
    return std::nullopt;
}

// Clears what an interrupted restore left, marks the files that are in place and picks the folder
// that keeps them: the interrupted restore's own, unless a name there is taken, else the first free
// ALTnnn. A refusal when no folder can keep them.
std::optional<RestoreOutcome> prepareKeptFolder(std::vector<PlannedFile>& files, std::string& keptFolder)
{
    keptFolder = undoInterruptedRestore();
    removeStagingLeftovers();
    bool keep = false;
    for (PlannedFile& file : files) {
        if (platform::folderExists(file.target))
            return refused(RestoreResult::Failed, fromCp1252(file.name) + " is a folder in the data folder",
                           platform::IoAccessDenied);
        file.original = platform::fileExists(file.target);
        keep = keep || file.original;
        if (file.original && !keptFolder.empty() && platform::fileExists(keptFolder + "\\" + file.name))
            keptFolder.clear();
    }
    if (!keptFolder.empty())
        return std::nullopt;
    keptFolder = FreeKeptFolder();
    if (keptFolder.empty() && keep)
        return refused(RestoreResult::KeptFoldersFull, "ALT001 to ALT999 all exist");
    if (keptFolder.empty())
        keptFolder = KeptFolderPath(KeptFolderLimit);
    return std::nullopt;
}

// The bytes the decoded data files take, and a refusal when the drive has not that much free.
std::optional<RestoreOutcome> refuseWithoutRoom(const std::vector<PlannedFile>& files, std::uint64_t& bytes)
{
    bytes = 0;
    for (const PlannedFile& file : files)
        bytes += file.records * file.entry.recordSize;
    const std::int64_t free = platform::diskFree(0);
    if (free >= 0 && bytes <= static_cast<std::uint64_t>(free))
        return std::nullopt;
    RestoreOutcome outcome =
        refused(RestoreResult::NoRoom, std::to_string(bytes) + " bytes needed, " + std::to_string(free) + " free");
    outcome.bytesNeeded = bytes;
    return outcome;
}

// The second reading: every block is checked again as it is decoded into the staging files, and
// what was staged must be what was judged (the same bytes read as at the first reading).
RestoreOutcome stage(const BackupSetToRestore& set, const BackupDirectory& directory, std::vector<PlannedFile>& files,
                     std::uint64_t judgedDigest, std::uint64_t bytes, const RestoreProgress& progress)
{
    if (progress.begin)
        progress.begin(directory.progressDivisor == 0 ? 1 : directory.progressDivisor);
    Stager stager(files, progress);
    VolumeReader reader(set.volume);
    const BackupVolumeCheck staged =
        checkBackupVolume(directory, volumeBytes(set.volume), std::ref(reader), set.volumeName,
                          [&](std::size_t index, std::span<const std::uint8_t> block) { stager.block(index, block); });
    const bool complete = stager.finish() && staged.ok();
    if (!complete) {
        removeStagingFiles(files);
        if (!staged.ok())
            return refused(reader.io() != 0 ? RestoreResult::Unreadable : RestoreResult::Changed, staged.error,
                           reader.io(), staged.problem);
        if (stager.io() == platform::IoWriteFailed) {
            // The drive filled while the staging files were written: the room is what to tell.
            RestoreOutcome outcome =
                refused(RestoreResult::NoRoom, "the drive filled while the files were staged", stager.io());
            outcome.bytesNeeded = bytes;
            return outcome;
        }
        return refused(RestoreResult::Failed, "a staging file could not be written", stager.io());
    }
    if (reader.digest() != judgedDigest) {
        removeStagingFiles(files);
        return refused(RestoreResult::Changed, "the volume changed while it was read");
    }
    return refused(RestoreResult::Done, "");
}

}  // namespace

std::uint64_t volumeBytes(platform::RecordFile& volume)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(volume.size(), 0));
}

RestoreOutcome restoreBackupSet(const BackupSetToRestore& set, const RestoreProgress& progress)
{
    // First reading: the set is judged whole, as the media tool judges it, before anything is written.
    VolumeReader checkReader(set.volume);
    const BackupSetJudgement judged = judgeBackupSet(set.directoryRecord, set.directoryName, volumeBytes(set.volume),
                                                     std::ref(checkReader), set.volumeName);
    if (!judged.ok())
        return refused(checkReader.io() != 0 ? RestoreResult::Unreadable : RestoreResult::Damaged, judged.error,
                       checkReader.io(), judged.problem);
    std::vector<PlannedFile> files = planFiles(judged.directory);
    for (std::size_t i = 0; i < files.size(); ++i)
        files[i].records = judged.recordCounts[i];

    std::string keptFolder;
    std::uint64_t bytes = 0;
    if (std::optional<RestoreOutcome> refusal = refuseDataFolder(files))
        return *refusal;
    if (std::optional<RestoreOutcome> refusal = prepareKeptFolder(files, keptFolder))
        return *refusal;
    if (std::optional<RestoreOutcome> refusal = refuseWithoutRoom(files, bytes))
        return *refusal;
    if (RestoreOutcome staged = stage(set, judged.directory, files, checkReader.digest(), bytes, progress);
        staged.result != RestoreResult::Done)
        return staged;
    RestoreOutcome outcome = moveIntoPlace(files, keptFolder);
    removeStagingFiles(files);
    return outcome;
}

RestoreOutcome restoreBackupSet(std::span<const std::uint8_t> directoryRecord, std::string_view directoryName,
                                std::string_view volumePath, const RestoreProgress& progress)
{
    platform::RecordFile volume(1);
    volume.assign(volumePath);
    volume.reset();
    if (const int io = platform::ioResult(); io != 0)
        return refused(RestoreResult::Unreadable, "cannot open the volume", io);
    const RestoreOutcome outcome = restoreBackupSet({directoryRecord, directoryName, volumePath, volume}, progress);
    volume.close();
    // The volume was only read: the outcome says whether every read succeeded.
    platform::ioResult();
    return outcome;
}

}  // namespace talvo
