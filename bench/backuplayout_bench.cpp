// Measures laying out data files in backup volume blocks and decoding them again.
//   backuplayout_bench [MEGABYTES]   (default 64 MB per record size)
// Not a test: it prints throughput for a few record sizes of the data file table.

#include "formats/backupformat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Records with a nonzero part of varying length, as real data files have.
std::vector<std::uint8_t> makeRecords(std::size_t bytes, std::uint16_t recordSize)
{
    std::vector<std::uint8_t> data(bytes / recordSize * recordSize, 0);
    std::uint32_t seed = 12345;
    for (std::size_t r = 0; r < data.size() / recordSize; ++r) {
        seed = seed * 1103515245 + 12345;
        const std::size_t used = (seed >> 8) % recordSize + 1;
        for (std::size_t i = 0; i < used; ++i)
            data[r * recordSize + i] = static_cast<std::uint8_t>(seed >> ((i % 3) * 8));
    }
    return data;
}

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::printf("%8s %10s %8s %12s %12s\n", "record", "records", "blocks", "layout MB/s", "decode MB/s");
    for (const std::uint16_t recordSize :
         {std::uint16_t{81}, std::uint16_t{345}, std::uint16_t{1198}, std::uint16_t{2243}}) {
        // Few enough records that the block count fits its 16-bit field.
        const std::size_t bytes = std::min<std::size_t>(megabytes << 20, std::size_t{recordSize} * 65535);
        const std::vector<std::uint8_t> data = makeRecords(bytes, recordSize);

        auto start = Clock::now();
        const talvo::BackupFileLayout layout = talvo::layoutBackupFile(data, recordSize, 1);
        const double layoutTime = seconds(start);
        if (!layout.ok()) {
            std::fprintf(stderr, "layout failed: %s\n", layout.error.c_str());
            return 1;
        }

        start = Clock::now();
        std::size_t decoded = 0;
        for (std::size_t at = 0; at < layout.blocks.size(); at += talvo::BackupBlockSize) {
            const std::string cause =
                talvo::decodeBackupBlock(std::span(layout.blocks).subspan(at, talvo::BackupBlockSize), recordSize,
                                         [&](std::span<const std::uint8_t> record) { decoded += record.size(); });
            if (!cause.empty()) {
                std::fprintf(stderr, "decode failed: %s\n", cause.c_str());
                return 1;
            }
        }
        const double decodeTime = seconds(start);
        if (decoded != data.size()) {
            std::fprintf(stderr, "decoded %zu of %zu bytes\n", decoded, data.size());
            return 1;
        }
        const double mb = static_cast<double>(data.size()) / (1 << 20);
        std::printf("%8u %10llu %8u %12.1f %12.1f\n", unsigned{recordSize},
                    static_cast<unsigned long long>(layout.recordCount), unsigned{layout.blockCount}, mb / layoutTime,
                    mb / decodeTime);
    }
    return 0;
}
