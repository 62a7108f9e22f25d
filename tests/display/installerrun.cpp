#include "installerrun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace talvo::display {

// Runs `program` with `arguments` in `folder`, with `extra` added to the environment (replacing
// variables of the same names; WAYLAND_DISPLAY is dropped); output goes to `logFile`. Returns the
// child's id.
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
            const std::vector<std::string>& extra, const fs::path& logFile)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = name == "WAYLAND_DISPLAY";
        for (const std::string& added : extra)
            replaced = replaced || added.substr(0, added.find('=')) == name;
        if (!replaced)
            environment.push_back(variable);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the program ends with the test, even with a test that crashed
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }
    if (chdir(folder.c_str()) != 0)
        _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

InstallerRun::InstallerRun()
{
    std::string pattern = (fs::temp_directory_path() / "talvo-display-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_folder = pattern;
    fs::create_directories(m_folder / "drives");
    fs::create_directories(m_folder / "mutex");
    fs::create_directories(m_folder / "runtime");
    fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    addDrive('C');
}

InstallerRun::~InstallerRun()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    // In the sanitizer build a memory error or undefined behaviour in the programs is reported in
    // their logs; the windows may well have looked right.
    const std::string logs = log();
    EXPECT_TRUE(logs.find("Sanitizer") == std::string::npos && logs.find("runtime error:") == std::string::npos)
        << "a sanitizer report from the programs:\n"
        << logs;
    std::error_code ignored;
    if (!m_folder.empty())
        fs::remove_all(m_folder, ignored);
}

fs::path InstallerRun::addDrive(char letter)
{
    const fs::path disk = m_folder / (std::string("disk-") + letter);
    fs::create_directories(disk);
    const fs::path entry = m_folder / "drives" / std::string(1, letter);
    std::error_code ignored;
    fs::remove(entry, ignored);
    fs::create_directory_symlink(disk, entry);
    return disk;
}

fs::path InstallerRun::root(char letter) const
{
    return m_folder / (std::string("disk-") + letter);
}

void InstallerRun::setFreeBytes(char letter, std::int64_t bytes)
{
    std::ofstream(m_folder / "drives" / (std::string(1, letter) + ".free")) << bytes << '\n';
}

void InstallerRun::writeFile(char letter, const std::string& relative, const std::vector<std::uint8_t>& bytes)
{
    const fs::path file = root(letter) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void InstallerRun::useDemoMedium(bool withBackupSet)
{
    const fs::path medium = addDrive('D');
    for (const fs::directory_entry& file : fs::directory_iterator(TALVO_DEMO_MEDIUM)) {
        const std::string name = file.path().filename().string();
        // The files the installer reads; build/bin/setup runs, not the medium's runtime.
        if (!file.is_regular_file() || (!withBackupSet && name.rfind("KAS", 0) == 0))
            continue;
        fs::copy_file(file.path(), medium / name, fs::copy_options::overwrite_existing);
    }
}

bool InstallerRun::tool(const std::vector<std::string>& arguments)
{
    const pid_t pid = spawn(fs::path(TALVO_BIN_DIR) / "talvo-medium", arguments, m_folder, {}, m_folder / "tool.log");
    int status = 0;
    waitpid(pid, &status, 0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << "talvo-medium failed: " << log();
    return ok;
}

bool InstallerRun::start(const PrivateXServer& server, const std::vector<std::string>& environment)
{
    std::vector<std::string> variables{
        "DISPLAY=" + server.name(), "QT_QPA_PLATFORM=xcb", "TALVO_DRIVES=" + (m_folder / "drives").string(),
        "TALVO_MUTEX_DIR=" + (m_folder / "mutex").string(), "XDG_RUNTIME_DIR=" + (m_folder / "runtime").string(),
        // No Wine prefix of the machine's user is asked by the guard.
        "WINEPREFIX=" + (m_folder / "no-wine").string()};
    // A variable given replaces the one of the same name set here.
    for (const std::string& given : environment)
        std::erase_if(variables, [&](const std::string& set) {
            return set.substr(0, set.find('=')) == given.substr(0, given.find('='));
        });
    variables.insert(variables.end(), environment.begin(), environment.end());
    m_pid = spawn(fs::path(TALVO_BIN_DIR) / "setup", {}, root('D'), variables, m_folder / "setup.log");
    return m_pid > 0;
}

void InstallerRun::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

bool InstallerRun::exited()
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
    }
    return false;
}

std::string InstallerRun::log() const
{
    std::stringstream text;
    for (const char* name : {"setup.log", "tool.log"}) {
        std::ifstream in(m_folder / name);
        if (in)
            text << name << ":\n" << in.rdbuf() << '\n';
    }
    return text.str();
}

std::vector<std::uint8_t> masterRecord(const std::string& version)
{
    std::vector<std::uint8_t> record(2243, 0);
    record[79] = static_cast<std::uint8_t>(version.size());
    for (std::size_t i = 0; i < version.size(); ++i)
        record[80 + i] = static_cast<std::uint8_t>(version[i]);
    return record;
}

void keepPicture(const std::string& name, const std::string& caption, const QImage& image)
{
    const char* folder = std::getenv("TALVO_SCREENSHOT_DIR");
    if (!folder || !*folder || image.isNull())
        return;
    fs::create_directories(folder);
    image.save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()), "PNG");
    std::ofstream(fs::path(folder) / (name + ".txt")) << caption << '\n';
}

}  // namespace talvo::display
