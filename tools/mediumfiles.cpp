#include "tools/mediumfiles.h"

#include "platform/cp1252.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace talvo::medium {

std::string shown(const fs::path& path)
{
    return path.string();
}

Bytes readWholeFile(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw ToolError(shown(path) + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(shown(path) + ": cannot open: " + std::strerror(errno));
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ToolError(shown(path) + ": read error");
    return bytes;
}

void makeFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw ToolError(shown(folder) + ": cannot create the folder" + (ec ? ": " + ec.message() : std::string()));
}

void writeFileWith(const fs::path& path, const std::function<void(std::ostream&)>& fill)
{
    if (path.has_parent_path())
        makeFolder(path.parent_path());
    fs::path temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw ToolError(shown(path) + ": cannot create: " + std::strerror(errno));
        fill(out);
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw ToolError(shown(path) + ": write error");
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw ToolError(shown(path) + ": cannot replace the file");
    }
}

void writeWholeFile(const fs::path& path, const Bytes& bytes)
{
    writeFileWith(path, [&](std::ostream& out) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    });
}

std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    const fs::path exact = folder / fs::path(std::string(name));
    if (fs::exists(exact, ec))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (upperAscii(it->path().filename().string()) == upperAscii(name))
            return it->path();
    }
    return std::nullopt;
}

fs::path hostPathBelow(const fs::path& root, std::string_view programPath)
{
    fs::path host = root;
    std::size_t start = 0;
    while (start <= programPath.size()) {
        std::size_t end = programPath.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = programPath.size();
        if (end > start)
            host /= fs::path(fromCp1252(programPath.substr(start, end - start)));
        start = end + 1;
    }
    return host;
}

std::vector<std::string> textLines(const Bytes& bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::string utf8(std::string_view cp1252)
{
    return fromCp1252(cp1252);
}

std::uint32_t parseSetNumber(std::string_view text)
{
    std::uint32_t number = 0;
    if (text.empty() || text.size() > 5)
        throw ToolError("set number \"" + std::string(text) + "\": a number 0..65535 expected");
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw ToolError("set number \"" + std::string(text) + "\": a number 0..65535 expected");
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 65535)
        throw ToolError("set number " + std::string(text) + " outside 0..65535");
    return number;
}

void throwIfAny(const std::vector<std::string>& errors)
{
    if (errors.empty())
        return;
    std::string all;
    for (const std::string& e : errors)
        all += (all.empty() ? "" : "\n") + e;
    throw ToolError(all);
}

}  // namespace talvo::medium
