#include "tools/extraction.h"

#include "formats/packageformat.h"
#include "platform/cp1252.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::medium {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(other.release()) { }
    Fd& operator=(Fd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool undefinedCp1252(unsigned char b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// The host name under which the installer finds `name` (CP1252) in a folder: the name as spelled
// when such an entry exists, else the first entry in byte order that equals it ignoring case,
// else the name as spelled (a new entry).
std::string hostNameIn(int folderFd, std::string_view name)
{
    const std::string spelled = fromCp1252(name);
    struct stat st { };
    if (::fstatat(folderFd, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return spelled;
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return spelled;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return spelled;
    }
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string host = entry->d_name;
        if (host == "." || host == "..")
            continue;
        bool ok = false;
        const std::string asCp1252 = toCp1252(host, &ok);
        if (ok && equalsIgnoreCaseCp1252(asCp1252, name) && (!best || host < *best))
            best = host;
    }
    ::closedir(listing);
    return best.value_or(spelled);
}

std::string typeOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISREG(mode))
        return "a file";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "a special file";
}

std::string withBackslashes(const std::vector<std::string>& names, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "\\" + names[i];
    return path;
}

// Checks one entry against what ROOTDIR holds already.
void checkAgainstTree(int rootFd, const fs::path& root, const ExtractionEntry& entry, Refusals& refusals)
{
    const std::vector<std::string> names = pathNames(entry.path);
    Fd folder(::dup(rootFd));
    fs::path where = root;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool last = k + 1 == names.size();
        const std::string host = hostNameIn(folder.get(), names[k]);
        where /= host;
        struct stat st { };
        if (::fstatat(folder.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                refusals.add(entry.label + ": " + shown(where) + ": " + std::strerror(errno));
            else if (last)
                break;  // a new file; its temporary name is checked below
            return;  // a new folder: nothing below it exists yet
        }
        if (S_ISLNK(st.st_mode)) {
            refusals.add(entry.label + ": " + shown(where) + " is a symbolic link; nothing is written through one");
            return;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode)) {
                refusals.add(entry.label + ": needs " + shown(where) + " as a folder, but it is " + typeOf(st.st_mode));
                return;
            }
            Fd next(::openat(folder.get(), host.c_str(), FolderFlags));
            if (next.get() < 0) {
                refusals.add(entry.label + ": " + shown(where) + ": cannot open the folder: " + std::strerror(errno));
                return;
            }
            folder = std::move(next);
        } else if (!S_ISREG(st.st_mode)) {
            refusals.add(entry.label + ": " + shown(where) + " is " + typeOf(st.st_mode) + ", not a file");
            return;
        }
    }
    const fs::path temporary = where.parent_path() / temporaryName(where.filename().string());
    struct stat st { };
    if (::fstatat(folder.get(), temporary.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        refusals.add(entry.label + ": its temporary file " + shown(temporary) + " is a folder");
}

}  // namespace

std::string foldedName(std::string_view cp1252Name)
{
    std::string folded(cp1252Name);
    for (char& c : folded)
        c = undefinedCp1252(static_cast<unsigned char>(c)) ? '\x81' : upperCp1252(c);
    return folded;
}

std::vector<std::string> pathNames(std::string_view cp1252Path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= cp1252Path.size()) {
        std::size_t end = cp1252Path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = cp1252Path.size();
        if (end > start)
            names.emplace_back(cp1252Path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<std::string> entryClashes(const std::vector<ExtractionEntry>& entries)
{
    struct Use {
        bool file;
        std::size_t entry;
    };
    std::map<std::string, Use> uses;  // folded path -> its first use
    std::vector<std::string> clashes;
    std::vector<std::string> fileKeys(entries.size());

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::vector<std::string> names = pathNames(entries[i].path);
        std::string key;
        for (std::size_t k = 0; k < names.size(); ++k) {
            key += "\\" + foldedName(names[k]);
            const bool last = k + 1 == names.size();
            const auto [it, inserted] = uses.emplace(key, Use{last, i});
            if (inserted)
                continue;
            const ExtractionEntry& other = entries[it->second.entry];
            if (!last && it->second.file) {
                clashes.push_back(entries[i].label + " needs " + utf8(withBackslashes(names, k + 1))
                                  + " as a folder, but " + other.label + " is a file there");
                break;
            }
            if (last && !it->second.file)
                clashes.push_back(entries[i].label + " is a file where " + other.label + " needs a folder");
            else if (last)
                clashes.push_back(
                    entries[i].label + " and " + other.label
                    + " are one file to the installer (letter case and bytes without a character do not count)");
        }
        if (!names.empty())
            fileKeys[i] = key;
    }

    const std::string suffix = foldedName(TemporarySuffix);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = fileKeys[i];
        if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            clashes.push_back(entries[i].label + " ends in " + std::string(TemporarySuffix)
                              + ", the name of a file still being written");
    }
    return clashes;
}

Extraction::Extraction(fs::path rootDir, std::vector<ExtractionEntry> entries)
    : m_root(std::move(rootDir)), m_entries(std::move(entries))
{
    Refusals refusals;
    for (std::string& clash : entryClashes(m_entries))
        refusals.add(std::move(clash));

    Fd root(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() >= 0) {
        for (const ExtractionEntry& entry : m_entries)
            checkAgainstTree(root.get(), m_root, entry, refusals);
    } else if (errno != ENOENT) {
        refusals.add(shown(m_root) + ": cannot open the folder: " + std::strerror(errno));
    }
    refusals.throwIfAny();
}

Extraction::~Extraction()
{
    if (m_committed)
        return;
    m_finished.clear();
    for (auto it = m_createdFolders.rbegin(); it != m_createdFolders.rend(); ++it)
        ::rmdir(it->c_str());
}

std::unique_ptr<OutputFile> Extraction::open(std::size_t index)
{
    const ExtractionEntry& entry = m_entries.at(index);
    if (std::error_code ec; !fs::exists(m_root, ec)) {
        std::vector<fs::path> missing;
        for (fs::path p = m_root; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) == 0)
                m_createdFolders.push_back(*it);
        }
    }
    makeFolder(m_root);
    Fd folder(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw ToolError(shown(m_root) + ": cannot open the folder: " + std::strerror(errno));

    const std::vector<std::string> names = pathNames(entry.path);
    fs::path where = m_root;
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        const std::string host = hostNameIn(folder.get(), names[k]);
        where /= host;
        Fd next(::openat(folder.get(), host.c_str(), FolderFlags));
        if (next.get() < 0 && errno == ENOENT) {
            if (::mkdirat(folder.get(), host.c_str(), 0755) == 0)
                m_createdFolders.push_back(where);
            else if (errno != EEXIST)
                throw ToolError(entry.label + ": " + shown(where)
                                + ": cannot create the folder: " + std::strerror(errno));
            next.reset(::openat(folder.get(), host.c_str(), FolderFlags));
        }
        if (next.get() < 0) {
            const int error = errno;
            throw ToolError(entry.label + ": " + shown(where) + ": "
                            + (error == ELOOP ? std::string("a symbolic link; nothing is written through one")
                                              : "cannot open the folder: " + std::string(std::strerror(error))));
        }
        folder = std::move(next);
    }
    const std::string host = hostNameIn(folder.get(), names.back());
    return std::make_unique<OutputFile>(folder.release(), host, shown(where / host));
}

void Extraction::finish(std::unique_ptr<OutputFile> file)
{
    file->close();
    m_finished.push_back(std::move(file));
}

void Extraction::write(std::size_t index, const std::function<void(OutputFile&)>& fill)
{
    std::unique_ptr<OutputFile> out = open(index);
    fill(*out);
    finish(std::move(out));
}

void Extraction::commit()
{
    m_committed = true;  // a failed rename leaves the files before it in place, and their folders
    for (std::unique_ptr<OutputFile>& file : m_finished)
        file->commit();
    m_finished.clear();
}

}  // namespace talvo::medium
