// ISO 9660 images of a medium folder, written and read through libisofs: Rock Ridge for the run
// bits and long names, Joliet for the names as Windows shows them.
#pragma once

#include "tools/mediumfiles.h"

#include <cstdint>
#include <string>

namespace talvo::medium {

inline constexpr const char* VolumeLabel = "TALVO";

// The time every file of an image carries: SOURCE_DATE_EPOCH when it is set, else 0 (1970), so
// that the same medium gives the same bytes. A SOURCE_DATE_EPOCH that is not a number is refused.
std::int64_t imageTimestamp();

// An image's files, read out into a private temporary folder that is removed again with the
// object. Refused (ToolError): a file libisofs cannot read as an image, an image without Rock
// Ridge, a node that is no file, folder or link, a name that could leave its folder, and file
// data that cannot be read whole.
class ImageFolder {
public:
    explicit ImageFolder(const fs::path& image);
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;
    ~ImageFolder();

    const fs::path& folder() const { return m_folder; }
    bool joliet() const { return m_joliet; }
    const std::string& volumeId() const { return m_volumeId; }
    std::uint64_t imageBytes() const { return m_imageBytes; }

private:
    fs::path m_folder;
    bool m_joliet = false;
    std::string m_volumeId;
    std::uint64_t m_imageBytes = 0;
};

}  // namespace talvo::medium
