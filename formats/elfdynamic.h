// The dynamic section of an ELF file (a program or a shared library): the libraries it needs,
// the folders it asks the loader to search first, and the loader that starts it. Read as the
// medium check reads every file of a runtime that it cannot trust: each offset, size and count
// is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

inline constexpr std::size_t ElfIdentSize = 16;
// More names or longer ones than any real program carries: a file beyond them is refused.
inline constexpr std::size_t ElfMaxDynamicEntries = 8192;
inline constexpr std::size_t ElfMaxProgramHeaders = 512;
inline constexpr std::size_t ElfMaxNameBytes = 4096;

// True when the bytes start as an ELF file does ("\x7f" "ELF").
bool looksLikeElf(std::span<const std::uint8_t> start);

enum class ElfRunPathKind { None, RunPath, RPath };

struct ElfDynamic {
    unsigned elfClass = 0;  // 32 or 64
    std::uint16_t machine = 0;  // e_machine
    std::vector<std::string> needed;  // DT_NEEDED, in file order
    std::string runPath;  // DT_RUNPATH, else DT_RPATH, as stored ("$ORIGIN/../lib:...")
    ElfRunPathKind runPathKind = ElfRunPathKind::None;
    std::string soname;  // DT_SONAME, empty when there is none
    std::string interpreter;  // PT_INTERP, empty for a library or a static program
};

struct ElfDynamicParse {
    ElfDynamic elf;
    std::string error;  // "FILE: cause", empty on success
    bool ok() const { return error.empty(); }
};

// Up to out.size() bytes of the file from `offset`; the number given (fewer only at its end).
using ElfReader = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Reads the header, the program headers, the dynamic segment and the names it points to, in a
// file of `fileSize` bytes. Refused: a file too short for its header, another byte order than
// little-endian, an unknown class or version, program headers, a dynamic segment or a string
// table that lie outside the file or outside every loaded segment, a dynamic segment without
// its end marker, a name that runs past its table or is empty.
[[nodiscard]] ElfDynamicParse parseElfDynamic(std::uint64_t fileSize, const ElfReader& read, std::string_view fileName);
[[nodiscard]] ElfDynamicParse parseElfDynamic(std::span<const std::uint8_t> bytes, std::string_view fileName);

// The folders of a run path with "$ORIGIN" (or "${ORIGIN}") replaced by `origin`, empty
// entries left out.
std::vector<std::string> expandRunPath(std::string_view runPath, std::string_view origin);

}  // namespace talvo
