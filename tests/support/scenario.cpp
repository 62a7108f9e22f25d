#include "tests/support/scenario.h"

#include "global/global.h"
#include "installer/setupunit.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <sys/resource.h>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talvo::test {

namespace {

constexpr char FieldSep = '\x1f';

std::string escapeField(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == FieldSep)
            out += ' ';
        else
            out += c;
    }
    return out;
}

// ---- The child's side --------------------------------------------------------------------

int transcriptFd = -1;

void writeRecord(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += FieldSep;
        line += escapeField(fields[i]);
    }
    line += '\n';
    if (transcriptFd >= 0) {
        const ssize_t written = ::write(transcriptFd, line.data(), line.size());
        (void)written;
    }
}

void recordWindow(QDialog& dialog)
{
    const Shown shown = describeWindow(dialog);
    std::vector<std::string> fields{"SHOWN", shown.window, shown.caption, shown.text, std::to_string(shown.height)};
    fields.insert(fields.end(), shown.buttons.begin(), shown.buttons.end());
    writeRecord(fields);
    for (const auto& option : shown.options)
        writeRecord({"OPTION", option});
    if (setupfrm != nullptr)
        writeRecord({"STATUS", setupfrm->Label5->text().toStdString()});
}

void writeCounts()
{
    const platform::OperationCounts counts = platform::operationCounts();
    writeRecord(
        {"COUNTS", std::to_string(counts.reads), std::to_string(counts.writes), std::to_string(counts.renames)});
}

struct ChildScript {
    std::string fault;
    bool fastClock = false;
    std::string typed;
    bool pressOk = true;
    bool pressCancel = false;
    std::deque<Answer>* answers = nullptr;
    bool defaultDriveMap = false;
    const std::vector<std::pair<std::string, std::string>>* environment = nullptr;
    int openFilesMore = 0;
    std::int64_t addressSpaceMore = 0;
};

// Sets the soft and hard limit of open files to `more` above those open now.
void limitOpenFiles(int more)
{
    long open = -1;  // the listing's own descriptor is listed too
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    struct rlimit limit { };
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(open + more);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Sets the soft and hard limit of the address space to `more` bytes above what is mapped now.
void limitAddressSpace(std::int64_t more)
{
    std::ifstream status("/proc/self/status");
    std::int64_t mappedKiB = -1;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            mappedKiB = std::stoll(line.substr(7));
    if (mappedKiB < 0)
        _exit(91);
    struct rlimit limit { };
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mappedKiB * 1024 + more);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(91);
}

void actOnSetupWindow(Tsetupfrm& form, const ChildScript& script)
{
    // Wait until the activation work is over: the drive chooser, when it opens, is answered and
    // the drive edit preset (a chooser already closed may not have returned yet).
    if (!form.activationDone() || QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(10, &form, [&form, script] { actOnSetupWindow(form, script); });
        return;
    }
    writeRecord({"EDIT", form.Edit1->text().toStdString()});
    if (script.pressCancel) {
        QTest::keyClick(&form, Qt::Key_Escape);
        return;
    }
    if (!script.pressOk)
        return;
    form.Edit1->clear();
    QTest::keyClicks(form.Edit1, QString::fromStdString(script.typed));
    writeRecord({"TYPED", form.Edit1->text().toStdString()});
    QTest::keyClick(form.Edit1, Qt::Key_Return);
}

[[noreturn]] void childMain(const fs::path& root, const fs::path& startFolder, const ChildScript& script)
{
    transcriptFd = ::open((root / "transcript.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int errFd = ::open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errFd >= 0)
        ::dup2(errFd, 2);
    if (script.defaultDriveMap)
        ::unsetenv("TALVO_DRIVES");
    else
        ::setenv("TALVO_DRIVES", (root / "drives").c_str(), 1);
    // No Wine prefix of the machine's user: the guard asks Wine only when a test names a prefix.
    ::setenv("WINEPREFIX", (root / "no-wine").c_str(), 1);
    for (const auto& [name, value] : *script.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("TALVO_MUTEX_DIR", (root / "mutexes").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", TALVO_TEST_RUNTIME_DIR, 0);
    if (script.fault.empty())
        ::unsetenv("TALVO_FAULT");
    else
        ::setenv("TALVO_FAULT", script.fault.c_str(), 1);
    platform::resetOperationCounts();
    if (::chdir(startFolder.c_str()) != 0)
        _exit(90);

    int argc = 1;
    char name[] = "setup";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    platform::setBeepSink([](std::uint32_t, std::uint32_t) {});
    if (script.fastClock)
        platform::setTickSource([tick = std::uint32_t{0}]() mutable { return tick += 100; });
    platform::setProcessEndHook([](int code, bool orderly) {
        if (setupfrm != nullptr)
            writeRecord({"STATUS", setupfrm->Label5->text().toStdString()});
        writeCounts();
        writeRecord({"END", orderly ? "halt" : "exitProcess", std::to_string(code)});
        _exit(code);
    });
    // A window the script did not expect, or one that stays open too long, ends the run at once.
    ModalScript user(recordWindow, [](const std::string& message) {
        writeRecord({"FAILED", message});
        _exit(98);
    });
    for (Answer& answer : *script.answers)
        user.then(std::move(answer));
    if (script.openFilesMore > 0)
        limitOpenFiles(script.openFilesMore);
    if (script.addressSpaceMore > 0)
        limitAddressSpace(script.addressSpaceMore);
    const int rc = StartInstaller([script](Tsetupfrm& form) { actOnSetupWindow(form, script); });
    writeCounts();
    writeRecord({"END", "return", std::to_string(rc)});
    _exit(rc);
}

std::vector<std::string> splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == FieldSep) {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    for (auto& f : fields) {
        std::string out;
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i] == '\\' && i + 1 < f.size() && (f[i + 1] == 'n' || f[i + 1] == 'r')) {
                out += f[i + 1] == 'n' ? '\n' : '\r';
                ++i;
            } else {
                out += f[i];
            }
        }
        f = out;
    }
    return fields;
}

// A helper program standing in for another running program (it holds mutexes or a file) until
// its standard input closes.
struct Holder {
    pid_t pid = 0;
    int stdinFd = -1;
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder()
    {
        if (pid > 0) {
            ::close(stdinFd);
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the program and waits for `lines` lines of its output: what it holds is held from then on.
void startHolder(Holder& holder, const std::string& program, const std::vector<std::string>& args,
                 const fs::path& mutexFolder, std::size_t lines)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
        throw std::runtime_error("pipe failed");
    holder.pid = ::fork();
    if (holder.pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::setenv("TALVO_MUTEX_DIR", mutexFolder.c_str(), 1);
        const std::string path = (binFolder() / program).string();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    holder.stdinFd = toChild[1];
    std::size_t seen = 0;
    char c = 0;
    while (seen < lines && ::read(fromChild[0], &c, 1) == 1) {
        if (c == '\n')
            ++seen;
    }
    ::close(fromChild[0]);
}

}  // namespace

// ---- Results -------------------------------------------------------------------------------

std::vector<std::string> RunResult::texts() const
{
    std::vector<std::string> out;
    for (const auto& s : shown)
        out.push_back(s.text);
    return out;
}

bool RunResult::showedText(const std::string& utf8) const
{
    for (const auto& s : shown)
        if (s.text == utf8)
            return true;
    return false;
}

// ---- Scenario ------------------------------------------------------------------------------

Scenario::Scenario()
{
    char pattern[] = "/tmp/talvo-scenario-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_root = made;
    fs::create_directories(m_root / "drives");
    fs::create_directories(m_root / "mutexes");
}

Scenario::~Scenario()
{
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

fs::path Scenario::addDrive(char letter)
{
    const fs::path disk = m_root / (std::string("disk-") + letter);
    fs::create_directories(disk);
    fs::create_directory_symlink(disk, drivesFolder() / std::string(1, letter));
    return disk;
}

void Scenario::addDriveWithoutMedium(char letter)
{
    fs::create_directory_symlink(m_root / "no-medium-here", drivesFolder() / std::string(1, letter));
}

void Scenario::setFreeBytes(char letter, std::int64_t bytes)
{
    std::ofstream(drivesFolder() / (std::string(1, letter) + ".free")) << bytes << '\n';
}

fs::path Scenario::driveRoot(char letter) const
{
    return m_root / (std::string("disk-") + letter);
}

fs::path Scenario::useDemoMedium(char letter)
{
    const fs::path root = fs::exists(driveRoot(letter)) ? driveRoot(letter) : addDrive(letter);
    fs::copy(demoMediumFolder(), root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (m_startFolder.empty())
        m_startFolder = root;
    return root;
}

RunResult Scenario::run(int timeoutSeconds)
{
    Holder mutexHolder;
    if (!m_heldMutexes.empty())
        startHolder(mutexHolder, "mutex-holder", m_heldMutexes, m_root / "mutexes", m_heldMutexes.size());
    std::vector<std::unique_ptr<Holder>> fileHolders;
    for (const auto& file : m_heldFiles) {
        fileHolders.push_back(std::make_unique<Holder>());
        startHolder(*fileHolders.back(), "lock-holder", {"read", file.string()}, m_root / "mutexes", 1);
    }
    for (const auto& file : m_writeHeldFiles) {
        fileHolders.push_back(std::make_unique<Holder>());
        startHolder(*fileHolders.back(), "lock-holder", {"write", file.string()}, m_root / "mutexes", 1);
    }

    const fs::path start = m_startFolder.empty() ? m_root : m_startFolder;
    ChildScript script{m_fault,    m_fastClock,       m_typed,        m_pressOk,       m_pressCancel,
                       &m_answers, m_defaultDriveMap, &m_environment, m_openFilesMore, m_addressSpaceMore};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        childMain(m_root, start, script);

    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.end = "killed";
            ADD_FAILURE() << "the installer run did not end within " << timeoutSeconds << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (result.end.empty() && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (result.end.empty() && WIFSIGNALED(status)) {
        result.end = "signal";
        result.signal = WTERMSIG(status);
    }

    std::ifstream in(m_root / "transcript.txt");
    std::string line;
    while (std::getline(in, line)) {
        const auto f = splitFields(line);
        if (f[0] == "SHOWN" && f.size() >= 5) {
            Shown s{f[1], f[2], f[3], {}, {}, std::stoi(f[4])};
            s.buttons.assign(f.begin() + 5, f.end());
            result.shown.push_back(std::move(s));
        } else if (f[0] == "OPTION" && f.size() >= 2 && !result.shown.empty()) {
            result.shown.back().options.push_back(f[1]);
        } else if (f[0] == "STATUS" && f.size() >= 2) {
            if (result.status.empty() || result.status.back() != f[1])
                result.status.push_back(f[1]);
        } else if (f[0] == "TYPED" && f.size() >= 2) {
            result.edit = f[1];
        } else if (f[0] == "EDIT" && f.size() >= 2) {
            result.preset = f[1];
        } else if (f[0] == "COUNTS" && f.size() >= 4) {
            result.reads = std::stoll(f[1]);
            result.writes = std::stoll(f[2]);
            result.renames = std::stoll(f[3]);
        } else if (f[0] == "END" && f.size() >= 3 && result.end.empty()) {
            result.end = f[1];
        } else if (f[0] == "FAILED" && f.size() >= 2) {
            ADD_FAILURE() << "the installer run: " << f[1];
            result.end = "failed";
        }
    }
    std::ifstream err(m_root / "stderr.txt");
    std::stringstream all;
    all << err.rdbuf();
    result.log = all.str();
    // In the sanitizer build the run's memory errors and undefined behaviour end up here.
    if (result.log.find("Sanitizer") != std::string::npos || result.log.find("runtime error:") != std::string::npos)
        ADD_FAILURE() << "a sanitizer report from the installer run:\n" << result.log;
    return result;
}

fs::path demoMediumFolder()
{
    return TALVO_DEMO_MEDIUM;
}

fs::path binFolder()
{
    return TALVO_BIN_DIR;
}

}  // namespace talvo::test
