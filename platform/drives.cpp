// Drive map, program paths and the per-drive current folders.
#include "platform/cp1252.h"
#include "platform/internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace talvo::platform {

using namespace detail;

namespace {

// The map used when TALVO_DRIVES is not set: C in the user's data folder, D the medium the
// program was started from, E, F, ... the removable media of the mount table.
struct DefaultMap {
    bool active = false;
    MountTable mounts;
    fs::path home;
    std::string user;
    fs::path c;  // root of C; empty when there is none
    fs::path winePrefix;  // the Wine prefix whose drives the map takes; empty: no prefix in use
    std::array<fs::path, 26> wineRoots;  // the drives of its dosdevices folder
    fs::path start;  // the start folder, canonical
    std::map<fs::path, char> removable;  // mount point -> letter, kept while it stays mounted
    std::array<fs::path, 26> roots;  // per letter; empty = no such drive
    std::array<bool, 26> readOnly{};
    std::set<std::string> noted;  // notes already written to standard error
};

// State shared by all functions below. Either `folder` or `defaults` supplies the drives; when
// neither is in use, driveInfo finds no drive at all.
struct DriveMapState {
    bool attempted = false;  // a load was tried (explicitly or lazily)
    fs::path folder;  // empty when no usable map is loaded (or the default map is in use)
    DefaultMap defaults;
    char currentDrive = 'C';
    // Indexed by letter minus 'A'. Each drive keeps its own folder while another drive is current,
    // so "D:x" is taken from D's folder even when C is current.
    std::array<std::vector<std::string>, 26> currentFolders;  // names below each root, CP1252
    std::function<std::int64_t(char)> diskFreeOverride;
};

// Never destroyed: record files in static storage may still resolve paths while the program ends.
DriveMapState& mapState()
{
    static auto* state = new DriveMapState;
    return *state;
}

// The last failure code not yet fetched; ioResult hands it out and resets it to 0.
int& pendingIo()
{
    static int code = 0;
    return code;
}

// A query before any load: the map of TALVO_DRIVES when it is set, else no drives at all. Only
// an explicit load makes the default map, so that nothing reads the host's mount table or makes
// drive C unasked (a test that forgot its map sees no drive of the machine).
void ensureLoaded()
{
    // A failed explicit load counts as an attempt too, so a query never replaces its empty result
    // with another map.
    if (mapState().attempted)
        return;
    const char* value = std::getenv("TALVO_DRIVES");
    if (value != nullptr && *value != '\0') {
        loadDriveMap(fs::path(value), nullptr);
    } else {
        mapState().attempted = true;
        mapState().folder.clear();
    }
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

char upperLetter(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The entry or marker "<L><suffix>" beside the drives, the letter in either case.
std::optional<fs::path> besideEntry(char letter, std::string_view suffix)
{
    // The folder is empty under the default map, so the markers (.fault, .readonly, .free) have no
    // effect there.
    const fs::path& folder = mapState().folder;
    if (folder.empty())
        return std::nullopt;
    // Upper case is tried first: with both "C" and "c" present, "C" is the drive.
    for (char l : {upperLetter(letter), static_cast<char>(upperLetter(letter) + 0x20)}) {
        fs::path p = folder / (std::string(1, l) + std::string(suffix));
        std::error_code ec;
        // The link itself is examined, not its target. A dangling link therefore still counts as
        // an entry, and driveInfo can report a drive without a medium.
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec)
            return p;
    }
    return std::nullopt;
}

// No value means there is no marker and the real file system is to be asked. Otherwise the first
// word of the marker must be a whole number: "1000" gives 1000, while "12k" or an empty file gives
// -1.
std::optional<std::int64_t> freeMarker(char letter)
{
    auto marker = besideEntry(letter, ".free");
    if (!marker)
        return std::nullopt;
    std::ifstream in(*marker);
    std::string text;
    in >> text;
    std::int64_t value = -1;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size())
        return -1;  // unreadable marker
    return value;
}

// The argument must be a letter, in either case: 'd' gives 3. Anything else yields an index
// outside the 26 entries, so callers check with isLetter first or pass a known letter.
std::size_t letterIndex(char letter)
{
    return static_cast<std::size_t>(upperLetter(letter) - 'A');
}

// The mount table is looked at again on each drive query, so without the set of notes the same
// line would be printed over and over.
void noteOnce(const std::string& note)
{
    if (mapState().defaults.noted.insert(note).second)
        std::fprintf(stderr, "drive map: %s\n", note.c_str());
}

// The mount whose mount point holds `p` most closely.
const MountEntry* containingMount(const std::map<fs::path, const MountEntry*>& visible, const fs::path& p)
{
    // Depth is counted in path components, not characters: for /media/usb/app the mount /media/usb
    // (three components with the root) beats / (one). The result is null when no mount holds the
    // path.
    const MountEntry* best = nullptr;
    for (const auto& [point, entry] : visible) {
        if (isInside(point, p)
            && (!best
                || std::distance(point.begin(), point.end()) > std::distance(best->point.begin(), best->point.end())))
            best = entry;
    }
    return best;
}

using VisibleMounts = std::map<fs::path, const MountEntry*>;

// The medium is the file system the program was started from; its mount point is the root,
// unless that is a system folder (then the start folder alone is the drive).
void placeStartMedium(DefaultMap& m, const VisibleMounts& visible, bool wine)
{
    const MountEntry* medium = containingMount(visible, m.start);
    fs::path d = medium && !isSystemFolder(medium->point, m.home, m.user) ? medium->point : m.start;
    if (isSystemFolder(d, m.home, m.user)) {
        noteOnce("the start folder " + m.start.string() + " is a system folder; there is no drive D");
    } else if (!wine) {
        m.roots[letterIndex('D')] = d;
    } else if (std::find(m.wineRoots.begin(), m.wineRoots.end(), d) == m.wineRoots.end()) {
        // A medium Wine has no letter for is D, or the first free letter when Wine gave D away.
        char letter = 0;
        for (char l : std::string_view("DEFGHIJKLMNOPQRSTUVWXYZ"))  // never C, the hard disk
            if (letter == 0 && m.roots[letterIndex(l)].empty())
                letter = l;
        if (letter == 0)
            noteOnce("no drive letter left for the start medium " + d.string());
        else
            m.roots[letterIndex(letter)] = d;
    }
}

// The mount points of removable media that have no letter yet, in the order of their names.
std::vector<fs::path> unletteredMedia(const DefaultMap& m, const VisibleMounts& visible)
{
    const auto rootFs = visible.find(fs::path("/"));
    std::vector<fs::path> media;
    for (const auto& [point, entry] : visible) {
        if (!isRemovableMountPoint(point) || isSystemFolder(point, m.home, m.user) || isPseudoFileSystem(entry->type))
            continue;
        if (std::find(m.roots.begin(), m.roots.end(), point) != m.roots.end())
            continue;  // the start medium, or a medium Wine names
        // The system's own disk shown a second time is no medium.
        if (rootFs != visible.end() && entry->root == "/" && entry->major == rootFs->second->major
            && entry->minor == rootFs->second->minor)
            continue;
        media.push_back(point);
    }
    return media;
}

// A medium keeps the letter it was given while it stays mounted; a new one takes the first free letter from E.
void letterRemovableMedia(DefaultMap& m, const std::vector<fs::path>& media, bool wine)
{
    std::erase_if(m.removable,
                  [&](const auto& kv) { return std::find(media.begin(), media.end(), kv.first) == media.end(); });
    std::array<bool, 26> used{};
    for (std::size_t i = 0; i < used.size(); ++i)
        used[i] = !m.roots[i].empty();
    if (!wine)
        used[letterIndex('C')] = used[letterIndex('D')] = true;
    for (const auto& [point, letter] : m.removable)
        used[letterIndex(letter)] = true;
    for (const fs::path& point : media) {
        if (m.removable.contains(point))
            continue;
        char free = 0;
        for (char l = 'E'; l <= 'Z' && free == 0; ++l)
            if (!used[letterIndex(l)])
                free = l;
        if (free == 0) {
            noteOnce("no drive letter left for " + point.string());
            continue;
        }
        used[letterIndex(free)] = true;
        m.removable[point] = free;
    }
    for (const auto& [point, letter] : m.removable)
        m.roots[letterIndex(letter)] = point;
}

// Works out D and the removable media again when the mount table changed.
void refreshDefaultMap()
{
    DefaultMap& m = mapState().defaults;
    std::vector<std::string> notes;
    const bool changed = m.mounts.refresh(&notes);
    for (const auto& note : notes)
        noteOnce(note);
    if (!changed)
        return;

    VisibleMounts visible;  // a later mount hides an earlier one at its place
    for (const MountEntry& entry : m.mounts.entries())
        visible[entry.point] = &entry;

    m.roots.fill({});
    m.readOnly.fill(false);
    const bool wine = !m.winePrefix.empty();
    if (wine)
        m.roots = m.wineRoots;
    else
        m.roots[letterIndex('C')] = m.c;
    if (!m.start.empty())
        placeStartMedium(m, visible, wine);
    letterRemovableMedia(m, unletteredMedia(m, visible), wine);
    for (std::size_t i = 0; i < m.roots.size(); ++i) {
        if (m.roots[i].empty())
            continue;
        const MountEntry* mount = containingMount(visible, m.roots[i]);
        m.readOnly[i] = mount != nullptr && mount->readOnly;
    }
}

// Creates the missing folders of `p`, each readable by its owner only, as data folders are.
bool createPrivateFolders(const fs::path& p, std::string* why)
{
    // Walks down from the top: for /home/u/.local it tries /, /home, /home/u and then
    // /home/u/.local, passing over those that exist. The mode applies to newly made folders;
    // existing ones keep theirs.
    fs::path partial;
    for (const auto& part : p) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = partial.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    // mkdir also reports EEXIST when a plain file has the name, so the last component still has to
    // be checked.
    if (!fs::is_directory(p, ec)) {
        *why = p.string() + " is not a folder";
        return false;
    }
    return true;
}

void loadDefaultMap()
{
    DriveMapState& st = mapState();
    DefaultMap& m = st.defaults;
    m.active = true;
    m.removable.clear();
    m.noted.clear();
    std::error_code ec;

    const passwd* account = ::getpwuid(::geteuid());
    const char* home = std::getenv("HOME");
    m.home = home != nullptr && home[0] == '/'             ? fs::path(home)
        : account != nullptr && account->pw_dir != nullptr ? fs::path(account->pw_dir)
                                                           : fs::path();
    if (!m.home.empty())
        m.home = fs::weakly_canonical(m.home, ec).lexically_normal();
    const char* user = std::getenv("USER");
    m.user = account != nullptr && account->pw_name != nullptr ? account->pw_name : user != nullptr ? user : "";

    // With a Wine prefix in use, the drives are Wine's, so that the program under Wine finds
    // what is installed; C is then Wine's drive C and is never made here.
    std::vector<std::string> wineNotes;
    m.winePrefix = winePrefixFor(m.home, &wineNotes);
    m.wineRoots.fill({});
    if (!m.winePrefix.empty())
        m.wineRoots = readWineDosDevices(m.winePrefix / "dosdevices", m.home, m.user, &wineNotes);
    for (const auto& note : wineNotes)
        noteOnce(note);

    // C: the user's own data folder (XDG_DATA_HOME, a relative value is ignored as XDG asks).
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path data = dataHome != nullptr && dataHome[0] == '/' ? fs::path(dataHome)
        : m.home.empty()                                      ? fs::path()
                                                              : m.home / ".local" / "share";
    m.c.clear();
    if (!m.winePrefix.empty()) {
        m.c = m.wineRoots[letterIndex('C')];
        if (m.c.empty())
            noteOnce("the Wine prefix " + m.winePrefix.string() + " has no drive C");
    } else if (data.empty()) {
        noteOnce("neither HOME nor XDG_DATA_HOME names a folder; there is no drive C");
    } else {
        fs::path c = (data / "talvo" / "drive_c").lexically_normal();
        std::string why;
        if (!createPrivateFolders(c, &why))
            noteOnce("drive C cannot be made: " + why);
        fs::path canonical = fs::canonical(c, ec);
        m.c = ec ? c : canonical;
        if (isSystemFolder(m.c, m.home, m.user)) {
            noteOnce(m.c.string() + " is a system folder; there is no drive C");
            m.c.clear();
        }
    }

    m.start = fs::canonical(fs::current_path(ec), ec);
    if (ec)
        m.start.clear();

    const char* seam = std::getenv(MountInfoVariable);
    const bool useSeam = seam != nullptr && *seam != '\0';
    m.mounts.reset(useSeam ? seam : "/proc/self/mountinfo", useSeam);
    refreshDefaultMap();
}

}  // namespace

// ---- I/O results -------------------------------------------------------------------------

int ioResult()
{
    // Reading clears the code, so a second call returns 0 until another failure is recorded.
    int code = pendingIo();
    pendingIo() = 0;
    return code;
}

void setIoResult(int code)
{
    // Success is ignored so that it cannot wipe out a failure nobody has read yet; a later failure
    // does replace an earlier one.
    if (code != 0)
        pendingIo() = code;
}

// ---- Drive map ---------------------------------------------------------------------------

bool loadDriveMap(std::string* error)
{
    // An unset or empty variable selects the default map. That branch returns true and leaves
    // *error alone even if C or D could not be set up.
    const char* value = std::getenv("TALVO_DRIVES");
    if (value == nullptr || *value == '\0') {
        DriveMapState& st = mapState();
        st.attempted = true;
        st.folder.clear();
        st.currentDrive = 'C';
        for (auto& names : st.currentFolders)
            names.clear();
        loadDefaultMap();
        return true;
    }
    return loadDriveMap(fs::path(value), error);
}

bool loadDriveMap(const fs::path& folder, std::string* error)
{
    DriveMapState& st = mapState();
    st.attempted = true;
    // The old map is dropped before the new folder is checked, so a failed load leaves no drives
    // instead of those of the previous map.
    st.folder.clear();
    // Without this, driveInfo would go on answering from the default map.
    st.defaults.active = false;
    st.currentDrive = 'C';
    for (auto& names : st.currentFolders)
        names.clear();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        if (error) {
            *error = "TALVO_DRIVES names \"" + folder.string()
                + "\", which is not a folder. It must name a folder whose entries C, D, ... "
                  "(folders or links to folders) are the drives.";
        }
        return false;
    }
    // Made absolute so that a later change of the working directory cannot shift the drives.
    fs::path absolute = fs::absolute(folder, ec);
    st.folder = ec ? folder : absolute.lexically_normal();
    return true;
}

// Empty both without a map and under the default map; usingDefaultDriveMap tells the two apart.
const fs::path& driveMapFolder()
{
    ensureLoaded();
    return mapState().folder;
}

bool usingDefaultDriveMap()
{
    ensureLoaded();
    return mapState().defaults.active;
}

const fs::path& wineDriveMapPrefix()
{
    ensureLoaded();
    static const fs::path none;
    return mapState().defaults.active ? mapState().defaults.winePrefix : none;
}

// Worked out afresh on each call, so an added marker or a removed medium shows at the next query.
// The root is filled in even when it is not a usable folder; callers must look at the state before
// using it.
DriveInfo driveInfo(char letter)
{
    ensureLoaded();
    DriveInfo info;
    if (!isLetter(letter))
        return info;
    if (mapState().defaults.active) {
        // Must precede the reads below, since it may rebuild the roots and the read-only flags.
        refreshDefaultMap();
        const DefaultMap& m = mapState().defaults;
        const fs::path& root = m.roots[letterIndex(letter)];
        if (root.empty())
            return info;
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        const bool isDir = !ec && fs::is_directory(canonical, ec) && !ec;
        info.root = isDir ? canonical : root;
        info.state = !isDir                   ? DriveState::NoMedium
            : m.readOnly[letterIndex(letter)] ? DriveState::WriteProtected
                                              : DriveState::Ready;
        return info;
    }
    auto entry = besideEntry(letter, "");
    if (!entry)
        return info;
    std::error_code ec;
    fs::path root = fs::canonical(*entry, ec);
    bool isDir = !ec && fs::is_directory(root, ec) && !ec;
    info.root = isDir ? root : *entry;
    // The order decides when several conditions hold: a fault marker wins over a missing folder,
    // and the read-only marker counts just for a folder that is there.
    if (besideEntry(letter, ".fault")) {
        info.state = DriveState::Faulty;
    } else if (!isDir) {
        info.state = DriveState::NoMedium;
    } else if (besideEntry(letter, ".readonly")) {
        info.state = DriveState::WriteProtected;
    } else {
        info.state = DriveState::Ready;
    }
    return info;
}

// Free bytes, or -1 when they cannot be told; letter 0 means the current drive. The sources are
// asked in the order override, marker, file system.
std::int64_t diskFree(char letter)
{
    ensureLoaded();
    char drive = letter == 0 ? mapState().currentDrive : upperLetter(letter);
    // Asked before the drive's state, so the override also answers for drives that do not exist.
    if (mapState().diskFreeOverride)
        return mapState().diskFreeOverride(drive);
    DriveInfo info = driveInfo(drive);
    if (info.state != DriveState::Ready && info.state != DriveState::WriteProtected)
        return -1;
    if (auto marker = freeMarker(drive))
        return *marker;
    struct statvfs vfs { };
    if (::statvfs(info.root.c_str(), &vfs) != 0)
        return -1;
    // Blocks available to ordinary users times the fragment size: 1000 blocks of 4096 give 4096000
    // bytes. Both are widened first so that the product is computed in 64 bits.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

void setDiskFreeOverride(std::function<std::int64_t(char)> fn)
{
    mapState().diskFreeOverride = std::move(fn);
}

// ---- Paths -------------------------------------------------------------------------------

namespace detail {

// Works on the text alone and does not check that drive or folders exist. With D's current folder
// at \a, "D:b\..\x" becomes drive D with the names a and x, while "D:\x" gives just x.
ParsedPath parsePath(std::string_view path)
{
    ensureLoaded();
    ParsedPath parsed;
    const DriveMapState& st = mapState();
    parsed.drive = st.currentDrive;
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
        parsed.drive = upperLetter(path[0]);
        path.remove_prefix(2);
    }
    // Tested after the drive prefix is removed, so "D:x" is relative to D's own folder and a bare
    // "D:" means that folder itself.
    if (path.empty() || !isSeparator(path.front())) {
        parsed.names = st.currentFolders[static_cast<std::size_t>(parsed.drive - 'A')];
    }
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = i;
        while (j < path.size() && !isSeparator(path[j]))
            ++j;
        std::string_view name = path.substr(i, j - i);
        if (name == "..") {
            if (!parsed.names.empty())
                parsed.names.pop_back();  // ".." stops at the root
        } else if (!name.empty() && name != ".") {
            // Host calls end a name at a zero byte and would reach a different file. The name is
            // still kept, so the full text shows it.
            if (name.find('\0') != std::string_view::npos)
                parsed.valid = false;
            parsed.names.emplace_back(name);
        }
        i = j + 1;
    }
    return parsed;
}

char driveOf(std::string_view path)
{
    ensureLoaded();
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0]))
        return upperLetter(path[0]);
    return mapState().currentDrive;
}

// Without names this gives the root with its backslash, as in "C:\"; with names there is no
// backslash at the end.
std::string fullText(char drive, const std::vector<std::string>& names)
{
    std::string full{drive, ':', '\\'};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            full += '\\';
        full += names[i];
    }
    return full;
}

// Compares whole components, so /media/usb1 is not inside /media/usb, while a folder is inside
// itself. The root must not end in a slash, since that adds an empty last component which matches
// nothing below it.
bool isInside(const fs::path& root, const fs::path& p)
{
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q)
            return false;
    }
    return true;
}

// Finds the host's spelling of a name. An exact match wins; otherwise the folder is searched
// ignoring case, and the smallest name in byte order is taken so the result does not depend on the
// listing order. For "readme.txt", README.TXT is preferred to Readme.txt.
std::optional<std::string> matchName(const fs::path& dir, std::string_view name)
{
    std::string spelled = fromCp1252(name);
    std::error_code ec;
    if (fs::symlink_status(dir / spelled, ec).type() != fs::file_type::not_found && !ec)
        return spelled;
    std::optional<std::string> best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string hostName = it->path().filename().string();
        bool ok = false;
        std::string asCp = toCp1252(hostName, &ok);
        // Host names CP1252 cannot hold are skipped, as their '?' form could stand for several
        // files.
        if (ok && equalsIgnoreCaseCp1252(asCp, name) && (!best || hostName < *best))
            best = hostName;
    }
    return best;
}

// True when a link leads out of the drive or its target cannot be determined. Only the last
// component is examined, so the folders above it must have been checked already, as lookupNames
// does on its way down.
bool escapesRoot(const fs::path& root, const fs::path& host)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(host, ec)))
        return false;
    // Follow the chain by hand: a dangling link names its target only through read_symlink.
    fs::path p = host;
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(p, ec))) {
            // Accepts missing trailing parts, so a link to a file not yet created inside the root
            // is still allowed.
            fs::path target = fs::weakly_canonical(p, ec);
            return ec || !isInside(root, target);
        }
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return true;
        // A relative target counts from the folder of its link: /media/usb/x pointing to ../other
        // leads to /media/other, outside /media/usb.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return true;  // a loop of links
}

// Walks the names down from the drive's root. Missing folders on the way are errors, but a missing
// last name is not: the result then has `exists` false and the host path where it could be
// created.
HostLookup lookupNames(char drive, const std::vector<std::string>& names)
{
    HostLookup out;
    out.drive = drive;
    DriveInfo info = driveInfo(drive);
    out.state = info.state;
    switch (info.state) {
    case DriveState::Absent:
        out.io = IoPathNotFound;
        return out;
    case DriveState::NoMedium:
    case DriveState::Faulty:
        out.io = IoNotReady;
        return out;
    case DriveState::Ready:
    case DriveState::WriteProtected:
        break;
    }
    out.root = info.root;
    fs::path dir = info.root;
    std::error_code ec;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto hostName = matchName(dir, names[i]);
        if (!hostName) {
            out.io = IoPathNotFound;
            return out;
        }
        fs::path next = dir / *hostName;  // joined lexically on the real root, checked below
        // Checked before descending, so nothing beyond a link that leaves the drive is searched.
        if (escapesRoot(info.root, next)) {
            out.io = IoAccessDenied;
            return out;
        }
        if (!fs::is_directory(next, ec)) {
            out.io = IoPathNotFound;
            return out;
        }
        dir = next;
    }
    if (names.empty()) {
        out.host = dir;
        out.exists = out.isDir = true;
        return out;
    }
    auto hostName = matchName(dir, names.back());
    // An existing entry keeps its spelling on disk; a new one gets the caller's spelling in UTF-8.
    out.host = dir / (hostName ? *hostName : fromCp1252(names.back()));
    if (hostName && escapesRoot(info.root, out.host)) {
        out.io = IoAccessDenied;
        return out;
    }
    auto status = fs::status(out.host, ec);
    out.exists = !ec && fs::exists(status);
    out.isDir = out.exists && fs::is_directory(status);
    return out;
}

HostLookup lookupPath(std::string_view path)
{
    ParsedPath parsed = parsePath(path);
    if (!parsed.valid) {
        HostLookup out;
        out.drive = parsed.drive;
        out.io = IoPathNotFound;
        return out;
    }
    return lookupNames(parsed.drive, parsed.names);
}

int ioFromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return IoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return IoPathNotFound;
    case EROFS:
        return IoWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return IoWriteFailed;
    case EAGAIN:
        return IoSharingViolation;
    case EEXIST:
        return IoAlreadyExists;
    case EMFILE:
    case ENFILE:
        return IoTooManyOpenFiles;
    default:
        return IoAccessDenied;
    }
}

}  // namespace detail

// `full` is filled in even on failure, in the caller's spelling; `host` is set only when the
// lookup succeeds, which includes a last name that does not exist yet.
Resolved resolvePath(std::string_view path)
{
    ParsedPath parsed = parsePath(path);
    Resolved r;
    r.drive = parsed.drive;
    r.full = fullText(parsed.drive, parsed.names);
    HostLookup found = parsed.valid ? lookupNames(parsed.drive, parsed.names) : HostLookup{};
    r.io = parsed.valid ? found.io : IoPathNotFound;
    if (r.io == IoOk)
        r.host = found.host;
    return r;
}

// ---- Current directory -------------------------------------------------------------------

std::string currentDir()
{
    ensureLoaded();
    const DriveMapState& st = mapState();
    // Built from the remembered names; whether the folder still exists is not checked.
    return fullText(st.currentDrive, st.currentFolders[static_cast<std::size_t>(st.currentDrive - 'A')]);
}

int setCurrentDir(std::string_view path)
{
    // parsePath would take an empty path as the current folder and let it succeed.
    if (path.empty())
        return IoPathNotFound;
    ParsedPath parsed = parsePath(path);
    if (!parsed.valid)
        return IoPathNotFound;
    HostLookup found = lookupNames(parsed.drive, parsed.names);
    if (found.io != IoOk)
        return found.io;
    // lookupNames accepts a missing last name, so existence has to be tested here.
    if (!found.exists || !found.isDir)
        return IoPathNotFound;
    DriveMapState& st = mapState();
    // State changes only after all checks, so a failed call leaves drive and folder as they were.
    // Success switches the drive as well as its folder.
    st.currentDrive = parsed.drive;
    st.currentFolders[static_cast<std::size_t>(parsed.drive - 'A')] = std::move(parsed.names);
    return IoOk;
}

bool adoptHostWorkingDirectory()
{
    std::error_code ec;
    fs::path cwd = fs::canonical(fs::current_path(ec), ec);
    if (ec)
        return false;
    char best = 0;
    std::size_t bestDepth = 0;
    // C to Z come before A and B; as a later root must be strictly deeper to win, equal depths go
    // to the letter listed first.
    for (char letter : std::string_view("CDEFGHIJKLMNOPQRSTUVWXYZAB")) {
        DriveInfo info = driveInfo(letter);
        if (info.state != DriveState::Ready && info.state != DriveState::WriteProtected)
            continue;
        if (!isInside(info.root, cwd))
            continue;
        std::size_t depth = static_cast<std::size_t>(std::distance(info.root.begin(), info.root.end()));
        // The deepest root wins: in /media/usb/app/x, a drive at /media/usb/app is chosen over one
        // at /media/usb, leaving x as the current folder.
        if (best == 0 || depth > bestDepth)
            best = letter, bestDepth = depth;
    }
    if (best == 0)
        return false;
    std::vector<std::string> names;
    fs::path relative = cwd.lexically_relative(driveInfo(best).root);
    for (const auto& part : relative) {
        std::string name = part.string();
        // When the working directory is the root itself, the relative path is ".", which must
        // leave the list empty.
        if (!name.empty() && name != ".")
            names.push_back(toCp1252(name));
    }
    DriveMapState& st = mapState();
    st.currentDrive = best;
    st.currentFolders[static_cast<std::size_t>(best - 'A')] = std::move(names);
    return true;
}

}  // namespace talvo::platform
