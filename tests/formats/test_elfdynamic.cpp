// The dynamic section reader: what it gives back from a sound file, and the cause it names for
// each kind of damage.

#include "formats/elfdynamic.h"
#include "tests/formats/elfimage.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvo {
namespace {

using testing::ElfImage;
using testing::ElfParts;
using testing::makeElf;

ElfParts program()
{
    ElfParts parts;
    parts.needed = {"libQt6Widgets.so.6", "libc.so.6"};
    parts.runPath = "$ORIGIN/../lib";
    parts.soname = "setup";
    parts.interpreter = "/lib64/ld-linux-x86-64.so.2";
    return parts;
}

TEST(ElfDynamic, ReadsNeededLibrariesRunPathAndLoaderOfBothClasses)
{
    for (const unsigned elfClass : {64U, 32U}) {
        ElfParts parts = program();
        parts.elfClass = elfClass;
        parts.machine = elfClass == 64 ? 62 : 3;
        const ElfDynamicParse parsed = parseElfDynamic(makeElf(parts).bytes, "setup");
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        EXPECT_EQ(parsed.elf.elfClass, elfClass);
        EXPECT_EQ(parsed.elf.machine, parts.machine);
        EXPECT_EQ(parsed.elf.needed, parts.needed);
        EXPECT_EQ(parsed.elf.runPath, "$ORIGIN/../lib");
        EXPECT_EQ(parsed.elf.runPathKind, ElfRunPathKind::RunPath);
        EXPECT_EQ(parsed.elf.soname, "setup");
        EXPECT_EQ(parsed.elf.interpreter, "/lib64/ld-linux-x86-64.so.2");
    }
}

TEST(ElfDynamic, TheLoaderTakesRunPathOverRPath)
{
    ElfParts parts;
    parts.needed = {"libz.so.1"};
    parts.rPath = "/old";
    EXPECT_EQ(parseElfDynamic(makeElf(parts).bytes, "x").elf.runPathKind, ElfRunPathKind::RPath);
    parts.runPath = "$ORIGIN";
    const ElfDynamicParse both = parseElfDynamic(makeElf(parts).bytes, "x");
    EXPECT_EQ(both.elf.runPathKind, ElfRunPathKind::RunPath);
    EXPECT_EQ(both.elf.runPath, "$ORIGIN");
}

void putU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    for (std::size_t i = 0; i < 8; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Damage {
    const char* name;
    std::function<void(ElfImage&)> apply;
    const char* cause;
};

TEST(ElfDynamic, DamagedFilesAreRefusedWithTheirCause)
{
    const Damage damages[] = {
        {"cut in the identification", [](ElfImage& e) { e.bytes.resize(10); }, "ends inside its ELF identification"},
        {"cut in the header", [](ElfImage& e) { e.bytes.resize(40); }, "ends inside its ELF header"},
        {"no ELF magic", [](ElfImage& e) { e.bytes[1] = 'X'; }, "not an ELF file"},
        {"big-endian", [](ElfImage& e) { e.bytes[5] = 2; }, "big-endian"},
        {"unknown class", [](ElfImage& e) { e.bytes[4] = 3; }, "unknown ELF class 3"},
        {"program headers beyond the end", [](ElfImage& e) { putU64(e.bytes, 32, 1U << 20); },
         "the program header table"},
        {"too many program headers", [](ElfImage& e) { putU16(e.bytes, 56, 0xFFFF); }, "section 0"},
        {"cut in the dynamic segment", [](ElfImage& e) { e.bytes.resize(e.dynamic + 20); },
         "the dynamic segment (" /* its size and place follow */},
        {"no end marker", [](ElfImage& e) { putU64(e.bytes, e.dynamic + (e.dynamicEntries - 1) * 16, 3); },
         "no end marker"},
        {"needed name beyond the table", [](ElfImage& e) { putU64(e.bytes, e.dynamic + 8, 5000); },
         "beyond the string table"},
        {"string table in no segment",
         [](ElfImage& e) {
             // DT_STRTAB is the third entry from the end.
             putU64(e.bytes, e.dynamic + (e.dynamicEntries - 3) * 16 + 8, 0x10);
         },
         "lies in no loaded segment"},
        {"last name without its zero", [](ElfImage& e) { e.bytes[e.strings + e.stringsSize - 1] = 'x'; },
         "runs past the end of its table"},
        {"empty needed name", [](ElfImage& e) { putU64(e.bytes, e.dynamic + 8, 0); },
         "a needed library without a name"},
    };
    for (const Damage& damage : damages) {
        ElfImage image = makeElf(program());
        damage.apply(image);
        const ElfDynamicParse parsed = parseElfDynamic(image.bytes, "runtime/bin/setup");
        EXPECT_FALSE(parsed.ok()) << damage.name;
        EXPECT_NE(parsed.error.find("runtime/bin/setup: "), std::string::npos) << damage.name << ": " << parsed.error;
        EXPECT_NE(parsed.error.find(damage.cause), std::string::npos) << damage.name << ": " << parsed.error;
    }
}

TEST(ElfDynamic, RunPathFoldersWithOriginReplaced)
{
    EXPECT_EQ(expandRunPath("$ORIGIN/../lib:${ORIGIN}/x::/usr/lib", "runtime/bin"),
              (std::vector<std::string>{"runtime/bin/../lib", "runtime/bin/x", "/usr/lib"}));
    EXPECT_TRUE(expandRunPath("", "o").empty());
}

}  // namespace
}  // namespace talvo
