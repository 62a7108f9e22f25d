#include "formats/elfdynamic.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace talvo {
namespace {

constexpr std::uint32_t PtLoad = 1;
constexpr std::uint32_t PtDynamic = 2;
constexpr std::uint32_t PtInterp = 3;
constexpr std::uint64_t DtNull = 0;
constexpr std::uint64_t DtNeeded = 1;
constexpr std::uint64_t DtStrtab = 5;
constexpr std::uint64_t DtStrsz = 10;
constexpr std::uint64_t DtSoname = 14;
constexpr std::uint64_t DtRpath = 15;
constexpr std::uint64_t DtRunpath = 29;
constexpr std::uint16_t PnXnum = 0xFFFF;

std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

// The field offsets of the two classes.
struct Layout {
    std::size_t word;  // 4 or 8
    std::size_t headerSize;
    std::size_t phoff, phentsize, phnum;
    std::size_t phSize;
    std::size_t pType, pOffset, pVaddr, pFilesz;
    std::size_t dynSize;
};
constexpr Layout Elf32{4, 52, 28, 42, 44, 32, 0, 4, 8, 16, 8};
constexpr Layout Elf64{8, 64, 32, 54, 56, 56, 0, 8, 16, 32, 16};

struct Segment {
    std::uint32_t type = 0;
    std::uint64_t offset = 0, vaddr = 0, filesz = 0;
};

class Reader {
public:
    Reader(std::uint64_t fileSize, const ElfReader& read, std::string_view fileName)
        : m_size(fileSize), m_read(read), m_name(fileName)
    {
    }

    std::uint64_t size() const { return m_size; }

    // `count` bytes at `offset`, or the cause when the file does not hold them.
    std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t offset, std::uint64_t count, std::string& error,
                                                   std::string_view what) const
    {
        if (offset > m_size || count > m_size - offset) {
            error = fail(std::string(what) + " (" + std::to_string(count) + " bytes at byte " + std::to_string(offset)
                         + ") lies beyond the end of the file (" + std::to_string(m_size) + " bytes)");
            return std::nullopt;
        }
        std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
        if (m_read(offset, out) != out.size()) {
            error = fail("cannot read " + std::string(what) + " at byte " + std::to_string(offset));
            return std::nullopt;
        }
        return out;
    }

    std::string fail(const std::string& cause) const { return std::string(m_name) + ": " + cause; }

private:
    std::uint64_t m_size;
    const ElfReader& m_read;
    std::string_view m_name;
};

// The file offset of a virtual address, through the loaded segment that holds it.
std::optional<std::uint64_t> fileOffsetOf(std::uint64_t address, const std::vector<Segment>& segments)
{
    for (const Segment& s : segments) {
        if (s.type == PtLoad && address >= s.vaddr && address - s.vaddr < s.filesz)
            return s.offset + (address - s.vaddr);
    }
    return std::nullopt;
}

}  // namespace

bool looksLikeElf(std::span<const std::uint8_t> start)
{
    return start.size() >= 4 && start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F';
}

namespace {

// The identification, the header and the program header table: the segments, with `layout` the
// layout of the file's class; nothing, with `error` set, when they are damaged.
std::optional<std::vector<Segment>> readHeaders(const Reader& file, std::uint64_t fileSize, ElfDynamic& elf,
                                                const Layout*& layout, std::string& error)
{
    const auto refuse = [&](const std::string& cause) {
        error = file.fail(cause);
        return std::nullopt;
    };
    const auto ident = file.bytes(0, std::min<std::uint64_t>(fileSize, Elf64.headerSize), error, "the header");
    if (!ident)
        return std::nullopt;
    if (!looksLikeElf(*ident))
        return refuse("not an ELF file");
    if (ident->size() < ElfIdentSize)
        return refuse("the file ends inside its ELF identification (" + std::to_string(ident->size()) + " bytes)");
    const std::uint8_t elfClass = (*ident)[4];
    if (elfClass != 1 && elfClass != 2)
        return refuse("unknown ELF class " + std::to_string(elfClass));
    if ((*ident)[5] != 1)
        return refuse((*ident)[5] == 2 ? "a big-endian ELF file (this system runs little-endian programs only)"
                                       : "unknown ELF byte order " + std::to_string((*ident)[5]));
    if ((*ident)[6] != 1)
        return refuse("unknown ELF version " + std::to_string((*ident)[6]));
    layout = elfClass == 1 ? &Elf32 : &Elf64;
    if (ident->size() < layout->headerSize)
        return refuse("the file ends inside its ELF header (" + std::to_string(ident->size()) + " of "
                      + std::to_string(layout->headerSize) + " bytes)");
    const std::span<const std::uint8_t> header(*ident);
    elf.elfClass = elfClass == 1 ? 32 : 64;
    elf.machine = static_cast<std::uint16_t>(readLe(header, 18, 2));

    const std::uint64_t phoff = readLe(header, layout->phoff, layout->word);
    const auto phentsize = static_cast<std::size_t>(readLe(header, layout->phentsize, 2));
    const auto phnum = static_cast<std::size_t>(readLe(header, layout->phnum, 2));
    if (phnum == PnXnum)
        return refuse("more program headers than the header can count (the count kept in section 0 is not supported)");
    if (phnum > ElfMaxProgramHeaders)
        return refuse(std::to_string(phnum) + " program headers (at most " + std::to_string(ElfMaxProgramHeaders)
                      + ")");
    if (phnum > 0 && phentsize < layout->phSize)
        return refuse("program header entries of " + std::to_string(phentsize) + " bytes (at least "
                      + std::to_string(layout->phSize) + ")");
    std::vector<Segment> segments;
    if (phnum == 0)
        return segments;
    const auto table = file.bytes(phoff, std::uint64_t{phentsize} * phnum, error, "the program header table");
    if (!table)
        return std::nullopt;
    for (std::size_t i = 0; i < phnum; ++i) {
        const std::span<const std::uint8_t> entry = std::span(*table).subspan(i * phentsize, layout->phSize);
        segments.push_back({static_cast<std::uint32_t>(readLe(entry, layout->pType, 4)),
                            readLe(entry, layout->pOffset, layout->word), readLe(entry, layout->pVaddr, layout->word),
                            readLe(entry, layout->pFilesz, layout->word)});
    }
    return segments;
}

// A name in a table that ends at `limit` bytes: up to its terminating zero.
bool nameAt(const Reader& file, std::uint64_t offset, std::uint64_t limit, std::string_view what, std::string& out,
            std::string& error)
{
    const std::uint64_t room = std::min<std::uint64_t>(limit - offset, ElfMaxNameBytes + 1);
    const auto bytes = file.bytes(offset, room, error, what);
    if (!bytes)
        return false;
    const auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    if (end == bytes->end()) {
        error = file.fail(std::string(what) + " at byte " + std::to_string(offset)
                          + (room > ElfMaxNameBytes ? " is longer than " + std::to_string(ElfMaxNameBytes) + " bytes"
                                                    : " runs past the end of its table"));
        return false;
    }
    out.assign(bytes->begin(), end);
    return true;
}

bool readInterpreter(const Reader& file, std::uint64_t fileSize, const std::vector<Segment>& segments, ElfDynamic& elf,
                     std::string& error)
{
    for (const Segment& s : segments) {
        if (s.type != PtInterp)
            continue;
        if (s.offset > fileSize || s.filesz > fileSize - s.offset) {
            error = file.fail("the loader's name lies beyond the end of the file");
            return false;
        }
        if (!nameAt(file, s.offset, s.offset + s.filesz, "the loader's name", elf.interpreter, error))
            return false;
        if (elf.interpreter.empty()) {
            error = file.fail("the loader's name is empty");
            return false;
        }
    }
    return true;
}

// What the dynamic segment says about names, up to its end marker: string table indexes.
struct DynamicEntries {
    std::optional<std::uint64_t> strtab;
    std::optional<std::uint64_t> strsz;
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> soname, rpath, runpath;
};

std::optional<DynamicEntries> readDynamicEntries(const Reader& file, const Layout& layout, const Segment& dynamic,
                                                 std::string& error)
{
    const std::uint64_t entryCount = dynamic.filesz / layout.dynSize;
    if (entryCount > ElfMaxDynamicEntries) {
        error = file.fail("a dynamic segment of " + std::to_string(entryCount) + " entries (at most "
                          + std::to_string(ElfMaxDynamicEntries) + ")");
        return std::nullopt;
    }
    const auto table = file.bytes(dynamic.offset, entryCount * layout.dynSize, error, "the dynamic segment");
    if (!table)
        return std::nullopt;
    DynamicEntries entries;
    for (std::uint64_t i = 0; i < entryCount; ++i) {
        const auto at = static_cast<std::size_t>(i * layout.dynSize);
        const std::uint64_t tag = readLe(*table, at, layout.word);
        const std::uint64_t value = readLe(*table, at + layout.word, layout.word);
        switch (tag) {
        case DtNull:
            return entries;
        case DtNeeded:
            entries.needed.push_back(value);
            break;
        case DtStrtab:
            entries.strtab = value;
            break;
        case DtStrsz:
            entries.strsz = value;
            break;
        case DtSoname:
            entries.soname = value;
            break;
        case DtRpath:
            entries.rpath = value;
            break;
        case DtRunpath:
            entries.runpath = value;
            break;
        default:
            break;
        }
    }
    error = file.fail("the dynamic segment has no end marker");
    return std::nullopt;
}

// The names the entries point to, read from the string table.
void readNames(const Reader& file, std::uint64_t fileSize, const std::vector<Segment>& segments,
               const DynamicEntries& entries, ElfDynamic& elf, std::string& error)
{
    const bool anyName = !entries.needed.empty() || entries.soname || entries.rpath || entries.runpath;
    if (!anyName)
        return;
    if (!entries.strtab || !entries.strsz) {
        error = file.fail("the dynamic segment names libraries but has no string table");
        return;
    }
    const std::uint64_t strsz = *entries.strsz;
    const std::optional<std::uint64_t> tableOffset = fileOffsetOf(*entries.strtab, segments);
    if (!tableOffset) {
        error =
            file.fail("the string table's address " + std::to_string(*entries.strtab) + " lies in no loaded segment");
        return;
    }
    if (*tableOffset > fileSize || strsz > fileSize - *tableOffset) {
        error = file.fail("the string table (" + std::to_string(strsz) + " bytes at byte "
                          + std::to_string(*tableOffset) + ") lies beyond the end of the file");
        return;
    }

    const auto string = [&](std::uint64_t index, std::string_view what, std::string& out) -> bool {
        if (index >= strsz) {
            error = file.fail(std::string(what) + " starts at " + std::to_string(index)
                              + ", beyond the string table of " + std::to_string(strsz) + " bytes");
            return false;
        }
        return nameAt(file, *tableOffset + index, *tableOffset + strsz, what, out, error);
    };
    for (const std::uint64_t index : entries.needed) {
        std::string name;
        if (!string(index, "the name of a needed library", name))
            return;
        if (name.empty()) {
            error = file.fail("a needed library without a name");
            return;
        }
        elf.needed.push_back(std::move(name));
    }
    if (entries.soname && !string(*entries.soname, "the library's own name", elf.soname))
        return;
    // The loader takes DT_RUNPATH and ignores DT_RPATH when both are there.
    if (entries.runpath || entries.rpath) {
        elf.runPathKind = entries.runpath ? ElfRunPathKind::RunPath : ElfRunPathKind::RPath;
        string(entries.runpath ? *entries.runpath : *entries.rpath, "the run path", elf.runPath);
    }
}

}  // namespace

ElfDynamicParse parseElfDynamic(std::uint64_t fileSize, const ElfReader& read, std::string_view fileName)
{
    ElfDynamicParse result;
    const Reader file(fileSize, read, fileName);
    const Layout* layout = nullptr;
    const auto segments = readHeaders(file, fileSize, result.elf, layout, result.error);
    if (!segments || !readInterpreter(file, fileSize, *segments, result.elf, result.error))
        return result;
    const auto dynamic =
        std::find_if(segments->begin(), segments->end(), [](const Segment& s) { return s.type == PtDynamic; });
    if (dynamic == segments->end())
        return result;  // a static program: it needs no library
    const std::optional<DynamicEntries> entries = readDynamicEntries(file, *layout, *dynamic, result.error);
    if (entries)
        readNames(file, fileSize, *segments, *entries, result.elf, result.error);
    return result;
}

ElfDynamicParse parseElfDynamic(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    return parseElfDynamic(
        bytes.size(),
        [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset >= bytes.size())
                return std::size_t{0};
            const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - static_cast<std::size_t>(offset));
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
            return n;
        },
        fileName);
}

std::vector<std::string> expandRunPath(std::string_view runPath, std::string_view origin)
{
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= runPath.size()) {
        const std::size_t end = std::min(runPath.find(':', start), runPath.size());
        std::string folder(runPath.substr(start, end - start));
        for (const std::string_view token : {std::string_view("${ORIGIN}"), std::string_view("$ORIGIN")}) {
            for (std::size_t at = folder.find(token); at != std::string::npos;
                 at = folder.find(token, at + origin.size()))
                folder.replace(at, token.size(), origin);
        }
        if (!folder.empty())
            folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

}  // namespace talvo
