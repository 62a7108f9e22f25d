// The rule for target paths taken from an outside file (package, backup set): such files only go
// below the root of the drive they are unpacked to. Shared by the package and backup set readers,
// the installer and the media tool.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// Why a file from an outside source (package, backup set) may not be written at `path`
// (CP1252 program path); empty when it may. Such files only go below the root of the drive they
// are unpacked to, so refused are: an empty path, a drive letter or any ":", NUL and other control
// characters, any "." or ".." name (both separators "\" and "/" count), and a path that ends in a
// separator (it names no file). Refused too are names the Windows program could not open: a
// reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case and with any
// extension, "NUL.TXT"), and a name ending in a dot or a blank, which Windows drops.
inline std::string windowsNameError(std::string_view name)
{
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "the name \"" + std::string(name) + "\" ends in a dot or a blank";
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const bool numbered =
        stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
    if (numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return "the name \"" + std::string(name) + "\" is a device name of Windows";
    return {};
}

inline std::string programPathError(std::string_view path)
{
    if (path.empty())
        return "empty path";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "control character (byte " + std::to_string(byte) + ") in the path";
        if (c == ':')
            return "drive letter or \":\" in the path";
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name == "." || name == "..")
            return "\"" + std::string(name) + "\" in the path";
        if (!name.empty()) {
            if (std::string error = windowsNameError(name); !error.empty())
                return error;
        }
        if (end == path.size()) {
            if (name.empty())
                return "the path ends in a separator and names no file";
            break;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace talvo
