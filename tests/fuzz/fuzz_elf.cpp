// Fuzz target: the ELF dynamic section reader.
// Input: a whole file. Reading through the callback must never ask for bytes outside the file,
// and must judge the file as reading it from one buffer does.

#include "formats/elfdynamic.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const talvo::ElfDynamicParse whole = talvo::parseElfDynamic(input, "fuzz/lib.so");
    const talvo::ElfDynamicParse viaReader = talvo::parseElfDynamic(
        size,
        [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset > size || out.size() > size - offset)
                std::abort();
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
            return out.size();
        },
        "fuzz/lib.so");
    if (whole.error != viaReader.error || whole.elf.needed != viaReader.elf.needed
        || whole.elf.runPath != viaReader.elf.runPath)
        std::abort();
    if (whole.ok()) {
        for (const std::string& name : whole.elf.needed) {
            if (name.empty() || name.size() > talvo::ElfMaxNameBytes)
                std::abort();
        }
        (void)talvo::expandRunPath(whole.elf.runPath, "runtime/lib");
    }
    return 0;
}
