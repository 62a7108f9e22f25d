// Folders, file facts and the directory search.
#include "platform/cp1252.h"
#include "platform/internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::platform {

using namespace detail;

namespace detail {

// Turns program paths into host paths through the lookup functions and answers questions about
// files and folders, deletes files, creates folders and searches a folder by wildcard. A search
// does all its reading in findFirst, which stores a sorted list of matches in the record's state;
// findNext then steps through that list without touching the disk, and findClose drops it. Most
// failures come back as Io codes, false or an empty optional.
DateTime localDateTime(long long seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace detail

namespace {

// Both a write-protected and an absent drive count as not writable.
bool writable(DriveState state)
{
    return state == DriveState::Ready;
}

}  // namespace

bool fileExists(std::string_view path)
{
    HostLookup found = lookupPath(path);
    return found.io == IoOk && found.exists && !found.isDir;
}

bool folderExists(std::string_view path)
{
    HostLookup found = lookupPath(path);
    return found.io == IoOk && found.exists && found.isDir;
}

bool deleteFile(std::string_view path)
{
    HostLookup found = lookupPath(path);
    // Folders are refused here, and the drive state is checked because the host itself might well
    // allow the removal.
    if (found.io != IoOk || !found.exists || found.isDir || !writable(found.state))
        return false;
    return ::unlink(found.host.c_str()) == 0;
}

int createDir(std::string_view path)
{
    ParsedPath parsed = parsePath(path);
    if (!parsed.valid)
        return IoPathNotFound;
    HostLookup found = lookupNames(parsed.drive, parsed.names);
    if (found.io != IoOk)
        return found.io;
    // Tested before write protection, so an existing folder on a protected drive reports that it
    // exists.
    if (parsed.names.empty() || found.exists)
        return IoAlreadyExists;  // the root exists too
    if (found.state == DriveState::WriteProtected)
        return IoWriteProtected;
    // The process umask narrows these permissions.
    if (::mkdir(found.host.c_str(), 0777) != 0) {
        // errno is saved at once, before another call can change it. ENOENT here means that a
        // parent folder is missing.
        int err = errno;
        return err == ENOENT ? IoPathNotFound : ioFromErrno(err);
    }
    return IoOk;
}

// Works for folders as well as files, and gives the time of last modification in local time.
std::optional<DateTime> fileTime(std::string_view path)
{
    HostLookup found = lookupPath(path);
    if (found.io != IoOk || !found.exists)
        return std::nullopt;
    struct stat st { };
    if (::stat(found.host.c_str(), &st) != 0)
        return std::nullopt;
    return localDateTime(st.st_mtim.tv_sec);
}

std::string dateTimeText(const DateTime& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return text;
}

// ---- Directory search --------------------------------------------------------------------

struct SearchRec::State {
    std::vector<SearchRec> matches;  // name, attr, size and time of each match, in order
    // Index of the next match to hand out; it equals the size of matches once the search is used
    // up.
    std::size_t next = 0;
};

namespace {

// Windows-style wildcard match on upper-cased CP1252 names: "*" any run, "?" one character.
bool wildMatch(std::string_view pattern, std::string_view name)
{
    // starP and starN remember the last "*" and where its run ends in the name. On a mismatch the
    // run grows by one character and matching resumes behind the star. For "*.TXT" and "A.TXT.TXT"
    // the first ".TXT" uses up the pattern too early, so the run grows until it covers "A.TXT".
    // Only the last star needs to be retried.
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "ABC*" accepts "ABC".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// As Windows: a trailing ".*" also matches names without a dot, so "*.*" matches every name.
bool nameMatches(const std::string& upperPattern, const std::string& upperName)
{
    if (wildMatch(upperPattern, upperName))
        return true;
    if (upperPattern.size() >= 2 && upperPattern.ends_with(".*")) {
        // "README.*" is tried again as "README", which equals the name without a dot.
        return wildMatch(std::string_view(upperPattern).substr(0, upperPattern.size() - 2), upperName);
    }
    return false;
}

// Needs an open state with a match left; both callers make sure of that. The state itself stays in
// place, so the search can go on.
void fillFromState(SearchRec& rec)
{
    const SearchRec& m = rec.state->matches[rec.state->next++];
    rec.name = m.name;
    rec.attr = m.attr;
    rec.size = m.size;
    rec.time = m.time;
}

}  // namespace

int findFirst(std::string_view pattern, std::uint32_t attr, SearchRec& rec)
{
    // An earlier search is dropped first, so after a failure findNext reports no more files
    // instead of old matches.
    findClose(rec);
    ParsedPath parsed = parsePath(pattern);
    if (!parsed.valid)
        return IoPathNotFound;
    // Read from the raw text because parsePath drops empty names. For "C:\DATA\*.TXT" the last
    // name becomes the pattern and DATA the folder; for "C:\DATA\" DATA stays a folder and the
    // pattern is empty.
    bool trailingSeparator = !pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/');
    std::string namePattern;
    if (!trailingSeparator && !parsed.names.empty()) {
        namePattern = upperCp1252(parsed.names.back());
        parsed.names.pop_back();
    }
    HostLookup found = lookupNames(parsed.drive, parsed.names);
    if (found.io != IoOk)
        return found.io;
    if (!found.exists || !found.isDir)
        return IoPathNotFound;
    const fs::path& dir = found.host;
    // Comes after the folder checks, so a missing folder is still reported as a path not found.
    if (namePattern.empty())
        return IoFileNotFound;

    auto state = std::make_shared<SearchRec::State>();
    std::error_code ec;
    // The error_code forms are used so that a folder that cannot be read does not throw.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string hostName = it->path().filename().string();
        SearchRec m;
        m.name = toCp1252(hostName);
        if (!nameMatches(namePattern, upperCp1252(m.name)))
            continue;
        if (escapesRoot(found.root, it->path()))
            continue;  // never report what lies outside
        struct stat st { };
        if (::stat(it->path().c_str(), &st) != 0)
            continue;  // a dangling link
        if (S_ISDIR(st.st_mode)) {
            // Folders are listed only on request, while files are listed whatever attr holds.
            if (!(attr & AttrDirectory))
                continue;
            m.attr = AttrDirectory;
        } else {
            m.attr = AttrArchive;
            m.size = static_cast<std::int64_t>(st.st_size);
        }
        // Looks at the owner's write bit alone, not at whether this process may write.
        if (!(st.st_mode & S_IWUSR))
            m.attr |= AttrReadOnly;
        m.time = localDateTime(st.st_mtim.tv_sec);
        state->matches.push_back(std::move(m));
    }
    if (state->matches.empty())
        return IoFileNotFound;
    // Sorted by name as the program's file systems list them, so results never depend on the host.
    std::stable_sort(state->matches.begin(), state->matches.end(), [](const SearchRec& a, const SearchRec& b) {
        // Names that differ only in case, such as "a.txt" and "A.TXT", tie when upper-cased; the
        // exact spelling then decides, which keeps the order fixed.
        std::string ua = upperCp1252(a.name), ub = upperCp1252(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    rec.state = std::move(state);
    fillFromState(rec);
    return IoOk;
}

// At the end, or without an open search, rec keeps the values it had.
int findNext(SearchRec& rec)
{
    if (!rec.state || rec.state->next >= rec.state->matches.size())
        return IoNoMoreFiles;
    fillFromState(rec);
    return IoOk;
}

void findClose(SearchRec& rec)
{
    rec.state.reset();
}

}  // namespace talvo::platform
