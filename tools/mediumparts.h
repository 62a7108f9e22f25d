// The parts of a medium that the installer reads, each judged as the installer judges it: the
// package with its catalogue, and a backup set as the restore takes it. Used by `medium check`;
// each throws ToolError with the file and the cause.
#pragma once

#include "tools/mediumfiles.h"

#include <cstdint>
#include <string>

namespace talvo::medium {

struct PackageSummary {
    std::size_t entries = 0;
    std::uint64_t dataBytes = 0;
    std::size_t catalogueRecords = 0;
};

// The package in `dir` checked whole, and its first entry loaded as the installer loads its
// catalogue, with every text the setup program needs.
PackageSummary checkPackageFolder(const fs::path& dir);

struct SetSummary {
    std::size_t files = 0;
    std::string dataVersion;  // UTF-8
};

// Set `number` in `folder` judged as the restore judges it before it moves anything
// (judgeBackupSet in formats/backupformat.h).
SetSummary checkInitialSet(const fs::path& folder, std::uint32_t number);

}  // namespace talvo::medium
