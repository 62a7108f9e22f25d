// The restore of a generated backup set through the real restore window and RestoreBackup, on
// Qt's offscreen platform, against its floor: copying the same output bytes with cp, plus one
// empty message pass per record (measured here, on this platform), plus the one-second pause
// that shows 100 %.
// The time per record is taken beside the first (smallest) set, whose time is the fixed part: the
// window, the choice of the set, the files and the pause.
//   restore_bench [--runs N] [--records N[,N...]]     (default 5 runs; 100, 100000, 1000000 records)

#include "bench/benchsupport.h"
#include "formats/backupformat.h"
#include "global/global.h"
#include "platform/platform.h"
#include "resources/fonts.h"
#include "resources/resources.h"
#include "restore/datensicher.h"
#include "services/catalogue.h"
#include "services/modal.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::bench;

namespace {

std::vector<std::size_t> recordCounts(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0) {
            std::vector<std::size_t> counts;
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::strtoull(item.c_str(), nullptr, 10));
            return counts;
        }
    }
    return {100, 100000, 1000000};
}

// Cash records as the program keeps them: a used front of varying length, zeros behind it.
std::vector<std::uint8_t> cashRecords(std::size_t count)
{
    constexpr std::size_t size = 81;
    std::vector<std::uint8_t> bytes = patternBytes(count * size, 81);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t used = 20 + (r * 7919) % 61;
        for (std::size_t i = r * size; i < (r + 1) * size; ++i) {
            if (bytes[i] == 0)
                bytes[i] = 1;
            if (i - r * size >= used)
                bytes[i] = 0;
        }
    }
    return bytes;
}

// A window of the restore window's size with a bar and two labels, shown and left alone: the
// message pass measured on it has nothing to repaint.
struct IdleWindow {
    QDialog window;
    IdleWindow()
    {
        window.setFixedSize(549, 231);
        auto* bar = new QProgressBar(&window);
        bar->setGeometry(16, 104, 520, 33);
        (new QLabel(QStringLiteral("Daten werden eingelesen"), &window))->move(20, 72);
        (new QLabel(QStringLiteral("  50 % eingelesen"), &window))->move(20, 152);
        window.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
};

double messagePasses(std::size_t count)
{
    IdleWindow idle;
    const double start = now();
    for (std::size_t i = 0; i < count; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return now() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installFontSubstitutions();
    initTalvoResources();
    const int runs = runsFromArgs(argc, argv, 5);

    ScratchFolder scratch("restore");
    const fs::path drives = scratch.path() / "drives";
    const fs::path c = drives / "C";
    fs::create_directories(c / "VOVOVAV" / "KASSE");
    fs::create_directories(c / "VOVOVAV" / "TDB");
    fs::create_directories(c / "WSICH-TALVOD");
    fs::copy_file(TALVO_DEMO_CATALOGUE, c / "VOVOVAV" / "TDB" / "text.txt");
    ::setenv("TALVO_DRIVES", drives.c_str(), 1);
    std::string error;
    if (!platform::loadDriveMap(&error))
        fail(error);
    if (platform::setCurrentDir("C:\\") != 0)
        fail("drive C is not usable");
    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    if (!CatalogueOk)
        fail("the demo catalogue did not load");

    // The finished restore shows information 9415: the time stops there and the bench says OK.
    double shownAt = 0;
    setModalObserver([&shownAt](QDialog& dialog) {
        if (dialog.objectName() != QLatin1String("Tinfofrm"))
            return;
        shownAt = now();
        if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("button_ok")))
            ok->click();
    });

    printHeader();
    std::vector<double> perRecord;
    double fixedTime = 0;
    std::size_t fixedCount = 0;
    for (const std::size_t count : recordCounts(argc, argv)) {
        // A master record of the current version: the restore takes over no other.
        std::vector<std::uint8_t> master = patternBytes(MasterRecordSize, 7);
        master[MasterField::DataVersion] = static_cast<std::uint8_t>(CurrentDataVersion.size());
        std::copy(CurrentDataVersion.begin(), CurrentDataVersion.end(), master.begin() + MasterField::DataVersion + 1);
        const std::vector<std::uint8_t> cash = cashRecords(count);
        const std::vector<BackupSource> sources{{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
                                                {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash}};
        const BackupSetFiles set = buildBackupSet(sources);
        if (!set.ok())
            fail(set.error);
        writeFile(c / "WSICH-TALVOD" / "KAS00000.W01", {set.directory.begin(), set.directory.end()});
        writeFile(c / "WSICH-TALVOD" / "KAS00000.001", set.volume);
        const fs::path copies = scratch.path() / "copies";

        const fs::path kasse = c / "VOVOVAV" / "KASSE";
        auto restore = [&] {
            // A fresh installation each time: no counter file, no data files (nor copies kept of
            // earlier ones) in the data folder. Not timed.
            fs::remove(c / "VOVOVAV" / "ss.dat");
            emptyFolder(kasse);
            SetupRestoreMode = true;
            shownAt = 0;
            const double start = now();
            RunRestore(2300, 'C');
            if (!OperationOk || shownAt == 0)
                fail("the restore did not complete");
            return shownAt - start;
        };
        // The floor's copy, and apart from it the time to flush that copy to the disk.
        std::vector<double> flushes;
        auto floor = [&] {
            emptyFolder(copies);
            const double copy =
                runChecked({"cp", (kasse / "STAMM.DAT").string(), (kasse / "KASSEDAT.DAT").string(), copies.string()})
                    .seconds;
            flushes.push_back(
                copy
                + runChecked({"sync", "-d", (copies / "STAMM.DAT").string(), (copies / "KASSEDAT.DAT").string()})
                      .seconds);
            return copy + messagePasses(count) + 1.0;
        };
        restore();  // the first run warms the caches and checks the output once
        if (fs::file_size(kasse / "KASSEDAT.DAT") != count * 81)
            fail("KASSEDAT.DAT has the wrong size after the restore");
        const Pair pair = interleave(runs, restore, floor);
        const double program = median(pair.program);
        const double bound = median(pair.floor);
        char note[128];
        if (perRecord.empty() && fixedCount == 0) {
            fixedTime = program;
            fixedCount = count;
            std::snprintf(note, sizeof note, "the fixed part; a flushed copy (cp + sync) %.3f s", median(flushes));
        } else {
            const double perRecordMicro = (program - fixedTime) / static_cast<double>(count - fixedCount) * 1e6;
            perRecord.push_back(perRecordMicro);
            std::snprintf(note, sizeof note,
                          "%.2f us per record beside the fixed part; a flushed copy (cp + sync) %.3f s", perRecordMicro,
                          median(flushes));
        }
        printFigure("restore of " + std::to_string(count) + " records", program, bound, note);
    }
    if (perRecord.size() >= 2)
        printNote("per-record time, largest set against the next smaller: "
                  + std::to_string(perRecord.back() / perRecord[perRecord.size() - 2]).substr(0, 4));
    setModalObserver({});
    return 0;
}
