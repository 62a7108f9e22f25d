// medium check: a medium folder or image judged whole before it ships.

#include "formats/elfdynamic.h"
#include "global/global.h"
#include "tools/mediumcommands.h"
#include "tools/mediumimage.h"
#include "tools/mediumparts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace talvo::medium {

extern const std::string_view HostLibrariesText;

namespace {

// Where the installer and its runtime lie on a medium.
constexpr std::string_view RuntimeFolder = "runtime";
constexpr std::string_view RuntimeLibraries = "runtime/lib";
const char* const RequiredRuntimeFiles[] = {"runtime/bin/setup", "runtime/qt.conf",
                                            "runtime/plugins/platforms/libqxcb.so"};

std::set<std::string> hostLibraries()
{
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < HostLibrariesText.size()) {
        const std::size_t end = std::min(HostLibrariesText.find('\n', start), HostLibrariesText.size());
        std::string_view line = HostLibrariesText.substr(start, end - start);
        line = line.substr(0, std::min(line.find('#'), line.size()));
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos) {
            const std::string_view rest = line.substr(first);
            names.emplace(rest.substr(0, std::min(rest.find_first_of(" \t\r"), rest.size())));
        }
        start = end + 1;
    }
    return names;
}

std::string megabytes(std::uint64_t bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%llu bytes (%.1f MB)", static_cast<unsigned long long>(bytes),
                  static_cast<double>(bytes) / 1e6);
    return text;
}

bool isExecutable(const fs::path& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

bool within(const fs::path& path, const fs::path& folder)
{
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

struct Elf {
    ElfDynamic dynamic;
    std::string relative;  // below the medium's root, for messages
};

// Every ELF file below runtime/, and what each needs resolved as the loader resolves it when the
// launcher starts the installer with runtime/lib as its library path: in runtime/lib, or from
// the host list.
class RuntimeCheck {
public:
    RuntimeCheck(const fs::path& root, Refusals& errors) : m_root(root), m_errors(errors)
    {
        std::error_code ec;
        m_libraries = fs::weakly_canonical(root / RuntimeLibraries, ec);
    }

    void run()
    {
        std::error_code ec;
        const fs::path runtime = m_root / RuntimeFolder;
        for (fs::recursive_directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec))
                continue;
            m_bytes += it->file_size(ec);
            read(it->path());
        }
        if (ec)
            m_errors.add(shown(runtime) + ": cannot be listed: " + ec.message());
        for (const auto& [path, elf] : m_elves)
            resolve(path, elf);
    }

    std::uint64_t bytes() const { return m_bytes; }
    std::size_t elfCount() const { return m_elves.size(); }
    std::size_t hostNames() const { return m_fromHost.size(); }

private:
    void read(const fs::path& path)
    {
        const std::string relative = fs::relative(path, m_root).string();
        try {
            const InputFile file(path);
            std::array<std::uint8_t, 4> magic{};
            if (file.readSome(0, magic) != magic.size() || !looksLikeElf(magic))
                return;
            const ElfDynamicParse parsed = parseElfDynamic(
                file.size(),
                [&](std::uint64_t offset, std::span<std::uint8_t> out) { return file.readSome(offset, out); },
                relative);
            if (!parsed.ok()) {
                m_errors.add(parsed.error);
                m_damaged.insert(fs::weakly_canonical(path));
                return;
            }
            m_elves.emplace(fs::weakly_canonical(path), Elf{parsed.elf, relative});
        } catch (const ToolError& error) {
            m_errors.add(error.what());
        }
    }

    void resolve(const fs::path& path, const Elf& elf)
    {
        if (!elf.dynamic.interpreter.empty()) {
            const std::string loader = fs::path(elf.dynamic.interpreter).filename().string();
            if (m_host.count(loader) == 0)
                m_errors.add(elf.relative + ": started by the loader " + elf.dynamic.interpreter
                             + ", which is not on the host list");
        }
        // The loader searches an old-style run path (DT_RPATH) before the launcher's library path:
        // a folder of it outside the runtime would mix in the host's libraries.
        if (elf.dynamic.runPathKind == ElfRunPathKind::RPath) {
            std::error_code ec;
            const fs::path runtime = fs::weakly_canonical(m_root / RuntimeFolder, ec);
            for (const std::string& folder : expandRunPath(elf.dynamic.runPath, path.parent_path().string())) {
                if (!within(fs::weakly_canonical(folder, ec), runtime))
                    m_errors.add(elf.relative + ": its run path \"" + elf.dynamic.runPath
                                 + "\" leads out of the runtime, and the loader searches it before runtime/lib");
            }
        }
        for (const std::string& needed : elf.dynamic.needed) {
            if (m_host.count(needed) != 0) {
                m_fromHost.insert(needed);
                continue;
            }
            std::error_code ec;
            const fs::path candidate = m_libraries / needed;
            std::string cause;
            const fs::path real = fs::weakly_canonical(candidate, ec);
            const auto found = m_elves.find(real);
            if (!fs::exists(candidate, ec))
                cause = "";
            else if (!within(real, m_libraries))
                cause = " (runtime/lib/" + needed + " leads out of runtime/lib)";
            else if (found == m_elves.end())
                cause = m_damaged.count(real) != 0 ? " (its file there is damaged)" : " (its file there is no library)";
            else if (found->second.dynamic.elfClass != elf.dynamic.elfClass
                     || found->second.dynamic.machine != elf.dynamic.machine) {
                m_errors.add(elf.relative + ": needs " + needed + ", but " + found->second.relative
                             + " is made for another machine");
                continue;
            } else {
                continue;
            }
            m_errors.add(elf.relative + ": needs " + needed + ", which is neither in runtime/lib nor on the host list"
                         + cause);
        }
    }

    fs::path m_root;
    fs::path m_libraries;
    Refusals& m_errors;
    const std::set<std::string> m_host = hostLibraries();
    std::map<fs::path, Elf> m_elves;  // by real path
    std::set<fs::path> m_damaged;  // ELF files refused above
    std::set<std::string> m_fromHost;
    std::uint64_t m_bytes = 0;
};

// A link on the medium that leads out of it, or nowhere, would make the medium depend on the
// machine it is read on (a runtime that is the host's own folder passes every other check).
void checkLinks(const fs::path& root, Refusals& errors)
{
    std::error_code ec;
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const std::string relative = fs::relative(it->path(), root, ec).string();
        std::error_code targetError;
        const fs::path target = fs::canonical(it->path(), targetError);
        if (targetError)
            errors.add(relative + ": a link that leads nowhere (" + fs::read_symlink(it->path(), ec).string() + ")");
        else if (!within(target, realRoot))
            errors.add(relative + ": a link that leads out of the medium (to " + target.string() + ")");
    }
}

struct MediumSize {
    std::uint64_t bytes = 0;
    std::size_t files = 0;
};

MediumSize sizeBelow(const fs::path& root)
{
    MediumSize size;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            size.bytes += it->file_size(ec);
            ++size.files;
        }
    }
    return size;
}

// Judges the medium whose root is `root`; `image` when it was read out of one (run bits are
// then a must: Rock Ridge carries them).
void checkMedium(const fs::path& root, const std::string& shownName, const ImageFolder* image)
{
    Refusals errors;
    std::vector<std::string> report;
    const auto attempt = [&](const auto& part) {
        try {
            part();
        } catch (const ToolError& error) {
            errors.add(error.what());
        }
    };

    // What a person starts.
    for (const char* name : {"setup", "autorun"}) {
        std::error_code ec;
        if (!fs::is_regular_file(root / name, ec))
            errors.add(shownName + ": " + name + " is missing ("
                       + (std::string(name) == "setup" ? "the launcher a person starts"
                                                       : "the file the desktop offers to start")
                       + ")");
    }
    attempt([&] {
        const PackageSummary package = checkPackageFolder(root);
        report.push_back("package: " + std::to_string(package.entries) + " entries, "
                         + std::to_string(package.dataBytes) + " bytes of data; catalogue of "
                         + std::to_string(package.catalogueRecords)
                         + " records with every text the setup program shows");
    });
    attempt([&] {
        const SetSummary set = checkInitialSet(root, 0);
        report.push_back("initial set " + backupSetName(0) + ": " + std::to_string(set.files) + " files, data version "
                         + set.dataVersion);
    });
    int handbooks = 0;
    for (int which = 0; which < HandbookCount; ++which) {
        const std::string name = utf8(handbookName(which));
        std::error_code ec;
        const std::optional<fs::path> found = findIgnoringCase(root, name);
        if (!found || !fs::is_regular_file(*found, ec))
            errors.add(shownName + ": the handbook \"" + name
                       + "\" is missing (the installer would go on without it, without a word)");
        else
            ++handbooks;
    }
    report.push_back("handbooks: " + std::to_string(handbooks) + " of " + std::to_string(HandbookCount));

    // The installer and its runtime.
    std::error_code ec;
    for (const char* name : RequiredRuntimeFiles) {
        if (!fs::is_regular_file(root / name, ec))
            errors.add(shownName + ": " + name + " is missing");
    }
    if (image != nullptr) {
        for (const char* name : {"setup", "runtime/bin/setup"}) {
            if (fs::is_regular_file(root / name, ec) && !isExecutable(root / name))
                errors.add(shownName + ": " + name + " has no run bit in the image");
        }
    }
    checkLinks(root, errors);
    RuntimeCheck runtime(root, errors);
    if (fs::is_directory(root / RuntimeFolder, ec)) {
        runtime.run();
        report.push_back("runtime: " + std::to_string(runtime.elfCount())
                         + " programs and libraries, each library they need in runtime/lib or one of the "
                         + std::to_string(runtime.hostNames()) + " on the host list");
    } else {
        errors.add(shownName + ": the folder runtime/ (the installer and its libraries) is missing");
    }
    errors.throwIfAny();

    const MediumSize size = sizeBelow(root);
    if (image != nullptr) {
        std::cout << "image " << shownName << ": ISO 9660 with Rock Ridge" << (image->joliet() ? " and Joliet" : "")
                  << ", volume \"" << image->volumeId() << "\", " << megabytes(image->imageBytes()) << '\n';
    } else {
        std::cout << "medium folder " << shownName << '\n';
    }
    for (const std::string& line : report)
        std::cout << line << '\n';
    std::cout << "size of the medium: " << megabytes(size.bytes) << " in " << size.files << " files\n";
    std::cout << "size of the runtime: " << megabytes(runtime.bytes()) << '\n';
}

}  // namespace

int mediumCheck(const fs::path& target)
{
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        checkMedium(target, shown(target), nullptr);
        return 0;
    }
    const ImageFolder image(target);
    if (!image.joliet())
        warn(shown(target) + ": the image has no Joliet names (Windows shows its names cut short)");
    if (image.volumeId() != VolumeLabel)
        warn(shown(target) + ": the volume is named \"" + image.volumeId() + "\", not \"" + VolumeLabel
             + "\" (desktops mount it under its name)");
    try {
        checkMedium(image.folder(), shown(target), &image);
    } catch (const ToolError& error) {
        // Messages name the files as they lie in the image, not in the folder they were read into.
        std::string message = error.what();
        const std::string folder = image.folder().string() + "/";
        for (std::size_t at = message.find(folder); at != std::string::npos; at = message.find(folder, at))
            message.replace(at, folder.size(), shown(target) + ": ");
        throw ToolError(message);
    }
    return 0;
}

}  // namespace talvo::medium
