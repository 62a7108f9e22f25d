// medium build: a whole medium folder from a medium manifest and the installer's runtime.
//
// Manifest (UTF-8), one item a line, the fields separated by a tab, paths relative to the
// manifest's folder; blank lines and lines whose first non-blank character is "#" are ignored:
//   package MANIFEST   the package, built from a package manifest (exactly one)
//   file SOURCE        a file copied to the medium's root under its own name (handbooks, the set)
//   runtime FOLDER     the runtime to carry (at most one; default: the one beside the tool)

#include "platform/cp1252.h"
#include "tools/launcher.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

namespace talvo::medium {

namespace {

// The names at the root that the medium build writes itself.
constexpr std::string_view ReservedNames[] = {"setup", "autorun", "runtime", "t_alvoD.000", "t_alvoD.dat"};

struct MediumManifest {
    fs::path package;
    std::vector<fs::path> files;
    fs::path runtime;
};

std::string errnoMessage(int error)
{
    return std::strerror(error);
}

MediumManifest readMediumManifest(const fs::path& manifest)
{
    const InputFile file(manifest);
    LineReader lines(file);
    const fs::path base = manifest.parent_path();
    MediumManifest result;
    Refusals errors;
    std::map<std::string, std::size_t> names;  // upper-case name -> line
    for (std::string_view reserved : ReservedNames)
        names.emplace(upperAscii(reserved), 0);
    std::string line;
    while (lines.next(line)) {
        const std::string where = file.name() + ":" + std::to_string(lines.lineNumber()) + ": ";
        const std::size_t firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line[firstText] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 >= line.size() || line.find('\t', tab + 1) != std::string::npos) {
            errors.add(where + "expected KIND, a tab, PATH (KIND is package, file or runtime)");
            continue;
        }
        const std::string kind = line.substr(0, tab);
        const fs::path path = base / fs::path(line.substr(tab + 1));
        if (kind == "package" || kind == "runtime") {
            fs::path& slot = kind == "package" ? result.package : result.runtime;
            if (!slot.empty())
                errors.add(where + "a second " + kind + " (a medium has one)");
            slot = path;
        } else if (kind == "file") {
            const std::string name = path.filename().string();
            const auto [it, added] = names.emplace(upperAscii(name), lines.lineNumber());
            if (!added && it->second == 0)
                errors.add(where + "\"" + name + "\" is a name the medium build writes itself");
            else if (!added)
                errors.add(where + "\"" + name + "\" is the same name on the medium as the file of line "
                           + std::to_string(it->second) + " (names are told apart without regard to case)");
            result.files.push_back(path);
        } else {
            errors.add(where + "unknown kind \"" + kind + "\" (package, file or runtime)");
        }
    }
    if (result.package.empty() && errors.empty())
        errors.add(file.name() + ": names no package (a line: package, a tab, the package manifest)");
    errors.throwIfAny();
    return result;
}

// The runtime beside the tool: <prefix>/bin/talvo-medium with <prefix>/lib/talvo-medium/runtime,
// in the build tree as when installed.
fs::path defaultRuntime()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ToolError("cannot find the tool's own folder (/proc/self/exe): " + ec.message());
    return self.parent_path().parent_path() / "lib" / "talvo-medium" / "runtime";
}

void checkRuntime(const fs::path& runtime)
{
    for (const char* part : {"bin/setup", "qt.conf", "lib", "plugins/platforms"}) {
        std::error_code ec;
        if (!fs::exists(runtime / part, ec))
            throw ToolError(shown(runtime) + ": not a runtime folder, it lacks " + part
                            + " (build the project, or name the runtime in the manifest)");
    }
}

void writeScript(const fs::path& path, std::string_view text)
{
    OutputFile out(path);
    out.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    out.close();
    if (::chmod((path.parent_path() / temporaryName(path.filename().string())).c_str(), 0755) != 0)
        throw ToolError(shown(path) + ": cannot set its run bits: " + errnoMessage(errno));
    out.commit();
}

struct Copied {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

void copyFile(const fs::path& source, const fs::path& target, bool runnable, Copied& copied)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(source, ec);
    if (ec || !fs::is_regular_file(status))
        throw ToolError(shown(source) + ": not a regular file");
    if (!fs::copy_file(source, target, fs::copy_options::none, ec))
        throw ToolError(shown(target) + ": cannot copy " + shown(source) + ": " + ec.message());
    fs::permissions(target, runnable ? fs::perms(0755) : fs::perms(0644), ec);
    if (ec)
        throw ToolError(shown(target) + ": cannot set its permissions: " + ec.message());
    ++copied.files;
    copied.bytes += fs::file_size(target);
}

// The runtime as it is: folders and regular files only (a link could lead anywhere on the
// maker's machine); the files of bin/ keep their run bits.
void copyRuntime(const fs::path& from, const fs::path& to, bool runnable, Copied& copied)
{
    makeFolder(to);
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path source = it->path();
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            copyRuntime(source, to / source.filename(), runnable || source.filename() == "bin", copied);
        else if (fs::is_regular_file(status))
            copyFile(source, to / source.filename(), runnable, copied);
        else
            throw ToolError(shown(source) + ": neither a folder nor a regular file; a runtime holds only those");
    }
    if (ec)
        throw ToolError(shown(from) + ": cannot read the folder: " + ec.message());
}

// OUTDIR may be missing, empty or an earlier medium; anything else is not ours to replace.
void checkTarget(const fs::path& outDir)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(outDir, ec);
    if (!fs::exists(status))
        return;
    if (!fs::is_directory(status))
        throw ToolError(shown(outDir) + ": exists and is not a folder");
    if (fs::is_empty(outDir, ec) || (fs::is_directory(outDir / "runtime") && fs::exists(outDir / "setup")))
        return;
    throw ToolError(shown(outDir) + ": holds files but no medium (no setup and runtime); it is not replaced");
}

void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw ToolError(shown(folder) + ": cannot write the medium to its disk: " + errnoMessage(error));
    }
    ::close(fd);
}

// Puts the finished folder in place: a new one by renaming, an earlier medium by exchanging the
// two and removing the old one, so that OUTDIR is never half written.
void putInPlace(const fs::path& part, const fs::path& outDir)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(outDir, ec))) {
        fs::rename(part, outDir, ec);
        if (ec)
            throw ToolError(shown(outDir) + ": cannot put the medium in place: " + ec.message());
        return;
    }
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, outDir.c_str(), RENAME_EXCHANGE) != 0)
        throw ToolError(shown(outDir) + ": cannot replace the earlier medium: " + errnoMessage(errno));
    fs::remove_all(part, ec);
    if (ec)
        warn(shown(part) + ": the earlier medium could not be removed: " + ec.message());
}

}  // namespace

int mediumBuild(const fs::path& manifest, const fs::path& outDir)
{
    const MediumManifest items = readMediumManifest(manifest);
    const fs::path runtime = items.runtime.empty() ? defaultRuntime() : items.runtime;
    checkRuntime(runtime);
    checkTarget(outDir);

    fs::path target = outDir;
    if (target.filename().empty())
        target = target.parent_path();
    const fs::path part = target.string() + ".part";
    std::error_code ec;
    fs::remove_all(part, ec);
    if (ec)
        throw ToolError(shown(part) + ": cannot remove the unfinished medium of an earlier run: " + ec.message());
    try {
        makeFolder(part);
        packageBuild(items.package, part);
        Copied root;
        for (const fs::path& file : items.files)
            copyFile(file, part / file.filename(), false, root);
        Copied carried;
        copyRuntime(runtime, part / "runtime", false, carried);
        writeScript(part / "setup", LauncherScript);
        writeScript(part / "autorun", AutorunScript);
        syncFolder(part);
        putInPlace(part, target);
        std::cout << shown(target) << ": medium written, " << root.files << " files at its root besides the package"
                  << " and the runtime of " << carried.files << " files, " << carried.bytes << " bytes\n";
    } catch (...) {
        fs::remove_all(part, ec);
        throw;
    }
    return 0;
}

}  // namespace talvo::medium
