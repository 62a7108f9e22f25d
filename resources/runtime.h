// The runtime a medium carries (runtime/ with bin/setup, lib/, plugins/, fonts/ and qt.conf): the
// program finds it from its own place and takes its plugins and fonts from there alone, whatever
// Qt the host has. In the build tree there is none, and nothing changes.
#pragma once

#include <string>

namespace talvo::runtime {

// The runtime folder around a program folder (its parent, when that holds qt.conf), else "".
std::string runtimeFolderOf(const std::string& programFolder);

// The plugin folder that a qt.conf names (Paths/Plugins, relative to the qt.conf's folder;
// "plugins" when it names none).
std::string pluginFolder(const std::string& qtConf);

// The display platform to ask Qt for, given QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY: a
// platform set by the user stays; otherwise X11 where a display is named (also XWayland's:
// the windows are placed exactly, which only X allows), Wayland where only Wayland is. "" when
// no display is named at all.
std::string platformFor(const char* qpaPlatform, const char* x11Display, const char* waylandDisplay);

// Before the application object: on a medium, the plugin paths of qt.conf replace every other
// (the host's Qt and QT_PLUGIN_PATH are never searched) and the platform is chosen. Returns
// false after a German message on standard error when the program cannot show a window.
bool prepareRuntime();

// After the application object: the medium's fonts of every family the host lacks are added.
void addRuntimeFonts();

}  // namespace talvo::runtime
