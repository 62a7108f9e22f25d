// Process services: error mode, named mutexes, tick count, platform identifier, I/O ports,
// screen work area and the end of the process.
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <sys/resource.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::platform {

namespace fs = std::filesystem;

namespace {

struct ProcessState {
    unsigned errorMode = 0;
    int platformId = 2;
    std::function<std::uint32_t()> tickSource;
    std::function<Rect()> workAreaProvider;
    std::array<std::uint8_t, 65536> ports{};
    std::vector<PortAccess> portLog;
    std::vector<std::function<void()>> exitProcs;
    std::function<void(int, bool)> endHook;
    fs::path mutexFolder;
    std::map<Handle, int> handles;  // handle -> lock descriptor (-1: owns nothing)
    Handle nextHandle = 0x100;
};

// Never destroyed: the end of the process may still need it.
ProcessState& processState()
{
    static auto* state = new ProcessState;
    return *state;
}

// A name made safe as one file name: letters, digits, '-', '_' and '.' stay, the rest (and a
// leading '.') become %XX, so distinct names stay distinct.
std::string mutexFileName(std::string_view name)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 0xF];
        }
    }
    if (out.size() > 200) {
        // Too long for one file name: keep a readable head and add a hash of the whole name.
        std::uint64_t hash = 1469598103934665603ull;
        for (char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char tail[20];
        std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(hash));
        out = out.substr(0, 180) + tail;
    }
    return out + ".lock";
}

// Creates the default folder private to the user; false when it exists in a form we cannot trust.
bool preparePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// ---- Error mode --------------------------------------------------------------------------

unsigned setErrorMode(unsigned mode)
{
    unsigned previous = processState().errorMode;
    processState().errorMode = mode;
    return previous;
}

unsigned errorMode()
{
    return processState().errorMode;
}

// ---- Named mutexes -----------------------------------------------------------------------
//
// One lock file per name in the mutex folder, held with flock on a descriptor of its own: a
// second open of the same name (in this or another process) cannot take it, and the kernel drops
// it when the holder closes it or ends, however it ends. The files themselves stay.

void setMutexFolder(const fs::path& folder)
{
    processState().mutexFolder = folder;
}

namespace {

// The folder of the names, and whether it was chosen (by the seam or the environment).
std::pair<fs::path, bool> chosenMutexFolder()
{
    if (!processState().mutexFolder.empty())
        return {processState().mutexFolder, true};
    const char* value = std::getenv("TALVO_MUTEX_DIR");
    if (value != nullptr && *value != '\0')
        return {value, true};
    return {fs::path("/tmp") / ("talvo-mutex-" + std::to_string(::getuid())), false};
}

}  // namespace

fs::path mutexFolder()
{
    return chosenMutexFolder().first;
}

Handle createMutex(std::string_view name, int* lastError)
{
    int ignored = 0;
    int& error = lastError ? *lastError : ignored;
    error = 0;
    ProcessState& st = processState();
    if (name.empty()) {  // unnamed: nobody else can find it
        Handle h = st.nextHandle += 4;
        st.handles[h] = -1;
        return h;
    }
    auto [folder, chosen] = chosenMutexFolder();
    if (chosen) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    } else if (!preparePrivateFolder(folder)) {
        error = IoAccessDenied;
        return 0;
    }
    fs::path file = folder / mutexFileName(name);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = IoAccessDenied;
        return 0;
    }
    int lockFd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            error = IoAccessDenied;
            return 0;
        }
        error = ErrorAlreadyExists;
        lockFd = -1;  // a handle to a mutex another holder owns
    }
    Handle h = st.nextHandle += 4;
    st.handles[h] = lockFd;
    return h;
}

void closeHandle(Handle h)
{
    auto& handles = processState().handles;
    auto it = handles.find(h);
    if (it == handles.end())
        return;
    if (it->second >= 0)
        ::close(it->second);
    handles.erase(it);
}

// ---- Tick count and platform identifier --------------------------------------------------

std::uint32_t tickCount()
{
    if (processState().tickSource)
        return processState().tickSource();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

void setTickSource(std::function<std::uint32_t()> source)
{
    processState().tickSource = std::move(source);
}

int platformId()
{
    return processState().platformId;
}
void setPlatformId(int id)
{
    processState().platformId = id;
}

// ---- I/O ports ---------------------------------------------------------------------------

std::uint8_t portIn(std::uint16_t port)
{
    std::uint8_t value = processState().ports[port];
    processState().portLog.push_back({false, port, value});
    return value;
}

void portOut(std::uint16_t port, std::uint8_t value)
{
    processState().ports[port] = value;
    processState().portLog.push_back({true, port, value});
}

const std::vector<PortAccess>& portLog()
{
    return processState().portLog;
}

void resetPorts()
{
    processState().ports.fill(0);
    processState().portLog.clear();
}

// ---- Screen ------------------------------------------------------------------------------

Rect screenWorkArea()
{
    if (processState().workAreaProvider)
        return processState().workAreaProvider();
    return {0, 0, 1024, 768};
}

std::optional<Rect> screenWorkAreaOverride()
{
    if (processState().workAreaProvider)
        return processState().workAreaProvider();
    return std::nullopt;
}

void setScreenWorkAreaProvider(std::function<Rect()> provider)
{
    processState().workAreaProvider = std::move(provider);
}

// ---- End of the process ------------------------------------------------------------------

namespace {

[[noreturn]] void endProcess(int code, bool orderly)
{
    if (auto hook = processState().endHook) {
        hook(code, orderly);
        std::abort();  // the hook must not return
    }
    if (orderly)
        std::exit(code);
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

void exitProcess(int code)
{
    endProcess(code, false);
}

void haltProgram(int code)
{
    runExitProcs();
    endProcess(code, true);
}

void addExitProc(std::function<void()> proc)
{
    processState().exitProcs.push_back(std::move(proc));
}

void runExitProcs()
{
    auto& procs = processState().exitProcs;
    while (!procs.empty()) {  // one at a time: a procedure may register another
        auto proc = std::move(procs.back());
        procs.pop_back();
        if (proc)
            proc();
    }
}

void setProcessEndHook(std::function<void(int code, bool orderly)> hook)
{
    processState().endHook = std::move(hook);
}

fs::path programFolderOf(const fs::path& exePath, const std::string& argv0)
{
    const std::string name = exePath.filename().string();
    const bool loader = name.starts_with("ld-linux") || name.starts_with("ld-") || name.starts_with("ld.so");
    if ((exePath.empty() || loader) && !argv0.empty()) {
        std::error_code ec;
        const fs::path program = fs::absolute(argv0, ec);
        return fs::weakly_canonical(program, ec).parent_path();
    }
    return exePath.parent_path();
}

fs::path programFolder()
{
    std::error_code ec;
    // glibc's copy of argv[0], as the loader handed it on.
    return programFolderOf(fs::read_symlink("/proc/self/exe", ec), program_invocation_name);
}

int freeFileDescriptors()
{
    struct rlimit limit { };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return 0;
    long open = -1;  // the folder's own descriptor is listed too
    while (const dirent* entry = ::readdir(folder))
        open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(folder);
    if (limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    const long free = static_cast<long>(limit.rlim_cur) - open;
    return static_cast<int>(std::clamp<long>(free, 0, 1 << 20));
}

}  // namespace talvo::platform
