#include "resources/runtime.h"

#include "platform/platform.h"
#include "resources/windowlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace talvo::runtime {

namespace {

namespace fs = std::filesystem;

// The folder of the medium's runtime, found by prepareRuntime; empty outside a medium.
std::string g_runtime;

}  // namespace

std::string runtimeFolderOf(const std::string& programFolder)
{
    if (programFolder.empty())
        return {};
    const fs::path runtime = fs::path(programFolder).parent_path();
    std::error_code ec;
    return fs::is_regular_file(runtime / "qt.conf", ec) ? runtime.string() : std::string();
}

std::string pluginFolder(const std::string& qtConf)
{
    const QSettings settings(QString::fromStdString(qtConf), QSettings::IniFormat);
    const QString plugins = settings.value(QStringLiteral("Paths/Plugins"), QStringLiteral("plugins")).toString();
    return QDir::cleanPath(QFileInfo(QString::fromStdString(qtConf)).absoluteDir().absoluteFilePath(plugins))
        .toStdString();
}

std::string platformFor(const char* qpaPlatform, const char* x11Display, const char* waylandDisplay)
{
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (set(qpaPlatform))
        return qpaPlatform;
    if (set(x11Display))
        return set(waylandDisplay) ? "xcb;wayland" : "xcb";
    return set(waylandDisplay) ? "wayland" : "";
}

bool prepareRuntime()
{
    g_runtime = runtimeFolderOf(platform::programFolder().string());
    if (g_runtime.empty())
        return true;
    ::unsetenv("QT_PLUGIN_PATH");
    ::unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({QString::fromStdString(pluginFolder(g_runtime + "/qt.conf"))});
    const std::string platform =
        platformFor(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (platform.empty()) {
        std::fputs("TALVO-Setup kann nicht starten: Es ist keine grafische Anzeige da (weder DISPLAY noch "
                   "WAYLAND_DISPLAY ist gesetzt). Bitte starten Sie es in einer Sitzung Ihres Desktops.\n",
                   stderr);
        return false;
    }
    if (platform == "xcb" && !layout::x11Reachable()) {
        // Without this the X platform ends the program with its own English words.
        std::fprintf(stderr,
                     "TALVO-Setup kann nicht starten: Die grafische Anzeige DISPLAY=%s antwortet nicht. Bitte "
                     "starten Sie es in einer Sitzung Ihres Desktops.\n",
                     std::getenv("DISPLAY"));
        return false;
    }
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    return true;
}

void addRuntimeFonts()
{
    if (g_runtime.empty())
        return;
    // Each file is named after its family without blanks, as Debian's font packages name them.
    const QStringList hostFamilies = QFontDatabase::families();
    QStringList missing;
    for (const QString& family :
         {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono")}) {
        if (!hostFamilies.contains(family))
            missing << QString(family).remove(QLatin1Char(' '));
    }
    if (missing.isEmpty())
        return;
    const QDir fonts(QString::fromStdString(g_runtime + "/fonts"));
    for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
        const QString family = file.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('.'), 0, 0);
        if (missing.contains(family))
            QFontDatabase::addApplicationFont(fonts.absoluteFilePath(file));
    }
}

}  // namespace talvo::runtime
