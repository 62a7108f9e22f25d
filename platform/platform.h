// The platform layer: our stand-in for the Windows services the installer was written against.
//
// Program paths are CP1252 texts ("\VOVOVAV\KASSE\stamm.dat", "C:\WSICH-TALVOD\KAS00000.W01",
// "X:xxx"); host file names are UTF-8. Drive letters are mapped onto host folders by the drive
// map (TALVO_DRIVES, or the default map of the mount table). No path ever resolves outside its
// drive's root folder.
//
// File operations follow the Pascal convention: an operation that fails leaves a pending I/O
// result, fetched and cleared by ioResult(); a successful operation leaves it unchanged.
//
// Like the program it serves, the layer runs on one thread; nothing here is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::platform {

// ---- I/O results -------------------------------------------------------------------------

enum IoCode : int {
    IoOk = 0,
    IoFileNotFound = 2,
    IoPathNotFound = 3,
    IoTooManyOpenFiles = 4,  // the process may open no more files
    IoAccessDenied = 5,
    IoNotSameDevice = 17,
    IoNoMoreFiles = 18,
    IoWriteProtected = 19,
    IoNotReady = 21,
    IoWriteFault = 29,
    IoReadFault = 30,
    IoGeneralFailure = 31,  // a drive that reports a hardware fault, outside the drive probe
    IoSharingViolation = 32,
    IoNotSupported = 50,  // the file system cannot do it (exchangeFiles)
    IoReadPastEnd = 100,
    IoWriteFailed = 101,
    IoFileNotOpen = 103,
    IoNegativeSeek = 131,
    IoAlreadyExists = 183,  // createDir on a name that exists
};

// Fetches and clears the pending I/O result.
int ioResult();
// Leaves a pending I/O result (0 leaves the pending one unchanged).
void setIoResult(int code);

// ---- Drive map ---------------------------------------------------------------------------
//
// The folder named by TALVO_DRIVES holds one entry per drive, named by its letter (either case):
//   C -> a directory or a symlink to one: a ready drive with that directory as its root
//   D -> a symlink whose target is missing (or an entry that is no directory): no medium (21)
// and optional markers beside an entry (letter in either case):
//   C.readonly  write-protected medium: reads pass; create, write, delete, createDir give 19
//   C.fault     hardware fault: opening or creating a file there gives 31 (a probe file that
//               asks for it throws HardwareFault instead); a directory search, fileExists and
//               the like answer 21 / false
//   C.free      a decimal byte count that diskFree reports for the drive (-1 = undeterminable)
// The map is read anew on every query, so tests may change it while the program runs.

enum class DriveState {
    Absent,  // no entry for the letter
    NoMedium,  // a symlink whose target is missing: not ready (21)
    Ready,  // a directory, or a symlink to one
    WriteProtected,  // ready, with a marker "<L>.readonly" beside the entry: reads pass, writes give 19
    Faulty,  // a marker "<L>.fault" beside the entry: probing it raises HardwareFault
};

struct DriveInfo {
    DriveState state = DriveState::Absent;
    std::filesystem::path root;  // host folder of the drive (valid for Ready and WriteProtected)
};

// Raised by opening or creating a probe file (setRaiseHardwareFaults) on a drive whose probing
// reports a hardware fault; every other file gets the I/O result 31 there.
struct HardwareFault {
    char drive;
};

//
// When TALVO_DRIVES is not set (or empty) the default map applies, which needs no setting:
//   C  $XDG_DATA_HOME/talvo/drive_c (default ~/.local/share/talvo/drive_c), made when loaded
//   D  the medium the program was started from: the mount point of the file system holding the
//      host working directory, or that directory itself when the mount point is a system folder
//   E, F, ...  file systems mounted at /media/X[/Y], /run/media/USER/X or /mnt/X[/Y], in the
//      order of their mount points; a medium keeps its letter while it stays mounted, a new
//      one takes the first free letter
// read from /proc/self/mountinfo (or the file named by TALVO_MOUNTINFO, for tests), again
// whenever the kernel reports a mount or an unmount. A file system mounted read-only ("ro") is
// a write-protected drive; free space is that of the real file system. "/", the folders
// directly below it, the system's trees, the home folder and the folders above it never become
// a drive (isSystemFolder in platform/internal.h). Mount table lines that cannot be used
// (damaged, a mount point with a control character or over 4095 bytes) are left out with a
// note on standard error; every other name (blanks, non-ASCII) is a drive root like any other.
inline constexpr const char* MountInfoVariable = "TALVO_MOUNTINFO";

// Loads the drive map from the folder named by TALVO_DRIVES (or the given folder), or the
// default map when the variable is not set. On failure (TALVO_DRIVES names no folder) returns
// false and sets *error (when given) to a message that names the variable. Loading makes C the
// current drive and every drive's root its current folder. Queries made before any load load
// the map of TALVO_DRIVES once, or, when it is not set, see no drives at all: the default map is
// made by an explicit load only.
bool loadDriveMap(std::string* error);
bool loadDriveMap(const std::filesystem::path& folder, std::string* error);
// The folder of the map; empty with the default map.
const std::filesystem::path& driveMapFolder();
bool usingDefaultDriveMap();
// The Wine prefix whose dosdevices the default map takes its drives from (WINEPREFIX, else
// ~/.wine when it holds dosdevices/): c: ... y: that are or link to folders (a dangling link: a
// drive without a medium); z:, devices, upper-case entries and links into system folders never.
// The start medium keeps Wine's letter for it, else D, else the first free letter; other media
// follow as above. Empty when the map is not Wine's.
const std::filesystem::path& wineDriveMapPrefix();

// Letter in either case; anything but A..Z is Absent.
DriveInfo driveInfo(char letter);

// Free bytes of a drive (0 = the current drive); -1 when they cannot be determined.
// A file "<L>.free" beside the entry holding a decimal number overrides the real value.
std::int64_t diskFree(char letter = 0);
// Test seam: replaces the free-space answer for every drive (empty function = real answer).
void setDiskFreeOverride(std::function<std::int64_t(char)> fn);

// ---- Paths and the current directory ------------------------------------------------------

struct Resolved {
    int io = IoOk;  // 0, or 3 / 21 / 2 ... when the path cannot be resolved
    char drive = 0;  // upper-case drive letter
    std::filesystem::path host;  // host path (existing names matched case-insensitively)
    std::string full;  // normalised program path "X:\A\B" in CP1252
};

// Resolves a program path. Every name but the last must exist as a folder; the last one is
// matched case-insensitively when present and taken as spelled when not.
Resolved resolvePath(std::string_view path);

// "X:\FOLDER\SUB" (no trailing backslash except at the root "X:\").
std::string currentDir();
// Changes drive and folder as on Windows ("D:\", "D:", "\VOVOVAV", "KASSE"). Returns the I/O result.
int setCurrentDir(std::string_view path);
// Expresses the host working directory as the current directory on the drive whose root holds it.
// Returns false when no drive of the map holds it. When several roots hold it (nested drive
// folders), the innermost root wins; among equal roots the first of C..Z, A, B.
bool adoptHostWorkingDirectory();

// ---- Files and folders -------------------------------------------------------------------

enum class FileMode { ReadOnly, ReadWrite };
void setFileMode(FileMode mode);
FileMode fileMode();

// fileExists is true for files only (not folders). deleteFile, createDir, renameFile and
// setCurrentDir report through their results and leave the pending I/O result alone.
bool fileExists(std::string_view path);
bool folderExists(std::string_view path);
bool deleteFile(std::string_view path);  // true on success
// Moves a file to a new name on the same drive, replacing a file of that name, in one step: a
// reader sees either the old file or the new one, never a mix. I/O result: 2 (no source), 3,
// 5 (the target is a folder), 17 (another drive), 19, 21, 31, 32 (the target is held by another
// process, as Windows refuses to replace a file in use).
// With FolderSync::Later the rename is made durable only by a later syncFolders for the target,
// so that many renames into one folder cost one sync.
enum class FolderSync { Now, Later };
int renameFile(std::string_view from, std::string_view to, FolderSync sync = FolderSync::Now);
// Swaps two files of one drive in one step, so that each name always holds a whole file: an
// update puts a new file in place and keeps the old one under the new one's name, and a second
// swap puts the old one back. Counted as a rename by the fault seams. I/O result as renameFile,
// and 2 when either file is missing; 50 where the file system cannot swap (nothing changes then).
int exchangeFiles(std::string_view first, std::string_view second, FolderSync sync = FolderSync::Now);
// Makes the renames into the folders of `paths` durable, each folder synced once.
void syncFolders(const std::vector<std::string>& paths);
// 32 when another process holds the existing file at `path` open (a lock), else 0.
int fileInUse(std::string_view path);
// I/O result: 183 (IoAlreadyExists) when the name exists, as Windows' CreateDirectory reports;
// 3 when the parent folder is missing, 19 on a write-protected medium, 21 not ready.
int createDir(std::string_view path);

struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    auto operator<=>(const DateTime&) const = default;
};
// Last-write time in local time; nullopt when the file does not exist.
std::optional<DateTime> fileTime(std::string_view path);
// "dd.mm.yyyy hh:mm:ss"
std::string dateTimeText(const DateTime& t);

// A file of fixed-size records, without header, addressed from record 0.
class RecordFile {
public:
    explicit RecordFile(std::uint32_t recordSize = 128);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    void assign(std::string_view path);  // binds the program path; no I/O
    void setRecordSize(std::uint32_t recordSize);  // while closed
    std::uint32_t recordSize() const;
    const std::string& path() const;

    // Opening takes an advisory record lock (shared for read-only, exclusive for read/write);
    // a lock held by another process gives 32 and, for rewrite, leaves the file untouched.
    // Within one process opens never conflict. A drive with a hardware fault throws HardwareFault.
    // Only plain files are opened: a folder, FIFO, socket or device gives 5 at once (the open
    // never waits for a writer or a device), and rewrite leaves such a name as it is.
    void reset();  // open an existing file, read-only or read/write per fileMode(): 2, 3, 5 (not
                   // a plain file), 19 (read/write on a write-protected medium), 21, 32
    void rewrite();  // create or truncate, read/write: 3, 5, 19, 21, 32
    // Creates the file anew, read/write, never writing through what the name held: a file or
    // link of that name (a leftover temporary file) is removed first, its target untouched,
    // and the new file is made exclusively. 5 when the name holds a folder, 3, 19, 21, or the
    // result of the failed removal.
    void createNew();
    void close();  // 103 when not open
    bool isOpen() const;
    // Forces what was written onto the medium (a crash after it keeps the bytes): 103 when not
    // open, the host's result when it fails.
    void flush();
    // Starts writing what was written onto the medium without waiting for it, so that a later
    // flush() finds little left to do. No I/O result: flush() reports any failure.
    void startFlush();
    // A drive probe: opening or creating this file on a drive with a hardware fault throws
    // HardwareFault instead of giving 31.
    void setRaiseHardwareFaults(bool raise);

    void seek(std::int64_t record);  // 131 for a negative record; 103 when not open
    std::int64_t size();  // in records (a partial last record does not count)
    std::int64_t position();  // in records
    bool eof();

    // One record. A partial record at the end gives 100, the bytes read stay in the buffer; a
    // host read error gives 30 (read fault), never 100.
    void read(void* record);
    void write(const void* record);  // 5 on a file opened read-only, 101 when not all was written
    // Several records. With `done` the count actually moved is stored and a short transfer is no
    // error; without it a short read gives 100 and a short write 101.
    void blockRead(void* buffer, std::int64_t records, std::int64_t* done = nullptr);
    void blockWrite(const void* buffer, std::int64_t records, std::int64_t* done = nullptr);

    // Test seams, counted over the write (write, blockWrite) or read (read, blockRead) calls of
    // every open file in the process: the Nth following one (1 = the next one) moves nothing
    // and fails with the given result. 0 disarms. More seams below (armFault).
    static void failNthWrite(int n, int code = IoWriteFailed);
    static void failNthRead(int n, int code = IoReadPastEnd);

private:
    struct Impl;
    Impl* m_impl;
};

// ---- Fault seams for tests ----------------------------------------------------------------
//
// Every read (read, blockRead), write (write, blockWrite) and rename (renameFile) of the process
// is counted. One fault per kind of operation can be armed for the Nth following operation of
// that kind (1 = the next one); it fires once:
//   Fail   the operation moves nothing and leaves the given I/O result
//   Short  a write moves half of its bytes (rounded down) and leaves no result when the caller
//          asked for the count moved (blockWrite with `done`), as a full disk does
//   Kill   the process ends at once by SIGKILL: a write first moves half of its bytes, a
//          rename does not happen
//   FailOnward  as Fail, and every later operation of that kind fails too (a folder that turned
//          read-only), until disarmed; armed in process only
// The environment variable TALVO_FAULT arms them at start (armFaultsFromEnvironment), for runs in
// child processes: comma-separated items "write:17:101", "read:5:30", "rename:2:5",
// "short-write:4", "kill-write:23", "kill-rename:3" (operation, N, and for a plain failure the
// I/O result; without it 101 for writes, 30 for reads, 5 for renames).

enum class FaultOp { Read, Write, Rename };
enum class FaultAction { Fail, Short, Kill, FailOnward };

void armFault(FaultOp op, int n, FaultAction action, int code = 0);
void disarmFaults();
// Parses and arms a TALVO_FAULT text; false (with *error) for a text it does not understand,
// and then nothing is armed.
bool armFaultsFromText(std::string_view text, std::string* error);
// Arms the faults of TALVO_FAULT when it is set; false (with *error) when it cannot be read.
bool armFaultsFromEnvironment(std::string* error);

struct OperationCounts {
    std::int64_t reads = 0;
    std::int64_t writes = 0;
    std::int64_t renames = 0;
};
// Operations counted since the start of the process (or the last reset).
OperationCounts operationCounts();
void resetOperationCounts();

// ---- Directory search --------------------------------------------------------------------

enum Attr : std::uint32_t {
    AttrReadOnly = 0x01,
    AttrHidden = 0x02,
    AttrSysFile = 0x04,
    AttrVolumeId = 0x08,
    AttrDirectory = 0x10,
    AttrArchive = 0x20,
    AttrAnyFile = 0x3F,
};

struct SearchRec {
    std::string name;  // CP1252
    std::uint32_t attr = 0;
    std::int64_t size = 0;
    DateTime time;
    struct State;
    std::shared_ptr<State> state;
};

// Wildcards "*", "?", "*.*" in the last name, matched ignoring case; as on Windows a trailing
// ".*" also matches names without a dot. Directories are returned only when the attribute mask
// asks for them; ordinary files always match; "." and ".." never. Files carry AttrArchive, plus
// AttrReadOnly without the owner's write permission. Matches come in name order (upper-cased
// CP1252) as a snapshot taken by findFirst. findFirst returns 0, 2 when nothing matches, 3 or
// 21 for a folder or drive that is not there (also on a drive with a hardware fault); findNext
// 0 or 18 after the last match. Neither touches the pending I/O result.
int findFirst(std::string_view pattern, std::uint32_t attr, SearchRec& rec);
int findNext(SearchRec& rec);
void findClose(SearchRec& rec);

// ---- Process services --------------------------------------------------------------------

constexpr unsigned SemFailCriticalErrors = 0x0001;
constexpr unsigned SemNoOpenFileErrorBox = 0x8000;
unsigned setErrorMode(unsigned mode);  // returns the previous mode
unsigned errorMode();

// Named mutexes, session-wide, held until the handle is closed or the process ends.
using Handle = std::intptr_t;
constexpr int ErrorAlreadyExists = 183;
// Returns a handle (0 on failure); *lastError becomes 183 when the name already existed (the
// handle then owns nothing: closing it leaves the name to its holder), else 0. An empty name
// gives an unnamed mutex. Names are case-sensitive.
Handle createMutex(std::string_view name, int* lastError);
void closeHandle(Handle h);
// Folder that holds the names: TALVO_MUTEX_DIR, else a per-user folder below /tmp.
void setMutexFolder(const std::filesystem::path& folder);
std::filesystem::path mutexFolder();

// ---- Wine --------------------------------------------------------------------------------

inline constexpr const char* WinePrefixVariable = "WINEPREFIX";
// The Windows helper that asks the Wine server about the guard's names; it lies beside the
// installer's executable.
inline constexpr const char* WineProbeName = "talvo-mutex-probe.exe";

// The Wine prefix in use ($WINEPREFIX, else ~/.wine, when it holds dosdevices/); empty if none.
std::filesystem::path winePrefixInUse();

struct WineQuestion {
    std::filesystem::path wine;  // the wine program
    std::filesystem::path probe;  // talvo-mutex-probe.exe
    std::filesystem::path prefix;  // given to Wine through WINEPREFIX
    int timeoutMs = 5000;
};
struct WineMutexAnswer {
    enum class Outcome {
        NotAsked,  // no prefix in use, or no wine on PATH: nothing to ask, no error
        Answered,
        NoAnswer,  // Wine did not answer (in time, or understandably); see note
    };
    Outcome outcome = Outcome::NotAsked;
    std::vector<std::string> held;  // of "TALVO.EXE", "BOMTRAX.EXE", "FENIK.EXE", in that order
    std::string note;
};
// Runs the probe under Wine (no shell; the prefix in the environment, WINEDEBUG=-all) and reads
// which of the three names a program under Wine holds. A Wine that has not answered within the
// time (or has not ended by then) is ended with its process group.
WineMutexAnswer askWineMutexes(const WineQuestion& question);
// The same for the prefix in use, the first "wine" on PATH and the probe beside this program.
WineMutexAnswer askWineMutexes();

// Millisecond tick count since an arbitrary start; wraps after 2^32.
std::uint32_t tickCount();
void setTickSource(std::function<std::uint32_t()> source);  // empty = the real clock

// Platform identifier: 2 = NT family (what Linux reports), other values the older family.
int platformId();
void setPlatformId(int id);

// Beep: returns after the duration. ALSA where a device opens, a silent wait otherwise.
void beep(std::uint32_t frequency, std::uint32_t durationMs);
void setBeepSink(std::function<void(std::uint32_t, std::uint32_t)> sink);  // empty = real

// I/O ports: a bank of 65536 bytes; nothing real is ever touched.
std::uint8_t portIn(std::uint16_t port);
void portOut(std::uint16_t port, std::uint8_t value);
struct PortAccess {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
};
const std::vector<PortAccess>& portLog();
void resetPorts();

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
// The layer has no screen of its own: the windows take the work area from the screen they are on
// (resources/windowlayout). A provider set here stands in for every screen (test seam);
// screenWorkArea() without one is a 1024 x 768 area.
Rect screenWorkArea();
std::optional<Rect> screenWorkAreaOverride();
void setScreenWorkAreaProvider(std::function<Rect()> provider);

// The folder of the running program (helpers that travel with it lie there): that of
// /proc/self/exe, or of argv[0] when the program was started through the dynamic loader (as a
// medium's launcher starts it), which /proc/self/exe then is.
std::filesystem::path programFolder();
// The same rule on given paths: `exePath` as /proc/self/exe names it, `argv0` as the program got it.
std::filesystem::path programFolderOf(const std::filesystem::path& exePath, const std::string& argv0);
// Open files: raises the process's limit to the most it may have, then says how many more files
// it can open (0 when even that cannot be told).
int freeFileDescriptors();

// Ends the process at once; no end-of-program procedures run.
[[noreturn]] void exitProcess(int code);
// Orderly end: end-of-program procedures run (last registered first), then the process ends.
[[noreturn]] void haltProgram(int code);
void addExitProc(std::function<void()> proc);
void runExitProcs();  // runs and forgets them
// Test seam: called instead of ending the process; must not return (throw or _exit).
void setProcessEndHook(std::function<void(int code, bool orderly)> hook);

}  // namespace talvo::platform
