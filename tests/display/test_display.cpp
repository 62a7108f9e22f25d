// What a person sees: the real setup program on a private X server, driven with key strokes, its
// windows judged by the pixels the server shows. Every wait polls with a deadline; none sleeps
// for a fixed time.
#include "installerrun.h"
#include "xscreen.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QCryptographicHash>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace talvo::display {
namespace {

using namespace std::chrono_literals;

constexpr QRgb Navy = qRgb(0, 0, 128);
constexpr QRgb Yellow = qRgb(255, 255, 0);
constexpr QRgb Black = qRgb(0, 0, 0);

// Screen sizes of the windows the tests meet (client areas; no window manager adds a frame).
constexpr QSize RestoreSize{549, 231};
constexpr QSize NoticeSize{544, 375};
constexpr QSize ClosingSize{808, 580};
constexpr QSize ProgramChooserSize{416, 315};
constexpr QSize BackupChooserSize{478, 315};
constexpr QSize BackupDriveSize{366, 214};

QRect wholeScreen()
{
    return {0, 0, PrivateXServer::ScreenWidth, PrivateXServer::ScreenHeight};
}

// Where a window of that size stands when it is centred on the screen.
QPoint centred(QSize size)
{
    return {(PrivateXServer::ScreenWidth - size.width()) / 2, (PrivateXServer::ScreenHeight - size.height()) / 2};
}

std::function<bool(const TopWindow&)> titled(const QString& title)
{
    return [title](const TopWindow& w) { return w.title == title; };
}

std::function<bool(const TopWindow&)> titleStarts(const QString& start)
{
    return [start](const TopWindow& w) { return w.title.startsWith(start); };
}

// A plain message box: the application's name as title. The windows without a caption are told
// apart by their size, should the window system show the name for them too.
std::function<bool(const TopWindow&)> messageBox(unsigned long other = 0)
{
    return [other](const TopWindow& w) {
        return w.title == PlainBoxTitle && w.id != other && w.rect.size() != NoticeSize
            && w.rect.size() != ProgramChooserSize && w.rect.size() != BackupChooserSize;
    };
}

std::function<bool(const TopWindow&)> sized(QSize size)
{
    return [size](const TopWindow& w) { return w.rect.size() == size; };
}

// Share of the pixels that differ between two pictures of one place (all when there is no
// earlier picture).
double differingShare(const QImage& now, const QImage& before)
{
    if (before.size() != now.size())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
            differing += now.pixel(x, y) != before.pixel(x, y);
    return static_cast<double>(differing) / (static_cast<double>(now.width()) * now.height());
}

// Columns of the middle line of a progress bar drawn in the highlight colour, or -1 when the
// line is not a bar: the fill runs from the left edge, then the white groove to the right edge,
// with a few pixels of edge between and at the end. A window that is mapped but not yet painted
// shows what lay there before (the setup window's picture has blue and white too), and that is
// no bar.
int barFill(const QImage& bar)
{
    const int y = bar.height() / 2;
    const auto blue = [&](int x) {
        const QRgb p = bar.pixel(x, y);
        return qBlue(p) > qRed(p) + 60;
    };
    const auto white = [&](int x) {
        const QRgb p = bar.pixel(x, y);
        return qRed(p) >= 235 && qGreen(p) >= 235 && qBlue(p) >= 235;
    };
    constexpr int Edge = 3;
    const int width = bar.width();
    int x = 0;
    while (x < width && blue(x))
        ++x;
    const int filled = x;
    if (width - filled <= Edge)
        return filled;  // full
    int edge = 0;
    while (x < width && !white(x) && edge <= Edge) {
        ++x;
        ++edge;
    }
    if (edge > Edge)
        return -1;
    while (x < width && white(x))
        ++x;
    return width - x <= Edge ? filled : -1;
}

// What the restore window's bar showed until the closing message of the restore appeared.
struct BarWatch {
    std::vector<int> fills;  // fill levels in the order seen, repeats left out
    std::chrono::milliseconds fullFor{-1};  // how long the full bar was seen (-1: never)
    QImage end;  // the window when the bar was first seen full
};

class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.running()) << m_server.failure();
        m_screen = std::make_unique<Screen>(m_server.name());
        ASSERT_TRUE(m_screen->connected()) << "cannot connect to " << m_server.name();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << m_run.log();
    }

    // Starts the program and waits for its setup window.
    TopWindow startSetup()
    {
        EXPECT_TRUE(m_run.start(m_server));
        return waitWindow(titled(SetupTitle), "the setup window");
    }

    TopWindow waitWindow(const std::function<bool(const TopWindow&)>& match, const std::string& what,
                         std::chrono::milliseconds deadline = 30s)
    {
        // The screen as it was just before the window was found: a window that never paints
        // goes on showing what lay there.
        // A grab taken before a look that did not find the window shows the place without it.
        std::optional<TopWindow> found;
        QImage previous = m_lastScreen;
        const bool seen = waitFor(
            [&] {
                const QImage now = m_screen->grab(wholeScreen());
                if ((found = m_screen->find(match)).has_value())
                    return true;
                previous = now;
                return false;
            },
            deadline);
        if (!seen) {
            std::string shown;
            for (const TopWindow& w : m_screen->windows())
                shown += "\n  \"" + w.title.toStdString() + "\" " + std::to_string(w.rect.width()) + "x"
                    + std::to_string(w.rect.height()) + "+" + std::to_string(w.rect.x()) + "+"
                    + std::to_string(w.rect.y());
            ADD_FAILURE() << what << " did not appear; on the screen:" << shown;
            return {};
        }
        m_before[found->id] = previous.isNull() ? QImage() : previous.copy(found->rect);
        return *found;
    }

    // Waits until the window shows its face: little pure black, enough pixels of `colour`, and a
    // picture of its own (not what lay on the screen before it appeared).
    QImage waitPainted(const TopWindow& window, const std::string& what, QRgb colour = qRgb(239, 239, 239),
                       double share = 0.3)
    {
        const QImage before = m_before[window.id];
        QImage image;
        const bool painted = waitFor(
            [&] {
                // Where the window stands now: a window may be moved after it first appears.
                const std::optional<QRect> rect = placeOf(window);
                image = rect ? m_screen->grab(*rect) : QImage();
                return !image.isNull() && colourShare(image, Black) < 0.2 && colourShare(image, colour, 8) >= share
                    && differingShare(image, before) >= 0.02;
            },
            10s);
        EXPECT_TRUE(painted) << what << " is not painted on the screen (black share " << colourShare(image, Black)
                             << ", changed share " << differingShare(image, before) << ")";
        if (!painted)
            keepPicture("unpainted-" + std::to_string(window.id), what, m_screen->grab(wholeScreen()));
        return image;
    }

    // The window's place on the screen now (none once it is gone).
    std::optional<QRect> placeOf(const TopWindow& window)
    {
        const std::optional<TopWindow> now = m_screen->find([&](const TopWindow& w) { return w.id == window.id; });
        return now ? std::optional<QRect>(now->rect) : std::nullopt;
    }

    // A key stroke for `window`, sent once the window has the keyboard (a stroke sent while the
    // program still activates the window would go astray). Without a window manager the keyboard
    // may follow the pointer: the pointer rests on the window.
    void key(const TopWindow& window, unsigned long keysym, unsigned long modifier = 0)
    {
        m_lastScreen = m_screen->grab(wholeScreen());
        m_screen->pointTo(window.rect.center());
        EXPECT_TRUE(waitFor(
            [&] {
                const unsigned long focus = m_screen->focus();
                return focus == window.id || focus == 0;
            },
            10s))
            << "\"" << window.title.toStdString() << "\" did not get the keyboard";
        m_screen->key(keysym, modifier);
    }

    BarWatch watchBar(const TopWindow& restore)
    {
        BarWatch watch;
        const QRect bar = QRect(16, 104, 520, 33).translated(restore.rect.topLeft());
        // Only once the place shows a bar (fill, then groove) does it hold the bar at all.
        EXPECT_TRUE(waitFor([&] { return barFill(m_screen->grab(bar)) >= 0; }, 10s))
            << "the progress bar does not show";
        std::optional<std::chrono::steady_clock::time_point> fullFrom;
        // The run has ended once the closing message shows or the window is gone; a sample counts
        // only when the run had not ended after it was taken, so none shows what covers the bar
        // at the end.
        const auto ended = [&] {
            return m_screen->find(titleStarts(QStringLiteral("Information"))).has_value()
                || placeOf(restore) != std::optional<QRect>(restore.rect);
        };
        waitFor(
            [&] {
                if (ended())
                    return true;
                const QImage sample = m_screen->grab(bar);
                if (ended())
                    return true;
                const int fill = barFill(sample);
                if (fill > 0 && (watch.fills.empty() || fill != watch.fills.back()))
                    watch.fills.push_back(fill);
                if (fill >= bar.width() - 8) {
                    const auto now = std::chrono::steady_clock::now();
                    if (!fullFrom) {
                        fullFrom = now;
                        watch.end = m_screen->grab(restore.rect);
                    }
                    watch.fullFor = std::chrono::duration_cast<std::chrono::milliseconds>(now - *fullFrom);
                }
                return false;
            },
            60s);
        return watch;
    }

    PrivateXServer m_server;
    InstallerRun m_run;
    std::unique_ptr<Screen> m_screen;
    std::map<unsigned long, QImage> m_before;  // each window's place just before it appeared
    QImage m_lastScreen;  // the screen before the last key stroke
};

// ---- Installation run -------------------------------------------------------------------------

TEST_F(Display, StatusLineFollowsTheUnpackingOfThirtyEntries)
{
    // A package of 30 entries: the demo catalogue first, then 29 small program files.
    const fs::path source = m_run.folder() / "package";
    fs::create_directories(source);
    fs::copy_file(TALVO_DEMO_CATALOGUE, source / "text.txt");
    std::ofstream manifest(source / "package.txt");
    manifest << "\\VOVOVAV\\TDB\\text.txt\ttext.txt\n";
    for (int i = 1; i < 30; ++i) {
        const std::string name = "DATEI" + std::to_string(i) + ".TXT";
        std::ofstream(source / name) << std::string(20000, static_cast<char>('a' + i % 26));
        manifest << "\\VOVOVAV\\" << name << '\t' << name << '\n';
    }
    manifest.close();
    m_run.useDemoMedium();
    ASSERT_TRUE(m_run.tool({"package", "build", (source / "package.txt").string(), m_run.root('D').string()}));

    const TopWindow setup = startSetup();
    keepPicture("01-setup", "Setup window at start", waitPainted(setup, "the setup window"));
    key(setup, XK_Return);

    // The status line (Label5) as the screen shows it, until the restore window takes over.
    const QRect statusLine(setup.rect.x() + 16, setup.rect.y() + 272, 513, 25);
    std::set<QByteArray> seen;
    QImage last;
    waitFor(
        [&] {
            const QImage line = m_screen->grab(statusLine);
            if (colourCount(line, Navy, 40) > 20) {
                seen.insert(QCryptographicHash::hash(
                    QByteArray(reinterpret_cast<const char*>(line.constBits()), static_cast<int>(line.sizeInBytes())),
                    QCryptographicHash::Md5));
                if (seen.size() == 3)
                    last = m_screen->grab(setup.rect);
            }
            return m_screen->find(sized(RestoreSize)).has_value();
        },
        30s);
    EXPECT_GE(seen.size(), 3u) << "the status line showed " << seen.size() << " different texts";
    keepPicture("02-unpacking", "Setup window while the package unpacks", last);
}

TEST_F(Display, RestoreBarAdvancesAndShowsItsEnd)
{
    // The initial set made large: 500,000 bookings, so the restore runs long enough to be watched
    // on a loaded machine too.
    m_run.useDemoMedium(false);
    const fs::path data = m_run.folder() / "data";
    ASSERT_TRUE(m_run.tool({"backup", "extract", TALVO_DEMO_MEDIUM, "0", data.string()}));
    const fs::path kasse = data / "VOVOVAV" / "KASSE";
    {
        std::ofstream bookings(kasse / "KASSEDAT.DAT", std::ios::binary | std::ios::app);
        const std::string record(81, '\0');
        for (int i = 0; i < 500000; ++i)
            bookings.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    ASSERT_TRUE(m_run.tool({"backup", "create", kasse.string(), "0", m_run.root('D').string()}));

    key(startSetup(), XK_Return);
    const TopWindow restore = waitWindow(sized(RestoreSize), "the restore window");
    const QImage face = waitPainted(restore, "the restore window");
    keepPicture("03-restore", "Restore window while the initial backup set is read", face);

    const BarWatch watch = watchBar(restore);
    ASSERT_GE(watch.fills.size(), 2u) << "the bar was seen at " << watch.fills.size() << " fill levels";
    EXPECT_LT(watch.fills[0], watch.fills[1]) << "the bar did not advance";
    EXPECT_GE(watch.fullFor, 0ms) << "the bar was never seen full";

    const TopWindow done = waitWindow(titled(QStringLiteral("Information  (9415)")), "information 9415");
    keepPicture("05-restored", "Information 9415 over the restore window",
                m_screen->grab(done.rect.united(restore.rect)));
}

TEST_F(Display, RestoreOfTheInitialSetShowsHundredPercentBeforeItsMessage)
{
    // The demo set is small: the bar stands at 20 % when the records are written; the end of the
    // restore must show 100 % for its one-second wait, not only as the closing message opens.
    m_run.useDemoMedium();
    key(startSetup(), XK_Return);
    const TopWindow restore = waitWindow(sized(RestoreSize), "the restore window");
    const BarWatch watch = watchBar(restore);
    EXPECT_GE(watch.fullFor, 500ms) << "the full bar was seen for " << watch.fullFor.count() << " ms";
    keepPicture("04-restore-end", "Restore window at 100 %", watch.end);
}

// ---- Update of an existing installation --------------------------------------------------------

TEST_F(Display, ConversionNoticeIsNavyWithYellowTextAndTheClosingScreenIsCentred)
{
    m_run.useDemoMedium();
    m_run.writeFile('C', "VOVOVAV/KASSE/stamm.dat", masterRecord("4.2"));

    key(startSetup(), XK_Return);
    const TopWindow notice = waitWindow(sized(NoticeSize), "the conversion notice");
    const QImage face = waitPainted(notice, "the conversion notice", Navy, 0.8);
    EXPECT_GT(colourCount(face, Yellow, 40), 300) << "no yellow text on the notice";
    keepPicture("06-conversion-notice", "Conversion notice (data version 4.2)", face);

    const TopWindow finalMessage = waitWindow(titled(QStringLiteral("Information  (32)")), "information 32");
    keepPicture("07-final-message", "Information 32 at the end of the run",
                waitPainted(finalMessage, "information 32"));
    key(finalMessage, XK_Return);

    const TopWindow closing = waitWindow(sized(ClosingSize), "the closing screen");
    EXPECT_EQ(closing.rect.topLeft(), centred(ClosingSize));
    const QImage screen = waitPainted(closing, "the closing screen", Navy, 0.5);
    EXPECT_GT(colourCount(screen, Yellow, 40), 300) << "no yellow text on the closing screen";
    keepPicture("08-closing-screen", "Closing screen", screen);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "the program did not end";
}

TEST_F(Display, DataTooOldIsRefusedInAPaintedMessage)
{
    m_run.useDemoMedium();
    m_run.writeFile('C', "VOVOVAV/KASSE/stamm.dat", masterRecord("3.9"));

    key(startSetup(), XK_Return);
    const TopWindow refusal = waitWindow(messageBox(), "the message about the missing update");
    keepPicture("09-refused-old-version", "Data version 3.9 refused", waitPainted(refusal, "the refusal"));
    key(refusal, XK_Return);
    const TopWindow cancelled = waitWindow(messageBox(refusal.id), "\"Installation abgebrochen\"");
    waitPainted(cancelled, "\"Installation abgebrochen\"");
}

// ---- Plain messages before the catalogue is loaded ---------------------------------------------

TEST_F(Display, InvalidDriveMessagesAndTheClosingScreenPaint)
{
    m_run.useDemoMedium();
    const TopWindow setup = startSetup();
    key(setup, XK_End);
    key(setup, XK_BackSpace);
    m_screen->type("A");
    key(setup, XK_Return);
    const TopWindow invalid = waitWindow(messageBox(), "\"Ungültige Laufwerkbezeichnung\"");
    keepPicture("10-invalid-drive", "\"Ungültige Laufwerkbezeichnung\"", waitPainted(invalid, "the drive message"));
    key(invalid, XK_Return);
    const TopWindow cancelled = waitWindow(messageBox(invalid.id), "\"Installation abgebrochen\"");
    keepPicture("11-cancelled", "\"Installation abgebrochen\"", waitPainted(cancelled, "\"Installation abgebrochen\""));
    key(cancelled, XK_Return);
    const TopWindow closing = waitWindow(sized(ClosingSize), "the closing screen");
    EXPECT_EQ(closing.rect.topLeft(), centred(ClosingSize));
    waitPainted(closing, "the closing screen", Navy, 0.5);
}

TEST_F(Display, FreeSpaceMessagePaintsOnOneLine)
{
    m_run.useDemoMedium();
    m_run.setFreeBytes('C', 1000);
    key(startSetup(), XK_Return);
    const TopWindow message = waitWindow(messageBox(), "the free-space message");
    const QImage face = waitPainted(message, "the free-space message");
    keepPicture("12-free-space", "Not enough free space on the drive", face);
    // The rows that hold dark pixels form bands: the text's lines, then the OK button. One line
    // of this text is about 10 rows high; two lines would make two bands of text, or one of more
    // than 25 rows should they touch.
    std::vector<std::pair<int, int>> bands;  // first and last row of each
    for (int y = 0; y < face.height(); ++y) {
        bool dark = false;
        for (int x = 0; x < face.width() && !dark; ++x)
            dark = qGray(face.pixel(x, y)) < 80;
        if (!dark)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    ASSERT_EQ(bands.size(), 2u) << "the text and the button should be two bands of dark rows";
    EXPECT_LE(bands[0].second - bands[0].first + 1, 16) << "the text takes more than one line";
}

// ---- Choosers and the backup drive --------------------------------------------------------------

TEST_F(Display, ProgramFolderChooserPaints)
{
    m_run.useDemoMedium();
    fs::create_directories(m_run.root('C') / "VOVOVAV");
    fs::create_directories(m_run.addDrive('E') / "VOVOVAV");
    EXPECT_TRUE(m_run.start(m_server));
    const TopWindow chooser = waitWindow(sized(ProgramChooserSize), "the program folder chooser");
    EXPECT_EQ(chooser.rect.topLeft(), centred(ProgramChooserSize));
    keepPicture("13-program-folder-chooser", "Two earlier installations: the drive chooser",
                waitPainted(chooser, "the program folder chooser"));
}

class BackupDrive : public Display, public ::testing::WithParamInterface<int> { };

TEST_P(BackupDrive, DialogAndChooserPaint)
{
    // No set on drive C; backup folders on one drive (the dialog fills it in) or on two (the
    // chooser opens over the dialog).
    const int drives = GetParam();
    m_run.useDemoMedium(false);
    for (int i = 0; i < drives; ++i) {
        const fs::path folder = m_run.addDrive(static_cast<char>('E' + i)) / "WSICH-TALVOD";
        fs::create_directories(folder);
        for (const char* name : {"KAS00000.W01", "KAS00000.001"})
            fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / name, folder / name);
    }
    key(startSetup(), XK_Return);
    const TopWindow none = waitWindow(titled(QStringLiteral("Information  (9910)")), "information 9910");
    waitPainted(none, "information 9910");
    key(none, XK_Return);
    const TopWindow question = waitWindow(titled(QStringLiteral("Frage  (9910)")), "question 9910");
    const QImage asked = waitPainted(question, "question 9910");
    if (drives == 1)
        keepPicture("14-question", "Question 9910: another backup drive?", asked);
    key(question, XK_j, XK_Alt_L);
    if (drives == 1) {
        const TopWindow dialog = waitWindow(titled(QStringLiteral("Sicherungslaufwerk")), "the backup drive dialog");
        EXPECT_EQ(dialog.rect.size(), BackupDriveSize);
        keepPicture("14-backup-drive", "Backup drive dialog", waitPainted(dialog, "the backup drive dialog"));
    } else {
        const TopWindow chooser = waitWindow(sized(BackupChooserSize), "the backup drive chooser");
        keepPicture("15-backup-drive-chooser", "Backup drive chooser (two drives hold backups)",
                    waitPainted(chooser, "the backup drive chooser"));
    }
}

INSTANTIATE_TEST_SUITE_P(OneOrTwoDrives, BackupDrive, ::testing::Values(1, 2));

TEST_F(Display, ListOfSetsPaints)
{
    m_run.useDemoMedium();
    const fs::path folder = m_run.root('C') / "WSICH-TALVOD";
    fs::create_directories(folder);
    fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / "KAS00000.W01", folder / "KAS00001.W01");
    fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / "KAS00000.001", folder / "KAS00001.001");

    key(startSetup(), XK_Return);
    const TopWindow list = waitWindow(
        [](const TopWindow& w) { return w.title == RestoreTitle && w.rect.size() != RestoreSize; }, "the list of sets");
    keepPicture("16-list-of-sets", "List of backup sets", waitPainted(list, "the list of sets"));
}

}  // namespace
}  // namespace talvo::display
