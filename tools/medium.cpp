// talvo-medium: builds and inspects the files of a TALVO installation medium.

#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::medium {
namespace {

constexpr std::string_view Overview = R"(talvo-medium: builds and inspects the files of a TALVO installation medium.

Usage:
  talvo-medium catalogue build SOURCE OUTFILE
  talvo-medium catalogue dump FILE
  talvo-medium catalogue check FILE
  talvo-medium package build MANIFEST OUTDIR
  talvo-medium package list DIR
  talvo-medium package extract DIR ROOTDIR
  talvo-medium backup create DATADIR NUMBER OUTDIR
  talvo-medium backup list FOLDER
  talvo-medium backup extract FOLDER NUMBER ROOTDIR
  talvo-medium master create VERSION TONES OUTFILE
  talvo-medium medium build MANIFEST OUTDIR
  talvo-medium medium image DIR OUT.iso
  talvo-medium medium check DIR|IMAGE
  talvo-medium drives
  talvo-medium --version

--help after a command or sub-command explains it. Host paths are UTF-8.
Every input must be a regular file (a FIFO, a device or a folder is refused at once) and is read
by blocks. Warnings go to stderr and leave the exit status alone.
Exit status: 0 done; 1 `catalogue check` found missing texts; 2 usage error or damaged input
(the message on stderr names the file and the cause).
)";

constexpr std::string_view CatalogueHelp =
    R"(talvo-medium catalogue: the message catalogue "text.txt" (94-byte records).

  catalogue build SOURCE OUTFILE   compile a UTF-8 source into a catalogue file
  catalogue dump FILE              print a catalogue in source form
  catalogue check FILE             list the texts the setup program needs that FILE lacks
)";

constexpr std::string_view CatalogueBuildHelp = R"(Usage: talvo-medium catalogue build SOURCE OUTFILE

SOURCE is UTF-8 text, one catalogue text a line:
  KIND NUMBER TEXT
KIND is one of E F H I K T U, NUMBER is 0..65535, and exactly one blank or tab separates the
number from TEXT, which runs to the end of the line (it may be empty). Blank lines and lines
starting with # are ignored. OUTFILE receives the seven kind runs in the order E F H I K T U,
each run in source order.

A line "* " followed by 188 hexadecimal digits is a record given as its 94 bytes; it stays
behind the record before it. Fewer digits on the last such line are bytes after the last whole
record. `catalogue dump` writes these for records that have no text form.

Refused, with FILE:LINE: message, are an unknown kind, a number that is not one or lies outside
0..65535, a text over 90 characters or with a character CP1252 cannot represent, a kind without
any text, and a file that the installer would not load. A number given twice within a kind is
kept in place with a warning (lookups find the first).
)";

constexpr std::string_view CatalogueDumpHelp = R"(Usage: talvo-medium catalogue dump FILE

Prints FILE in the source form of `catalogue build` (UTF-8), one text a line; building that
output gives the same file back, for every file the installer loads. A record without a text
form (a stray kind, a record outside its kind's run, a length byte over 90, bytes after the text
that are not zero, a control character or a byte without a character in the text) is printed as
raw bytes, and bytes after the last whole record likewise; each is named on stderr, as is every
record that no lookup finds (a number twice within a run: only the first is found).
)";

constexpr std::string_view CatalogueCheckHelp = R"(Usage: talvo-medium catalogue check FILE

Lists every catalogue text the setup program looks up that FILE lacks, one a line
("missing: I 32"); exit status 1 when any is missing, 0 otherwise. A help topic counts as
present with its first line (topic x 10); its further lines are optional. A text counts only
when the installer's lookup finds it.

Warnings on stderr (the exit status stays 0): a record that no lookup finds (a number twice
within a run, a stray kind), a question text ending in "?" (the question dialog adds one), a
help line wider than the help box (76 characters; a tab runs to the next multiple of 8, "$$$"
counts 20), a length byte over 90, bytes after the last whole record.
)";

constexpr std::string_view PackageHelp =
    R"(talvo-medium package: the installation package "t_alvoD.000" + "t_alvoD.dat".

  package build MANIFEST OUTDIR    build the package from a manifest
  package list DIR                 list the entries of the package in DIR
  package extract DIR ROOTDIR      write every entry of the package below ROOTDIR
)";

constexpr std::string_view PackageBuildHelp = R"(Usage: talvo-medium package build MANIFEST OUTDIR

MANIFEST is UTF-8 text, one entry a line: the target program path (for example
\VOVOVAV\TDB\text.txt), a tab, and the source file relative to the manifest's folder. Blank
lines and lines starting with # are ignored. Writes OUTDIR/t_alvoD.000 and OUTDIR/t_alvoD.dat;
the same input gives the same bytes.

Checked: at most 30 entries; target paths of at most 60 CP1252 characters, without drive letter,
control characters or "." and ".." names; no two targets that the installer sees as one file
(letter case, CP1252 letters, bytes without a character) and no target below another target's
file; the first entry is the catalogue (a target path ending in \VOVOVAV\TDB\text.txt, any
letter case) and its source is a catalogue the installer loads. The data file is written block by
block.
)";

constexpr std::string_view PackageListHelp = R"(Usage: talvo-medium package list DIR

Checks the package in DIR and lists its entries: number, block count, size in bytes, target path.
)";

constexpr std::string_view PackageExtractHelp = R"(Usage: talvo-medium package extract DIR ROOTDIR

Checks the whole package in DIR (directory, block lengths, data size, target paths) and the whole
extraction, and only then writes every entry below ROOTDIR, the program path taken as a path
below ROOTDIR ("\" as "/"). Names are matched as the installer matches them: an existing folder
or file in another letter case is used. Refused before anything is written, each message naming
both entries or the entry and what ROOTDIR holds: two entries that are one file to the installer,
an entry below another entry's file, an entry ending in the temporary suffix ".neu~",
a symbolic link on the way, a file where a folder is needed and a folder where a file goes.
Nothing is written through a symbolic link, so nothing lands outside ROOTDIR.
)";

constexpr std::string_view BackupHelp = R"(talvo-medium backup: backup sets "KASnnnnn.W01" + "KASnnnnn.001".

  backup create DATADIR NUMBER OUTDIR    make set NUMBER from the data files in DATADIR
  backup list FOLDER                     list the sets in a backup folder
  backup extract FOLDER NUMBER ROOTDIR   write the data files of set NUMBER below ROOTDIR
)";

constexpr std::string_view BackupCreateHelp = R"(Usage: talvo-medium backup create DATADIR NUMBER OUTDIR

Makes set NUMBER (0..65535) from the five data files STAMM.DAT, KASSEDAT.DAT, KASSEDAT.IX1,
PP.DAT and ERRTEXT.DAT in DATADIR (names in any letter case), stored under the paths
\VOVOVAV\KASSE\<name>. Writes OUTDIR/KAS<nnnnn>.W01 and OUTDIR/KAS<nnnnn>.001, the volume block
by block. A missing data file, or one whose size is not a multiple of its record size, is refused.
)";

constexpr std::string_view BackupListHelp = R"(Usage: talvo-medium backup list FOLDER

Lists the sets in FOLDER with their files, record sizes, block counts and record counts. A
damaged set is named on stderr (exit status 2); the others are still listed.
)";

constexpr std::string_view BackupExtractHelp = R"(Usage: talvo-medium backup extract FOLDER NUMBER ROOTDIR

Checks set NUMBER in FOLDER as a whole (directory, every block, a volume of exactly the announced
size, safe paths) and the whole extraction as `package extract` does, and only then writes its
data files below ROOTDIR at their stored paths ("\" as "/"). An abridged first record comes back
as its 14 stored bytes followed by zeros.
)";

constexpr std::string_view MasterHelp =
    R"(talvo-medium master: the master data file "stamm.dat" (2243-byte master record).

  master create VERSION TONES OUTFILE   make a master data file of data version VERSION
)";

constexpr std::string_view MasterCreateHelp = R"(Usage: talvo-medium master create VERSION TONES OUTFILE

Writes OUTFILE (for example STAMM.DAT of the data files `backup create` reads, or
\VOVOVAV\KASSE\stamm.dat of an installation) holding one master record: data version VERSION
(at most 13 CP1252 characters, for example 4.3, or 4.2 for data that the installer converts),
signal tones TONES ("on" or "off"), every other byte zero. Prints what an installation run does
with data of that version: takes it, converts it (the conversion notice) or refuses it.
)";

constexpr std::string_view MediumHelp = R"(talvo-medium medium: a whole installation medium.

  medium build MANIFEST OUTDIR     write a medium folder: launcher, package, files, runtime
  medium image DIR OUT.iso         write an ISO 9660 image of the medium folder DIR
  medium check DIR|IMAGE           check a medium folder or image before it ships
)";

constexpr std::string_view MediumBuildHelp = R"(Usage: talvo-medium medium build MANIFEST OUTDIR

Writes the medium folder OUTDIR: at its root the launcher "setup", the "autorun" file the desktop
offers to run when the medium is inserted, the package "t_alvoD.000" + "t_alvoD.dat" and the
files the manifest names (the handbooks and the initial set); in "runtime/" the installer with
the libraries, Qt plugins, qt.conf and fonts it needs on a desktop without Qt.

MANIFEST is UTF-8 text, one item a line: a kind, a tab, a path relative to the manifest's folder.
Blank lines and lines starting with # are ignored.
  package MANIFEST   the package manifest (see `package build --help`); exactly one
  file SOURCE        a file copied to the medium's root under its own name
  runtime FOLDER     the runtime to carry; without it, the one installed with the tool
                     (../lib/talvo-medium/runtime from the tool's folder)

Refused: an unknown kind, a second package or runtime, two files of one name (letter case is
not told apart), a file named like what the build writes itself (setup, autorun, runtime, the
package), a source that is not a regular file, a runtime folder without bin/setup, qt.conf, lib
and plugins/platforms or holding anything but folders and regular files, and an OUTDIR that holds
files but no medium. The medium is written in OUTDIR.part and put in place whole; an earlier
medium in OUTDIR is replaced.
)";

constexpr std::string_view MediumImageHelp = R"(Usage: talvo-medium medium image DIR OUT.iso

Writes an ISO 9660 image of the medium folder DIR through libisofs, with Rock Ridge (run bits,
long names, symbolic links) and Joliet (the names as Windows shows them), volume label TALVO.
The same folder gives the same bytes: files in the order of their names, owner 0, permissions
0755 for files with a run bit and folders, 0644 for the others, and every time the one of
SOURCE_DATE_EPOCH (seconds since 1970), or 1 January 1970 when it is not set. A device, FIFO or
socket in DIR is refused, as is an OUT.iso inside DIR.
)";

constexpr std::string_view MediumCheckHelp = R"(Usage: talvo-medium medium check DIR|IMAGE

Checks a medium folder, or an ISO 9660 image of one, as the installer will read it: the launcher
setup and the autorun file; the package (every block) with its catalogue loading as the installer
loads it and holding every text the setup program shows; the initial set KAS00000 as the restore
judges it (a master record of a version an installation takes over); the four handbooks; and
the runtime: runtime/bin/setup, runtime/qt.conf and the xcb platform plugin there, and every ELF
file below runtime/ needing only libraries that its run path finds in runtime/lib or that are on
the host list. Prints each part, the size of the medium and of its runtime. An image must have
Rock Ridge (without it names are cut to 8.3 and run bits lost), and its launcher and installer
their run bits. Exit status 2 with every cause found on stderr when the medium is refused.
)";

constexpr std::string_view DrivesHelp = R"(Usage: talvo-medium drives

Prints the drive map the installer would use here, one drive a line: the letter, whether it is
ready, its free bytes ("-" when they cannot be determined), whether it is write-protected, and
the host folder that is its root. TALVO_DRIVES names the map when it is set; otherwise the
default map applies: C is $XDG_DATA_HOME/talvo/drive_c (by default
~/.local/share/talvo/drive_c, made when missing), D the medium of the current folder, and E, F,
... the media mounted at /media, /run/media/USER and /mnt, as /proc/self/mountinfo lists them
(TALVO_MOUNTINFO may name a file to read instead). Mount table lines left out are named on
stderr. An unusable TALVO_DRIVES is refused (status 2).
)";

using Args = std::vector<std::string>;

struct Command {
    std::string_view group;
    std::string_view name;
    std::string_view arguments;
    std::size_t argumentCount;
    std::string_view help;
    int (*run)(const Args&);
};

constexpr Command Commands[] = {
    {"catalogue", "build", "SOURCE OUTFILE", 2, CatalogueBuildHelp,
     [](const Args& a) { return catalogueBuild(a[0], a[1]); }},
    {"catalogue", "dump", "FILE", 1, CatalogueDumpHelp, [](const Args& a) { return catalogueDump(a[0]); }},
    {"catalogue", "check", "FILE", 1, CatalogueCheckHelp, [](const Args& a) { return catalogueCheck(a[0]); }},
    {"package", "build", "MANIFEST OUTDIR", 2, PackageBuildHelp,
     [](const Args& a) { return packageBuild(a[0], a[1]); }},
    {"package", "list", "DIR", 1, PackageListHelp, [](const Args& a) { return packageList(a[0]); }},
    {"package", "extract", "DIR ROOTDIR", 2, PackageExtractHelp,
     [](const Args& a) { return packageExtract(a[0], a[1]); }},
    {"backup", "create", "DATADIR NUMBER OUTDIR", 3, BackupCreateHelp,
     [](const Args& a) { return backupCreate(a[0], a[1], a[2]); }},
    {"backup", "list", "FOLDER", 1, BackupListHelp, [](const Args& a) { return backupList(a[0]); }},
    {"backup", "extract", "FOLDER NUMBER ROOTDIR", 3, BackupExtractHelp,
     [](const Args& a) { return backupExtract(a[0], a[1], a[2]); }},
    {"master", "create", "VERSION TONES OUTFILE", 3, MasterCreateHelp,
     [](const Args& a) { return masterCreate(a[0], a[1], a[2]); }},
    {"medium", "build", "MANIFEST OUTDIR", 2, MediumBuildHelp, [](const Args& a) { return mediumBuild(a[0], a[1]); }},
    {"medium", "image", "DIR OUT.iso", 2, MediumImageHelp, [](const Args& a) { return mediumImage(a[0], a[1]); }},
    {"medium", "check", "DIR|IMAGE", 1, MediumCheckHelp, [](const Args& a) { return mediumCheck(a[0]); }},
};

std::string_view groupHelp(std::string_view group)
{
    if (group == "catalogue")
        return CatalogueHelp;
    if (group == "package")
        return PackageHelp;
    if (group == "backup")
        return BackupHelp;
    if (group == "master")
        return MasterHelp;
    if (group == "medium")
        return MediumHelp;
    return {};
}

bool isHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h";
}

int main(const Args& args)
{
    if (args.empty()) {
        std::cerr << Overview;
        return 2;
    }
    if (isHelp(args[0])) {
        std::cout << Overview;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "talvo-medium " << TALVO_VERSION << '\n';
        return 0;
    }
    const std::string_view group = args[0];
    if (group == "drives") {
        for (const std::string& arg : args) {
            if (isHelp(arg)) {
                std::cout << DrivesHelp;
                return 0;
            }
        }
        if (args.size() != 1)
            throw ToolError("usage: talvo-medium drives (see --help)");
        return drivesList();
    }
    const std::string_view help = groupHelp(group);
    if (help.empty())
        throw ToolError("unknown command \"" + args[0]
                        + "\" (catalogue, package, backup, master, medium or drives; see talvo-medium --help)");
    if (args.size() < 2 || isHelp(args[1])) {
        (args.size() < 2 ? std::cerr : std::cout) << help;
        return args.size() < 2 ? 2 : 0;
    }
    for (const Command& command : Commands) {
        if (command.group != group || command.name != args[1])
            continue;
        const Args rest(args.begin() + 2, args.end());
        for (const std::string& arg : rest) {
            if (isHelp(arg)) {
                std::cout << command.help;
                return 0;
            }
        }
        if (rest.size() != command.argumentCount)
            throw ToolError("usage: talvo-medium " + std::string(group) + " " + std::string(command.name) + " "
                            + std::string(command.arguments) + " (see --help)");
        return command.run(rest);
    }
    throw ToolError("unknown sub-command \"" + std::string(group) + " " + args[1] + "\" (see talvo-medium "
                    + std::string(group) + " --help)");
}

}  // namespace
}  // namespace talvo::medium

int main(int argc, char** argv)
{
    try {
        return talvo::medium::main(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const talvo::medium::ToolError& error) {
        std::cerr << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "talvo-medium: " << error.what() << '\n';
    }
    return 2;
}
