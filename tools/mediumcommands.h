// The commands of talvo-medium. Each returns the exit status (0, or 1 for `catalogue check` with
// gaps) and throws ToolError for usage errors and damaged input (status 2).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvo::medium {

int catalogueBuild(const std::filesystem::path& source, const std::filesystem::path& outFile);
int catalogueDump(const std::filesystem::path& file);
int catalogueCheck(const std::filesystem::path& file);

int packageBuild(const std::filesystem::path& manifest, const std::filesystem::path& outDir);
int packageList(const std::filesystem::path& dir);
int packageExtract(const std::filesystem::path& dir, const std::filesystem::path& rootDir);

int backupCreate(const std::filesystem::path& dataDir, const std::string& number, const std::filesystem::path& outDir);
int backupList(const std::filesystem::path& folder);
int backupExtract(const std::filesystem::path& folder, const std::string& number, const std::filesystem::path& rootDir);

// Writes OUTFILE as a master data file of one master record: data version VERSION (UTF-8, at
// most 13 characters), signal tones "on" or "off", every other byte zero.
int masterCreate(const std::string& version, const std::string& tones, const std::filesystem::path& outFile);
// Writes a whole medium folder (launcher, autorun, package, files, runtime) from a medium manifest.
int mediumBuild(const std::filesystem::path& manifest, const std::filesystem::path& outDir);
// Writes an ISO 9660 image of the medium folder DIR (Rock Ridge, Joliet, volume TALVO), the same
// bytes for the same folder.
int mediumImage(const std::filesystem::path& dir, const std::filesystem::path& outFile);
// Checks a medium folder or image whole; prints its parts, its size and its runtime's size.
int mediumCheck(const std::filesystem::path& target);

// Prints the drive map (TALVO_DRIVES, or the default map): letter, ready, free bytes,
// write-protected, host folder. An unusable TALVO_DRIVES is refused (status 2).
int drivesList();

}  // namespace talvo::medium
