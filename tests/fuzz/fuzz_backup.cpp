// Fuzz target: the backup set reader.
// Input: the 2408-byte directory record followed by the volume. Blocks are decoded from the
// volume, whole or short; no decode may read past its block, and a set that passes the check
// must decode to exactly the record counts it reported. The volume is also checked as the restore
// reads it (block by block, a short last block allowed), the set judged whole as the installer and
// the media tool judge it, and the first bytes are read as a name of the backup folder, as the
// inventory reads them.

#include "formats/backupformat.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace {

// Keeps a single input from producing more output than a fuzzer run can hold.
constexpr std::uint64_t OutputLimit = std::uint64_t{32} << 20;

// Blocks decoded without a directory's blessing; a few are enough to reach every branch.
constexpr std::size_t LooseBlocks = 4;

void decodeLooseBlocks(std::span<const std::uint8_t> volume, std::uint16_t recordSize)
{
    const std::size_t end = std::min(volume.size(), LooseBlocks * talvo::BackupBlockSize);
    for (std::size_t at = 0; at < end; at += talvo::BackupBlockSize) {
        const auto block = volume.subspan(at, std::min<std::size_t>(talvo::BackupBlockSize, volume.size() - at));
        std::uint64_t records = 0;
        const std::string cause = talvo::decodeBackupBlock(block, recordSize, [&](std::span<const std::uint8_t> r) {
            if (r.size() != recordSize)
                std::abort();
            ++records;
        });
        if (!cause.empty() && records != 0)
            std::abort();  // a damaged block yields no record at all
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    (void)talvo::parseBackupFileName(
        std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 16)));
    talvo::BackupCounterRecord counter;
    (void)talvo::decodeBackupCounterRecord(input, counter);

    const talvo::BackupDirectoryParse parsed = talvo::parseBackupDirectory(input, "fuzz/KAS00000.W01");
    if (!parsed.ok()) {
        // Still exercise the block decoder on the raw bytes, with a record size from the input.
        const std::uint16_t recordSize = size >= 2 ? static_cast<std::uint16_t>(data[0] | (data[1] << 8)) : 1;
        decodeLooseBlocks(input, recordSize);
        return 0;
    }
    const std::span<const std::uint8_t> volume = input.subspan(talvo::BackupDirectorySize);
    for (const talvo::BackupDirectoryEntry& entry : parsed.directory.entries) {
        if (talvo::backupPathError(entry.path) != "" || entry.recordSize == 0)
            std::abort();  // the parser lets no such entry through
    }
    if (!parsed.directory.entries.empty())
        decodeLooseBlocks(volume, parsed.directory.entries.front().recordSize);

    // The restore's reading: exactly the bytes there, block by block; every block passed on is
    // whole, and its records stay inside it.
    std::uint64_t restoredRecords = 0;
    const talvo::BackupVolumeCheck restoreCheck = talvo::checkBackupVolume(
        parsed.directory, volume.size(),
        [volume](std::uint64_t offset) {
            return volume.subspan(
                static_cast<std::size_t>(offset),
                std::min<std::size_t>(talvo::BackupBlockSize, volume.size() - static_cast<std::size_t>(offset)));
        },
        "fuzz/KAS00000.001",
        [&](std::size_t entry, std::span<const std::uint8_t> block) {
            if (block.size() != talvo::BackupBlockSize)
                std::abort();
            const std::uint16_t recordSize = parsed.directory.entries[entry].recordSize;
            talvo::forEachStoredRecord(block, recordSize, [&](std::span<const std::uint8_t> stored) {
                if (stored.size() > recordSize || stored.data() < block.data()
                    || stored.data() + stored.size() > block.data() + block.size())
                    std::abort();
                ++restoredRecords;
            });
        });
    if (restoreCheck.ok()) {
        std::uint64_t counted = 0;
        for (const std::uint64_t n : restoreCheck.recordCounts)
            counted += n;
        if (counted != restoredRecords)
            std::abort();
    }

    const talvo::BackupVolumeCheck check = talvo::checkBackupVolume(parsed.directory, volume, "fuzz/KAS00000.001");
    if (check.ok() != restoreCheck.ok() || check.error != restoreCheck.error)
        std::abort();  // the volume in memory is judged as the volume read block by block
    // The whole judgement, as the installer and the media tool make it: a set it takes has passed
    // the volume check, and its record counts are that check's.
    const talvo::BackupSetJudgement judged = talvo::judgeBackupSet(
        input.first(talvo::BackupDirectorySize), "fuzz/KAS00000.W01", volume.size(),
        [volume](std::uint64_t offset) {
            return volume.subspan(
                static_cast<std::size_t>(offset),
                std::min<std::size_t>(talvo::BackupBlockSize, volume.size() - static_cast<std::size_t>(offset)));
        },
        "fuzz/KAS00000.001");
    if (judged.ok() && (!check.ok() || judged.recordCounts != check.recordCounts))
        std::abort();
    if (!check.ok())
        return 0;
    for (std::size_t i = 0; i < parsed.directory.entries.size(); ++i) {
        const std::uint64_t recordSize = parsed.directory.entries[i].recordSize;
        if (check.recordCounts[i] * recordSize > OutputLimit)
            continue;
        if (talvo::backupEntryContents(parsed.directory, volume, i).size() != check.recordCounts[i] * recordSize)
            std::abort();
    }
    // A short copy of the volume decodes as far as it goes, never further.
    const auto cut = volume.first(volume.size() / 2);
    for (std::size_t i = 0; i < parsed.directory.entries.size(); ++i) {
        if (check.recordCounts[i] * parsed.directory.entries[i].recordSize <= OutputLimit)
            (void)talvo::backupEntryContents(parsed.directory, cut, i);
    }
    return 0;
}
