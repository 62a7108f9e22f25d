// Whole installation runs for tests: a temporary drive map and mutex folder, the installer
// started in a child process on Qt's offscreen platform, a scripted user that answers every
// modal window as it opens, and a transcript of what was shown.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/modalscript.h"

namespace talvo::test {

struct RunResult {
    std::vector<Shown> shown;
    std::vector<std::string> status;  // texts the status line of the setup window showed
    std::string preset;  // the drive edit's text when the user came to act
    std::string edit;  // the drive edit's text after the user typed
    int exitCode = -1;
    // "exitProcess", "halt", "return", "signal"; "failed" when the scripted user gave up on a
    // window (the test has failed then), "killed" when the run did not end in time (likewise).
    std::string end;
    std::string log;  // everything the child wrote to stderr
    int signal = 0;  // the signal that ended the child ("signal" above)
    // Reads, writes and renames the child made through the platform (-1 when it did not say).
    std::int64_t reads = -1;
    std::int64_t writes = -1;
    std::int64_t renames = -1;

    // Texts of the windows shown, in order.
    std::vector<std::string> texts() const;
    bool showedText(const std::string& utf8) const;
};

class Scenario {
public:
    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path drivesFolder() const { return m_root / "drives"; }

    // A ready drive backed by a fresh folder; returns its root.
    std::filesystem::path addDrive(char letter);
    void addDriveWithoutMedium(char letter);
    void setFreeBytes(char letter, std::int64_t bytes);
    std::filesystem::path driveRoot(char letter) const;

    // The installation medium: drive D by default, holding a copy of the demo medium.
    std::filesystem::path useDemoMedium(char letter = 'D');
    // Folder the installer is started from (default: the root of the medium drive).
    void startIn(const std::filesystem::path& hostFolder) { m_startFolder = hostFolder; }

    // The user's part: what is typed into the drive edit before OK is pressed; nullopt-like
    // empty function = the user does not press OK (e.g. to cancel).
    void typeDrive(const std::string& text)
    {
        m_typed = text;
        m_pressOk = true;
    }
    void pressCancel()
    {
        m_pressOk = false;
        m_pressCancel = true;
    }
    // Answers for the windows that open, in order; a window without a queued answer gets the
    // default (OK / close / let its timer fire at once / pick the first drive).
    void then(Answer answer) { m_answers.push_back(std::move(answer)); }

    // Names of mutexes held by a helper process for the whole run.
    void holdMutexes(std::vector<std::string> names) { m_heldMutexes = std::move(names); }
    // A host file held open (read lock) by another process for the whole run, as a viewer would.
    void holdFile(const std::filesystem::path& hostFile) { m_heldFiles.push_back(hostFile); }
    // The same with a write lock, as the cash-book program holds its data files.
    void holdFileForWriting(const std::filesystem::path& hostFile) { m_writeHeldFiles.push_back(hostFile); }
    // Faults the platform gives the run (TALVO_FAULT, e.g. "kill-write:12"); empty = none.
    void setFault(std::string text) { m_fault = std::move(text); }
    // The child's tick count runs 100 ms a reading, so that timed waits (the restore's last
    // second of progress) pass at once; for runs that are many.
    void useFastClock() { m_fastClock = true; }
    // The run may open only this many files more than it holds when the installer starts (its
    // soft and hard limit of open files are set so); 0 = no limit of the test's making.
    void limitOpenFiles(int more) { m_openFilesMore = more; }
    // Likewise the address space: `more` bytes above what the run has mapped when the installer
    // starts; 0 = no limit of the test's making.
    void limitAddressSpace(std::int64_t more) { m_addressSpaceMore = more; }

    // The run gets no TALVO_DRIVES, so the installer makes its default map; the variables it
    // reads for that (HOME, XDG_DATA_HOME, TALVO_MOUNTINFO) are set with setEnvironment.
    void useDefaultDriveMap() { m_defaultDriveMap = true; }
    void setEnvironment(std::string name, std::string value)
    {
        m_environment.emplace_back(std::move(name), std::move(value));
    }

    // A run that has not ended after `timeoutSeconds` is killed and fails the test.
    RunResult run(int timeoutSeconds = 30);

private:
    std::filesystem::path m_root;
    std::filesystem::path m_startFolder;
    std::string m_typed = "C";
    bool m_pressOk = true;
    bool m_pressCancel = false;
    std::deque<Answer> m_answers;
    std::vector<std::string> m_heldMutexes;
    std::vector<std::filesystem::path> m_heldFiles;
    std::vector<std::filesystem::path> m_writeHeldFiles;
    std::string m_fault;
    bool m_fastClock = false;
    int m_openFilesMore = 0;
    std::int64_t m_addressSpaceMore = 0;
    bool m_defaultDriveMap = false;
    std::vector<std::pair<std::string, std::string>> m_environment;
};

// Paths of the build.
std::filesystem::path demoMediumFolder();
std::filesystem::path binFolder();

}  // namespace talvo::test
