// Small ELF files made by the tests: a header, a loaded segment over the whole file, a dynamic
// segment with the names asked for and, when given, the loader's name. The offsets are returned
// so that a test can damage one part of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::testing {

struct ElfParts {
    unsigned elfClass = 64;
    std::uint16_t machine = 62;  // x86-64
    std::vector<std::string> needed;
    std::string runPath;  // DT_RUNPATH when not empty
    std::string rPath;  // DT_RPATH when not empty
    std::string soname;
    std::string interpreter;
};

struct ElfImage {
    std::vector<std::uint8_t> bytes;
    std::size_t programHeaders = 0;
    std::size_t strings = 0;
    std::size_t stringsSize = 0;
    std::size_t dynamic = 0;
    std::size_t dynamicEntries = 0;
};

inline ElfImage makeElf(const ElfParts& parts)
{
    const bool is64 = parts.elfClass == 64;
    const std::size_t word = is64 ? 8 : 4;
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t phSize = is64 ? 56 : 32;
    const std::size_t dynSize = 2 * word;
    const std::uint64_t base = 0x400000;

    ElfImage image;
    std::vector<std::uint8_t>& b = image.bytes;
    const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
        if (b.size() < at + width)
            b.resize(at + width);
        for (std::size_t i = 0; i < width; ++i)
            b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };

    std::string strings(1, '\0');
    const auto add = [&](const std::string& s) {
        const std::size_t at = strings.size();
        strings += s;
        strings += '\0';
        return at;
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dyn;
    for (const std::string& n : parts.needed)
        dyn.emplace_back(1, add(n));
    if (!parts.soname.empty())
        dyn.emplace_back(14, add(parts.soname));
    if (!parts.rPath.empty())
        dyn.emplace_back(15, add(parts.rPath));
    if (!parts.runPath.empty())
        dyn.emplace_back(29, add(parts.runPath));
    const std::size_t interpAt = parts.interpreter.empty() ? 0 : add(parts.interpreter);

    const std::size_t phCount = parts.interpreter.empty() ? 2 : 3;
    image.programHeaders = headerSize;
    image.strings = headerSize + phCount * phSize;
    image.stringsSize = strings.size();
    image.dynamic = (image.strings + strings.size() + 7) / 8 * 8;
    dyn.emplace_back(5, base + image.strings);
    dyn.emplace_back(10, strings.size());
    dyn.emplace_back(0, 0);
    image.dynamicEntries = dyn.size();
    const std::size_t total = image.dynamic + dyn.size() * dynSize;
    b.assign(total, 0);

    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
    b[4] = is64 ? 2 : 1, b[5] = 1, b[6] = 1;
    put(16, 3, 2);  // a shared object
    put(18, parts.machine, 2);
    put(20, 1, 4);
    put(is64 ? 32 : 28, headerSize, word);  // e_phoff
    put(is64 ? 52 : 40, headerSize, 2);  // e_ehsize
    put(is64 ? 54 : 42, phSize, 2);
    put(is64 ? 56 : 44, phCount, 2);

    const auto segment = [&](std::size_t index, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        const std::size_t at = headerSize + index * phSize;
        put(at, type, 4);
        put(at + (is64 ? 8 : 4), offset, word);
        put(at + (is64 ? 16 : 8), base + offset, word);
        put(at + (is64 ? 32 : 16), size, word);
        put(at + (is64 ? 40 : 20), size, word);
    };
    segment(0, 1, 0, total);
    segment(1, 2, image.dynamic, dyn.size() * dynSize);
    if (!parts.interpreter.empty())
        segment(2, 3, image.strings + interpAt, parts.interpreter.size() + 1);
    std::copy(strings.begin(), strings.end(), b.begin() + static_cast<std::ptrdiff_t>(image.strings));
    for (std::size_t i = 0; i < dyn.size(); ++i) {
        put(image.dynamic + i * dynSize, dyn[i].first, word);
        put(image.dynamic + i * dynSize + word, dyn[i].second, word);
    }
    return image;
}

}  // namespace talvo::testing
