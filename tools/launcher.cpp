#include "tools/launcher.h"

namespace talvo::medium {

// POSIX sh only: the host may have nothing else. The installer is started through the host's
// loader, which needs no run bit on the program (a FAT stick mounted by a desktop shows none) and
// takes the library path in place of LD_LIBRARY_PATH.
const std::string_view LauncherScript = R"launcher(#!/bin/sh
# TALVO-Setup: starts the installer on this medium with the runtime it carries.
# A double click, the desktop's autorun prompt or "sh setup" in a terminal, in any folder.
medium=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || exit 1
runtime=$medium/runtime
loader=/lib64/ld-linux-x86-64.so.2

say() {
    printf '%s\n' "$1" >&2
    # Started without a terminal, the message also goes into a window, where the desktop has a tool.
    if [ ! -t 2 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
        if command -v zenity >/dev/null 2>&1; then
            zenity --error --title=TALVO-Setup --text="$1" >/dev/null 2>&1
        elif command -v kdialog >/dev/null 2>&1; then
            kdialog --title TALVO-Setup --error "$1" >/dev/null 2>&1
        elif command -v xmessage >/dev/null 2>&1; then
            xmessage -center "$1" >/dev/null 2>&1
        fi
    fi
}

if [ ! -e "$loader" ]; then
    say "Dieses System kann TALVO-Setup nicht starten: Es fehlt der Programmlader $loader (TALVO-Setup braucht ein 64-Bit-Linux für x86-64-Prozessoren)."
    exit 1
fi
if [ ! -e "$runtime/bin/setup" ]; then
    say "TALVO-Setup kann nicht starten: Der Datenträger ist unvollständig, es fehlt $runtime/bin/setup."
    exit 1
fi
# The folder of the package is the medium's root.
cd "$medium" || exit 1

# Nothing of a Qt on the host is mixed in: its library and plugin paths are dropped.
unset LD_LIBRARY_PATH QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
"$loader" --library-path "$runtime/lib" "$runtime/bin/setup"
status=$?
[ "$status" -eq 0 ] && exit 0

# The installer ends with status 0 on every path; anything else is a start that failed. Name
# what the host lacks: a library of the program or of a display plugin.
missing=
for object in "$runtime/bin/setup" "$runtime"/plugins/platforms/*.so; do
    [ -e "$object" ] || continue
    for library in $(LD_TRACE_LOADED_OBJECTS=1 "$loader" --library-path "$runtime/lib" "$object" 2>/dev/null |
                     sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p'); do
        case " $missing " in
            *" $library "*) ;;
            *) missing="${missing:+$missing }$library" ;;
        esac
    done
done
if [ -n "$missing" ]; then
    case $missing in
        *" "*) say "TALVO-Setup kann nicht starten: Auf diesem System fehlen die Bibliotheken $missing. Bitte installieren Sie die Pakete, die sie enthalten." ;;
        *) say "TALVO-Setup kann nicht starten: Auf diesem System fehlt die Bibliothek $missing. Bitte installieren Sie das Paket, das sie enthält." ;;
    esac
elif [ "$status" -eq 127 ]; then
    say "TALVO-Setup kann nicht starten: Das Programm $runtime/bin/setup lässt sich nicht laden (ist der Datenträger mit „noexec“ eingehängt, ohne das Recht, Programme auszuführen?)."
elif [ "$status" -ne 1 ] && [ "$status" -ne 130 ] && [ "$status" -ne 143 ]; then
    # (1: the installer has said why itself; 130, 143: ended on purpose, by Ctrl+C or a signal)
    say "TALVO-Setup wurde unerwartet beendet (Status $status)."
fi
exit "$status"
)launcher";

// Run by the desktop (after it asked) with the medium's root as working folder; a script without
// a run bit is run by sh, as is the launcher it starts.
const std::string_view AutorunScript = R"autorun(#!/bin/sh
# TALVO-Setup: offered by the desktop when this medium is inserted; starts the installer.
exec sh "$(dirname -- "$0")/setup"
)autorun";

}  // namespace talvo::medium
