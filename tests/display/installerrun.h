// One run of the real setup program on a private X server: its own temporary drive map (drive D
// the installation medium, the program started in its root), its own mutex folder, and the
// process ended when the run is destroyed.
#pragma once

#include "xscreen.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace talvo::display {

// The titles by which the tests find the program's windows on the screen.
inline const QString SetupTitle = QString::fromUtf8("Installationsprogramm für TALVO das Kassenbuchprogramm");
inline const QString RestoreTitle = QStringLiteral("Ersteinrichtung: Datensicherung einlesen");
inline const QString PlainBoxTitle = QStringLiteral("TALVO-Setup");
inline const QString BackupDriveTitle = QStringLiteral("Sicherungslaufwerk");

class InstallerRun {
public:
    InstallerRun();
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    // A ready drive (an empty folder unless given one) and the host folder that is its root.
    std::filesystem::path addDrive(char letter);
    std::filesystem::path root(char letter) const;
    void setFreeBytes(char letter, std::int64_t bytes);
    void writeFile(char letter, const std::string& relative, const std::vector<std::uint8_t>& bytes);

    // Drive D: the demo medium, with or without its initial backup set.
    void useDemoMedium(bool withBackupSet = true);
    // Runs the media tool; false (and a test failure) when it does not succeed.
    bool tool(const std::vector<std::string>& arguments);

    // Starts build/bin/setup in the root of drive D on the server, with `environment` ("NAME=value")
    // added to the program's, replacing variables of the same names (QT_QPA_PLATFORM= leaves the choice to it).
    bool start(const PrivateXServer& server, const std::vector<std::string>& environment = {});
    bool exited();
    // Ends the program at once (SIGKILL), as the end of the test would.
    void stop();
    std::string log() const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

// Runs `program` with `arguments` in `folder`, with `extra` ("NAME=value") added to the
// environment, replacing variables of the same names; output goes to `logFile`. The child ends
// with the test. Returns its id.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::filesystem::path& folder, const std::vector<std::string>& extra,
            const std::filesystem::path& logFile);

// The master data record of a program folder: 2243 bytes with the data version at offset 79.
std::vector<std::uint8_t> masterRecord(const std::string& version);

// Keeps a picture of a window when TALVO_SCREENSHOT_DIR names a folder (the screenshot gallery).
void keepPicture(const std::string& name, const std::string& caption, const QImage& image);

}  // namespace talvo::display
