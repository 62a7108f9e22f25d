// medium image, and the reading of an image for medium check

#include "tools/mediumimage.h"

#include "formats/elfdynamic.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#define LIBISOFS_WITHOUT_LIBBURN
#include <libisofs/libisofs.h>

namespace talvo::medium {
namespace {

// Deep enough for any medium, and a bound for a hostile image's nesting.
constexpr int MaxDepth = 32;
constexpr std::size_t MaxNodes = 100000;
constexpr std::size_t SectorBytes = 2048;

std::string isoMessage(int code)
{
    return std::string(iso_error_to_msg(code)) + " (libisofs " + std::to_string(code) + ")";
}

// The library set up for one command: UTF-8 names, and its own messages kept to itself (the
// tool names the cause with each refusal).
class IsoLibrary {
public:
    IsoLibrary()
    {
        if (const int result = iso_init(); result < 0)
            throw ToolError("talvo-medium: libisofs does not start: " + isoMessage(result));
        char never[] = "NEVER";
        char prefix[] = "talvo-medium : ";

        iso_set_msgs_severities(never, never, prefix);
        char utf8Charset[] = "UTF-8";
        iso_set_local_charset(utf8Charset, 0);
    }
    IsoLibrary(const IsoLibrary&) = delete;
    IsoLibrary& operator=(const IsoLibrary&) = delete;
    ~IsoLibrary() { iso_finish(); }
};

struct ImageRelease {
    void operator()(IsoImage* image) const { iso_image_unref(image); }
};
using ImageHandle = std::unique_ptr<IsoImage, ImageRelease>;

void check(int result, const std::string& what)
{
    if (result < 0)
        throw ToolError(what + ": " + isoMessage(result));
}

// Every node gets the same owner, times and permissions, whoever made the folder and when.
void settle(IsoNode* node, mode_t permissions, std::time_t time)
{
    iso_node_set_permissions(node, permissions);
    iso_node_set_uid(node, 0);
    iso_node_set_gid(node, 0);
    iso_node_set_mtime(node, time);
    iso_node_set_atime(node, time);
    iso_node_set_ctime(node, time);
}

// Adds the entries of `host` below `parent`, in the order of their names' bytes.
void addFolder(IsoImage* image, IsoDir* parent, const fs::path& host, std::time_t time, std::size_t& nodes)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
        throw ToolError(shown(host) + ": cannot list the folder: " + ec.message());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path path = host / name;
        const std::string what = shown(path);
        if (++nodes > MaxNodes)
            throw ToolError(what + ": more than " + std::to_string(MaxNodes) + " files and folders");
        struct stat st { };
        if (::lstat(path.c_str(), &st) != 0)
            throw ToolError(what + ": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            IsoDir* dir = nullptr;
            check(iso_image_add_new_dir(image, parent, name.c_str(), &dir), what);
            settle(reinterpret_cast<IsoNode*>(dir), 0755, time);
            addFolder(image, dir, path, time, nodes);
        } else if (S_ISREG(st.st_mode)) {
            IsoNode* node = nullptr;
            // libisofs opens the file by its absolute path when it writes the image.
            check(iso_tree_add_new_node(image, parent, name.c_str(), fs::absolute(path).c_str(), &node), what);
            // Only the run bits are the maker's; the rest is the same for everyone.
            settle(node, (st.st_mode & 0111) != 0 ? 0755 : 0644, time);
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(path, linkError);
            if (linkError)
                throw ToolError(what + ": " + linkError.message());
            IsoSymlink* link = nullptr;
            check(iso_image_add_new_symlink(image, parent, name.c_str(), target.c_str(), &link), what);
            settle(reinterpret_cast<IsoNode*>(link), 0777, time);
        } else {
            throw ToolError(what + ": not a file, folder or symbolic link (a medium holds no other kind)");
        }
    }
}

// The libraries of runtime/lib that `elf` needs, by name; the host's are not there.
std::vector<std::string> bundledNeeds(const fs::path& elf)
{
    try {
        const InputFile file(elf);
        std::array<std::uint8_t, 4> magic{};
        if (file.readSome(0, magic) != magic.size() || !looksLikeElf(magic))
            return {};
        const ElfDynamicParse parsed = parseElfDynamic(
            file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) { return file.readSome(offset, out); },
            elf.string());
        return parsed.ok() ? parsed.elf.needed : std::vector<std::string>{};
    } catch (const ToolError&) {
        return {};  // the image's own reading of the file names the cause
    }
}

// The files a start of the installer reads, in the order it reads them: the launcher, the
// program, its libraries as the loader loads them (breadth first), qt.conf, the platform plugins
// the toolkit looks into and the libraries of the X11 one. Written first and in this order, they
// lie in one stretch of a disc, which a start then reads with few seeks. A library far larger
// than the rest (the ICU data) is touched in a few pages only: it comes last, so that it does not
// lie between the others.
std::vector<std::string> startupOrder(const fs::path& dir)
{
    constexpr std::uint64_t LargeLibraryBytes = 16 * 1000 * 1000;
    std::vector<std::string> order{"setup"}, large;
    std::set<std::string> seen;
    std::deque<std::string> queue;
    const auto take = [&](const std::string& relative) {
        std::error_code ec;
        if (!seen.insert(relative).second || !fs::is_regular_file(dir / relative, ec))
            return;
        (fs::file_size(dir / relative, ec) > LargeLibraryBytes ? large : order).push_back(relative);
        queue.push_back(relative);
    };
    const auto loadAll = [&] {
        for (; !queue.empty(); queue.pop_front())
            for (const std::string& name : bundledNeeds(dir / queue.front()))
                if (name.find('/') == std::string::npos)  // a name with a slash is a path, not searched
                    take("runtime/lib/" + name);
    };
    take("runtime/bin/setup");
    loadAll();
    take("runtime/qt.conf");
    take("runtime/plugins/platforms/libqxcb.so");
    loadAll();
    take("runtime/plugins/platforms/libqwayland-generic.so");
    queue.clear();  // its libraries are loaded only in a session without X
    order.insert(order.end(), large.begin(), large.end());
    return order;
}

// The generator thread of libisofs, ended and freed however the writing ends.
class ImageStream {
public:
    ImageStream(IsoImage* image, IsoWriteOpts* options, const std::string& what)
    {
        check(iso_image_create_burn_source(image, options, &m_source), what);
    }
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;
    ~ImageStream()
    {
        if (!m_finished)
            m_source->cancel(m_source);
        m_source->free_data(m_source);
        std::free(m_source);
    }
    // Up to out.size() bytes (whole sectors); 0 at the end, negative on failure.
    int read(std::span<std::uint8_t> out)
    {
        const int n = m_source->read_xt(m_source, out.data(), static_cast<int>(out.size()));
        if (n == 0)
            m_finished = true;
        return n;
    }

private:
    burn_source* m_source = nullptr;
    bool m_finished = false;
};

struct WriteOptionsRelease {
    void operator()(IsoWriteOpts* options) const { iso_write_opts_free(options); }
};

std::unique_ptr<IsoWriteOpts, WriteOptionsRelease> writeOptions(std::time_t time)
{
    IsoWriteOpts* raw = nullptr;
    check(iso_write_opts_new(&raw, 0), "talvo-medium: image options");
    std::unique_ptr<IsoWriteOpts, WriteOptionsRelease> options(raw);
    iso_write_opts_set_iso_level(raw, 3);
    iso_write_opts_set_rockridge(raw, 1);
    iso_write_opts_set_joliet(raw, 1);
    iso_write_opts_set_joliet_longer_paths(raw, 1);
    iso_write_opts_set_always_gmt(raw, 1);
    // Rock Ridge 1.10 keeps no inode numbers, which libisofs would count in an order of its own
    // from one run to the next (readers number the files by their place in the image).
    iso_write_opts_set_hardlinks(raw, 0);
    iso_write_opts_set_sort_files(raw, 1);
    iso_write_opts_set_rrip_version_1_10(raw, 1);
    iso_write_opts_set_rrip_1_10_px_ino(raw, 0);
    // Every time in the image is the one given: node times, directory records, volume descriptors.
    iso_write_opts_set_replace_timestamps(raw, 2);
    iso_write_opts_set_default_timestamp(raw, time);
    iso_write_opts_set_dir_rec_mtime(raw, 1 | 2 | 4);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char stamp[80];  // room for any int the compiler sees, though the year has four digits
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    iso_write_opts_set_pvd_times(raw, time, time, 0, 0, stamp);
    return options;
}

bool inside(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    const fs::path f = fs::weakly_canonical(folder, ec);
    const auto [end, rest] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return end == f.end();
}

}  // namespace

std::int64_t imageTimestamp()
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0')
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // ISO 9660 counts years from 1900 in one byte: times up to the end of 2155.
    if (errno != 0 || *end != '\0' || value < 0 || value > 5869583999LL)
        throw ToolError("SOURCE_DATE_EPOCH=\"" + std::string(text)
                        + "\": not a number of seconds since 1970 that an image can hold");
    return value;
}

int mediumImage(const fs::path& dir, const fs::path& outFile)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw ToolError(shown(dir) + ": not a folder");
    if (inside(outFile, dir))
        throw ToolError(shown(outFile) + ": the image may not lie inside the medium folder " + shown(dir));
    const auto time = static_cast<std::time_t>(imageTimestamp());

    const IsoLibrary library;
    IsoImage* raw = nullptr;
    check(iso_image_new(VolumeLabel, &raw), "talvo-medium: a new image");
    const ImageHandle image(raw);
    iso_tree_set_follow_symlinks(raw, 0);
    IsoDir* root = iso_image_get_root(raw);
    settle(reinterpret_cast<IsoNode*>(root), 0755, time);
    std::size_t nodes = 0;
    addFolder(raw, root, dir, time, nodes);
    const std::vector<std::string> first = startupOrder(dir);
    for (std::size_t i = 0; i < first.size(); ++i) {
        IsoNode* node = nullptr;
        if (iso_tree_path_to_node(raw, ("/" + first[i]).c_str(), &node) == 1)
            iso_node_set_sort_weight(node, static_cast<int>(first.size() - i));
    }

    const auto options = writeOptions(time);
    OutputFile out(outFile);
    {
        ImageStream stream(raw, options.get(), shown(outFile));
        // One sector a call, as libburn reads it: a larger request at the end of the image would
        // lose the sectors short of it.
        std::array<std::uint8_t, SectorBytes> buffer{};
        for (;;) {
            const int n = stream.read(buffer);
            if (n == 0)
                break;
            if (n < 0)
                throw ToolError(shown(outFile)
                                + ": libisofs could not make the image (a file of the medium that "
                                  "cannot be read, or one that changed while it was read)");
            out.write(std::span(buffer).first(static_cast<std::size_t>(n)));
        }
    }
    out.commit();
    return 0;
}

// ---- Reading an image ----------------------------------------------------------------------

namespace {

struct Extraction {
    const std::string imageName;
    std::uint64_t budget;  // file data may not exceed the image's own size
    std::size_t nodes = 0;
};

void readFolder(IsoDir* dir, const fs::path& host, const std::string& inImage, int depth, Extraction& x);

std::string nameIn(const std::string& inImage, const char* name)
{
    return inImage.empty() ? std::string(name) : inImage + "/" + name;
}

void readFile(IsoFile* file, const fs::path& host, const std::string& where, Extraction& x)
{
    IsoStream* stream = iso_file_get_stream(file);
    const off_t size = iso_stream_get_size(stream);
    if (size < 0 || static_cast<std::uint64_t>(size) > x.budget)
        throw ToolError(where + ": " + std::to_string(size) + " bytes, more than the image holds");
    x.budget -= static_cast<std::uint64_t>(size);
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ToolError(shown(host) + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    check(iso_stream_open(stream), where);
    struct StreamCloser {
        IsoStream* s;
        ~StreamCloser() { iso_stream_close(s); }
    } streamCloser{stream};
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const int n = iso_stream_read(stream, buffer.data(), buffer.size());
        if (n < 0)
            throw ToolError(where + ": cannot be read from the image (cut short or damaged): " + isoMessage(n));
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
            if (w < 0)
                throw ToolError(shown(host) + ": " + std::strerror(errno));
            done += static_cast<std::size_t>(w);
        }
    }
    if (total != static_cast<std::uint64_t>(size))
        throw ToolError(where + ": " + std::to_string(total) + " of its " + std::to_string(size)
                        + " bytes in the image (cut short)");
    // The run bits are what Rock Ridge carries for the launcher and the programs.
    const mode_t mode = iso_node_get_permissions(reinterpret_cast<IsoNode*>(file));
    ::fchmod(fd, 0600 | (mode & 0100 ? 0100 : 0));
}

void readNode(IsoNode* node, const fs::path& hostFolder, const std::string& inImage, int depth, Extraction& x)
{
    const char* name = iso_node_get_name(node);
    const std::string where = x.imageName + ": " + nameIn(inImage, name ? name : "");
    if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0
        || std::strchr(name, '/') != nullptr)
        throw ToolError(where + ": a name that is no file name");
    if (++x.nodes > MaxNodes)
        throw ToolError(x.imageName + ": more than " + std::to_string(MaxNodes) + " files and folders");
    const fs::path host = hostFolder / name;
    switch (iso_node_get_type(node)) {
    case LIBISO_DIR:
        if (depth >= MaxDepth)
            throw ToolError(where + ": folders nested deeper than " + std::to_string(MaxDepth));
        if (::mkdir(host.c_str(), 0700) != 0)
            throw ToolError(where + ": " + std::strerror(errno) + " (a name given twice?)");
        readFolder(reinterpret_cast<IsoDir*>(node), host, nameIn(inImage, name), depth + 1, x);
        break;
    case LIBISO_FILE:
        readFile(reinterpret_cast<IsoFile*>(node), host, where, x);
        break;
    case LIBISO_SYMLINK:
        if (::symlink(iso_symlink_get_dest(reinterpret_cast<IsoSymlink*>(node)), host.c_str()) != 0)
            throw ToolError(where + ": " + std::strerror(errno));
        break;
    default:
        throw ToolError(where + ": a device, FIFO or socket (a medium holds no such node)");
    }
}

void readFolder(IsoDir* dir, const fs::path& host, const std::string& inImage, int depth, Extraction& x)
{
    IsoDirIter* iter = nullptr;
    check(iso_dir_get_children(dir, &iter), x.imageName);
    struct IterRelease {
        IsoDirIter* i;
        ~IterRelease() { iso_dir_iter_free(i); }
    } release{iter};
    IsoNode* node = nullptr;
    while (iso_dir_iter_next(iter, &node) == 1)
        readNode(node, host, inImage, depth, x);
}

}  // namespace

ImageFolder::ImageFolder(const fs::path& imagePath)
{
    const InputFile file(imagePath);  // a regular file, or refused at once
    const std::string name = file.name();
    m_imageBytes = file.size();
    if (m_imageBytes < 17 * SectorBytes)
        throw ToolError(name + ": " + std::to_string(m_imageBytes)
                        + " bytes, too short for an ISO 9660 image (its volume descriptor lies at byte 32768)");

    const IsoLibrary library;
    IsoDataSource* source = nullptr;
    check(iso_data_source_new_from_file(imagePath.c_str(), &source), name);
    struct SourceRelease {
        IsoDataSource* s;
        ~SourceRelease() { iso_data_source_unref(s); }
    } sourceRelease{source};
    IsoReadOpts* readRaw = nullptr;
    check(iso_read_opts_new(&readRaw, 0), name);
    struct ReadRelease {
        IsoReadOpts* o;
        ~ReadRelease() { iso_read_opts_free(o); }
    } readRelease{readRaw};
    IsoImage* raw = nullptr;
    check(iso_image_new("", &raw), name);
    const ImageHandle image(raw);
    IsoReadImageFeatures* features = nullptr;
    if (const int result = iso_image_import(raw, source, readRaw, &features); result < 0)
        throw ToolError(name + ": not an ISO 9660 image that can be read: " + isoMessage(result));
    const bool rockRidge = iso_read_image_features_has_rockridge(features) != 0;
    m_joliet = iso_read_image_features_has_joliet(features) != 0;
    iso_read_image_features_destroy(features);
    if (!rockRidge)
        throw ToolError(name
                        + ": the image has no Rock Ridge: its names would be cut to 8.3 upper-case names and "
                          "its programs would lose their run bits, so the installer would not find its files");
    if (const char* volume = iso_image_get_volume_id(raw))
        m_volumeId = volume;

    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/talvo-medium-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw ToolError(pattern + ": " + std::strerror(errno));
    m_folder = pattern;
    try {
        Extraction x{name, m_imageBytes};
        readFolder(iso_image_get_root(raw), m_folder, "", 0, x);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        throw;
    }
}

ImageFolder::~ImageFolder()
{
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

}  // namespace talvo::medium
