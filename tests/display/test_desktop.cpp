// The real setup program on a person's desktop: on a private Xvfb with and without a window
// manager (openbox or xfwm4 from Debian), driven by key strokes. Checked are the places and outer sizes
// of the windows with the frame the window manager really draws, that each paints and takes the
// keyboard and carries the program's icon, that typed drive letters take effect, and what a
// screen reader reads through AT-SPI. Every wait polls a state with a deadline.
#include "desktop.h"
#include "installerrun.h"
#include "xscreen.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <iostream>
#include <memory>
#include <optional>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talvo::display {
namespace {

using namespace std::chrono_literals;

constexpr QRgb Grey = qRgb(239, 239, 239);  // the face of the dialogs
constexpr QRgb Navy = qRgb(0, 0, 128);

constexpr QSize ClosingOuterSize{808, 580};
constexpr QSize NoticeOuterSize{544, 375};
constexpr QSize RestoreClientSize{549, 231};
constexpr QSize SetupClientSize{555, 382};
constexpr int InfoClientWidth = 588;
constexpr int QuestionClientWidth = 621;
constexpr int HelpClientWidth = 633;
constexpr int BackupDriveClientWidth = 366;
constexpr int ChooserClientWidth = 416;
// On Wayland alone each window draws its own title strip: in this colour while it has the
// keyboard, so many rows high above a darker line.
constexpr QRgb ActiveStripColour = qRgb(0x2a, 0x4a, 0x7f);
constexpr int StripRows = 23;
// Narrower than this, a window manager cuts the title "TALVO-Setup" beside its buttons.
constexpr int PlainBoxMinimumWidth = 240;

std::function<bool(const TopWindow&)> titled(const QString& title)
{
    return [title](const TopWindow& w) { return w.title == title; };
}

// The frame drawn around the client area, as left, top, right, bottom.
QMargins frameOf(const TopWindow& w)
{
    return {w.rect.left() - w.frame.left(), w.rect.top() - w.frame.top(), w.frame.right() - w.rect.right(),
            w.frame.bottom() - w.rect.bottom()};
}

QRect wholeScreen()
{
    return {0, 0, PrivateXServer::ScreenWidth, PrivateXServer::ScreenHeight};
}

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

// The rectangle that a colour fills in long runs along the rows (half its width at least), where
// other windows may show the same colour in short pieces (text, icons).
QRect filledBy(const QImage& shown, QRgb colour, int tolerance, int minimumRun)
{
    QRect area;
    for (int y = 0; y < shown.height(); ++y) {
        int runStart = 0;
        for (int x = 0; x <= shown.width(); ++x) {
            if (x < shown.width() && near(shown.pixel(x, y), colour, tolerance))
                continue;
            if (x - runStart >= minimumRun)
                area |= QRect(runStart, y, x - runStart, 1);
            runStart = x + 1;
        }
    }
    return area;
}

// The client area of the closing screen: mostly navy rows.
QRect navyArea(const QImage& shown)
{
    return filledBy(shown, Navy, 8, ClosingOuterSize.width() / 2);
}

// How many rows of navy follow below a strip, near its left edge (text keeps off the edges).
int navyBelow(const QImage& shown, const QRect& strip)
{
    int rows = 0;
    for (int y = strip.bottom() + 2; y < shown.height() && near(shown.pixel(strip.left() + 8, y), Navy, 8); ++y)
        ++rows;
    return rows;
}

// The title strip of the window in front (only one has the keyboard); its caption and close box
// interrupt the colour, so its rows count from a run as long as the icon's place beside them.
QRect activeStrip(const QImage& shown)
{
    return filledBy(shown, ActiveStripColour, 0, 4);
}

// "" runs on the bare server, otherwise the named window manager.
class Desktop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.running()) << m_server.failure();
        if (managed()) {
            m_manager = std::make_unique<WindowManager>(m_server, GetParam(), m_run.folder() / "desktop");
            ASSERT_TRUE(m_manager->running()) << m_manager->failure();
        }
        m_screen = std::make_unique<Screen>(m_server.name());
        ASSERT_TRUE(m_screen->connected()) << "cannot connect to " << m_server.name();
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << m_run.log();
    }

    bool managed() const { return *GetParam() != '\0'; }
    std::string desktopName() const { return managed() ? GetParam() : "bare"; }

    TopWindow appear(const std::function<bool(const TopWindow&)>& match, const std::string& what,
                     std::chrono::seconds deadline = 30s)
    {
        std::optional<TopWindow> found;
        // Under a window manager a window counts once it is framed (its frame is larger). The
        // screen as it was just before is kept: a window that has not painted yet goes on
        // showing what lay there.
        QImage previous;
        const bool seen = waitFor(
            [&] {
                const QImage now = m_screen->grab(wholeScreen());
                found = m_screen->find(match);
                if (found && (!managed() || found->frame != found->rect))
                    return true;
                previous = now;
                return false;
            },
            deadline);
        if (!seen) {
            std::string shown;
            for (const TopWindow& w : m_screen->windows())
                shown += "\n  \"" + w.title.toStdString() + "\" " + std::to_string(w.frame.width()) + "x"
                    + std::to_string(w.frame.height());
            ADD_FAILURE() << what << " did not appear; on the screen:" << shown;
            return {};
        }
        m_before[found->id] = previous;
        return *found;
    }

    // Waits until the window has settled where it stays (a window manager may place it in steps).
    TopWindow settled(const TopWindow& first, const std::function<bool(const TopWindow&)>& match)
    {
        TopWindow now = first;
        waitFor(
            [&] {
                const std::optional<TopWindow> again = m_screen->find(match);
                if (!again)
                    return true;
                const bool same = again->frame == now.frame && again->rect == now.rect;
                now = *again;
                return same && m_screen->property32(now.id, "_NET_FRAME_EXTENTS").size() == (managed() ? 4u : 0u);
            },
            10s);
        return now;
    }

    // A window as a person meets it: framed and centred on the screen by its frame (with the
    // outer size given, when there is one), painted, with the keyboard and the program's icon.
    TopWindow check(const std::function<bool(const TopWindow&)>& match, const std::string& what,
                    const std::string& picture, std::optional<QSize> outer = std::nullopt, QRgb colour = Grey,
                    double share = 0.3)
    {
        const TopWindow first = appear(match, what);
        if (first.id == 0)
            return first;
        // Painted: little pure black, enough of its colour, and a face of its own, not what lay
        // there before.
        const QImage before = m_before[first.id].isNull() ? QImage() : m_before[first.id].copy(first.rect);
        QImage face;
        EXPECT_TRUE(waitFor(
            [&] {
                // Followed where it goes: a window manager may place it first elsewhere.
                const std::optional<TopWindow> now =
                    m_screen->find([&](const TopWindow& w) { return w.id == first.id; });
                face = m_screen->grab(now ? now->rect : first.rect);
                return colourShare(face, qRgb(0, 0, 0)) < 0.2 && colourShare(face, colour, 8) >= share
                    && changedShare(face, before) >= 0.02;
            },
            10s))
            << what << " is not painted";
        if (managed()) {
            EXPECT_TRUE(waitFor([&] { return m_screen->focus() == first.id; }, 10s))
                << what << " did not get the keyboard";
        }
        // Painted and with the keyboard, the window stands where it stays.
        const TopWindow w = settled(first, match);
        const QRect screen(0, 0, PrivateXServer::ScreenWidth, PrivateXServer::ScreenHeight);
        EXPECT_LE(std::abs(w.frame.center().x() - screen.center().x()), 1) << what << " frame " << w.frame.x();
        EXPECT_LE(std::abs(w.frame.center().y() - screen.center().y()), 1) << what << " frame " << w.frame.y();
        if (outer) {
            EXPECT_EQ(w.frame.size(), *outer) << what;
        }
        if (managed()) {
            // The frame measured is the one the window manager says it drew.
            const std::vector<unsigned long> extents = m_screen->property32(w.id, "_NET_FRAME_EXTENTS");
            const QMargins frame = frameOf(w);
            EXPECT_EQ(extents.size(), 4u) << what;
            if (extents.size() == 4) {
                EXPECT_EQ(QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                                   static_cast<int>(extents[1]), static_cast<int>(extents[3])),
                          frame)
                    << what;
            }
            EXPECT_GT(frame.top(), 0) << what << " has no title bar";
            // Around it the frame window may have an invisible border, the same on every side.
            const QMargins invisible(w.frame.left() - w.frameWindow.left(), w.frame.top() - w.frameWindow.top(),
                                     w.frameWindow.right() - w.frame.right(),
                                     w.frameWindow.bottom() - w.frame.bottom());
            EXPECT_TRUE(invisible.left() == invisible.top() && invisible.top() == invisible.right()
                        && invisible.right() == invisible.bottom())
                << what << ": the frame window differs unevenly from the frame announced";
        } else {
            EXPECT_EQ(w.frame, w.rect) << what;
        }
        checkIcon(w, what);
        keepPicture(desktopName() + "-" + picture, what + " (" + desktopName() + ")", m_screen->grab(w.frame));
        return w;
    }

    void checkIcon(const TopWindow& w, const std::string& what)
    {
        static const QImage programIcon =
            QImage(QStringLiteral(TALVO_SOURCE_DIR "/resources/talvo.png")).convertToFormat(QImage::Format_ARGB32);
        const std::vector<unsigned long> icon = m_screen->property32(w.id, "_NET_WM_ICON");
        ASSERT_GE(icon.size(), 2u) << what << " carries no icon";
        // The icon property holds pictures one after the other: width, height, ARGB pixels.
        bool found = false;
        std::vector<int> sizes;
        for (std::size_t at = 0; at + 2 <= icon.size();) {
            const auto width = static_cast<int>(icon[at]);
            const auto height = static_cast<int>(icon[at + 1]);
            const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            if (width <= 0 || height <= 0 || at + 2 + pixels > icon.size())
                break;
            if (width == height)
                sizes.push_back(width);
            if (QSize(width, height) == programIcon.size()) {
                found = true;
                for (std::size_t i = 0; i < pixels && found; ++i)
                    found = static_cast<QRgb>(icon[at + 2 + i])
                        == programIcon.pixel(static_cast<int>(i) % width, static_cast<int>(i) / width);
            }
            at += 2 + pixels;
        }
        EXPECT_TRUE(found) << what << " carries another icon than the program's";
        // Each size desktops ask for is drawn, none scaled from another by the desktop.
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << what << ": no icon of " << size;
    }

    // A key stroke for `window` once it has the keyboard; on the bare server the keyboard may
    // also follow the pointer (focus on no window or on the root), which rests on the window.
    void press(const TopWindow& window, unsigned long keysym, unsigned long modifier = 0)
    {
        m_screen->pointTo(window.rect.center());
        EXPECT_TRUE(waitFor(
            [&] {
                const unsigned long focus = m_screen->focus();
                return focus == window.id
                    || (!managed() && !m_screen->find([&](const TopWindow& w) { return w.id == focus; }));
            },
            10s))
            << "\"" << window.title.toStdString() << "\" did not get the keyboard";
        m_screen->key(keysym, modifier);
    }

    // Waits until a window is gone (closed, or another took its place).
    void gone(const TopWindow& window)
    {
        EXPECT_TRUE(waitFor(
            [&] {
                const std::optional<TopWindow> still =
                    m_screen->find([&](const TopWindow& w) { return w.id == window.id; });
                return !still;
            },
            20s))
            << "\"" << window.title.toStdString() << "\" stays open";
    }

    void copyDemoSets(const fs::path& folder, std::initializer_list<const char*> numbers)
    {
        fs::create_directories(folder);
        for (const char* number : numbers)
            for (const char* extension : {".W01", ".001"})
                fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / (std::string("KAS00000") + extension),
                              folder / (std::string("KAS") + number + extension), fs::copy_options::overwrite_existing);
    }

    PrivateXServer m_server;
    InstallerRun m_run;
    std::unique_ptr<WindowManager> m_manager;
    std::unique_ptr<Screen> m_screen;
    std::map<unsigned long, QImage> m_before;  // the screen just before each window appeared
};

// The closing screen carries the setup window's caption; the setup window stays open beneath.
bool closingScreen(const TopWindow& w)
{
    return w.title == SetupTitle && w.rect.size() != QSize(555, 382);
}

// The conversion notice has no caption.
bool conversionNotice(const TopWindow& w)
{
    return w.title.isEmpty() && w.rect.width() > 400 && w.rect.height() > 300;
}

std::function<bool(const TopWindow&)> numbered(const char* caption, int number)
{
    return titled(QString::fromLatin1(caption) + QStringLiteral("  (") + QString::number(number) + QLatin1Char(')'));
}

// ---- Typed drive letters and the windows of a run -------------------------------------------------

TEST_P(Desktop, TypedLetterInstallsThereAndEveryWindowOfAFreshRunSitsRight)
{
    m_run.useDemoMedium();
    m_run.addDrive('E');
    m_run.start(m_server);
    const TopWindow setup = check(titled(SetupTitle), "the setup window", "01-setup");
    // "C" is preset and selected: the letter typed replaces it.
    press(setup, XK_e);
    press(setup, XK_Return);
    EXPECT_TRUE(waitFor([&] { return fs::exists(m_run.root('E') / "VOVOVAV"); }, 30s)) << "nothing was installed on E";
    EXPECT_FALSE(fs::exists(m_run.root('C') / "VOVOVAV")) << "the program went to drive C";

    check([](const TopWindow& w) { return w.title == RestoreTitle && w.rect.size() == RestoreClientSize; },
          "the restore window", "02-restore");
    const TopWindow restored = check(numbered("Information", 9415), "information 9415", "03-information");
    press(restored, XK_Return);
    const TopWindow final32 = check(numbered("Information", 32), "information 32", "04-final-information");
    press(final32, XK_Return);
    check(closingScreen, "the closing screen", "05-closing-screen", ClosingOuterSize, Navy, 0.3);
}

TEST_P(Desktop, LetterTypedOverTheChoosersPickReachesTheConversionNotice)
{
    // Earlier installations on C (no data) and E (data of version 4.2): the chooser offers both,
    // the pick C is filled in, the person types E over it. Only on E does the notice come.
    m_run.useDemoMedium();
    fs::create_directories(m_run.root('C') / "VOVOVAV");
    m_run.addDrive('E');
    m_run.writeFile('E', "VOVOVAV/KASSE/stamm.dat", masterRecord("4.2"));
    m_run.start(m_server);
    const TopWindow chooser = check([](const TopWindow& w) { return w.rect.size() == QSize(416, 315); },
                                    "the program folder chooser", "14-program-folder-chooser");
    press(chooser, XK_space);  // picks the first drive, C, which has the keyboard
    press(chooser, XK_s, XK_Alt_L);
    gone(chooser);
    const TopWindow setup = appear(titled(SetupTitle), "the setup window");
    press(setup, XK_e);
    press(setup, XK_Return);
    check(conversionNotice, "the conversion notice", "06-conversion-notice", NoticeOuterSize, Navy, 0.3);
    EXPECT_FALSE(fs::exists(m_run.root('C') / "VOVOVAV" / "KASSE")) << "the program went to drive C";
}

TEST_P(Desktop, LetterTypedInTheBackupDriveDialogIsTriedAlsoAfterARefusal)
{
    // No set on C; sets on E, the one drive with a backup folder, so E is filled in. F is empty:
    // trying it brings information 9910 again, while E would restore the set.
    m_run.useDemoMedium(false);
    copyDemoSets(m_run.addDrive('E') / "WSICH-TALVOD", {"00000"});
    m_run.addDrive('F');
    m_run.start(m_server);
    press(check(titled(SetupTitle), "the setup window", "01-setup"), XK_Return);

    auto askForAnotherDrive = [&](bool pictures) {
        const TopWindow none = pictures
            ? check(numbered("Information", 9910), "information 9910", "07-information-9910")
            : appear(numbered("Information", 9910), "information 9910");
        if (pictures) {
            // F1 shows the help over the message; closed, the message takes the keys again.
            press(none, XK_F1);
            const TopWindow help =
                appear([](const TopWindow& w) { return w.title.startsWith(QStringLiteral("Hilfe (")); },
                       "the help of information 9910");
            press(help, XK_Escape);
            gone(help);
        }
        press(none, XK_Return);
        const TopWindow question = pictures ? check(numbered("Frage", 9910), "question 9910", "08-question")
                                            : appear(numbered("Frage", 9910), "question 9910");
        press(question, XK_j, XK_Alt_L);
        return pictures ? check(titled(BackupDriveTitle), "the backup drive dialog", "09-backup-drive")
                        : appear(titled(BackupDriveTitle), "the backup drive dialog");
    };

    // The preset letter is replaced by the one typed.
    TopWindow dialog = askForAnotherDrive(true);
    press(dialog, XK_f);
    press(dialog, XK_Return);
    gone(dialog);
    // After the refusal of "1", the letter typed replaces it.
    dialog = askForAnotherDrive(false);
    press(dialog, XK_1);
    press(dialog, XK_Return);
    const TopWindow refusal = check(numbered("Fehler", 9406), "error 9406", "10-error-9406");
    press(refusal, XK_Return);
    gone(refusal);
    press(dialog, XK_f);
    press(dialog, XK_Return);
    gone(dialog);
    appear(numbered("Information", 9910), "information 9910 for drive F");
    EXPECT_FALSE(m_screen->find(numbered("Information", 9415)).has_value()) << "the set on E was restored";
}

TEST_P(Desktop, ListOfSetsSitsRight)
{
    m_run.useDemoMedium();
    copyDemoSets(m_run.root('C') / "WSICH-TALVOD", {"00001"});
    m_run.start(m_server);
    const TopWindow setup = check(titled(SetupTitle), "the setup window", "01-setup");
    if (managed()) {
        // Maximised by the person (a window manager may offer it), the window of fixed size stays
        // as designed. The request for "above" after it tells when the window manager is through.
        m_screen->addState(setup.id, "_NET_WM_STATE_MAXIMIZED_VERT");
        m_screen->addState(setup.id, "_NET_WM_STATE_MAXIMIZED_HORZ");
        m_screen->addState(setup.id, "_NET_WM_STATE_ABOVE");
        EXPECT_TRUE(waitFor([&] { return m_screen->hasState(setup.id, "_NET_WM_STATE_ABOVE"); }, 10s));
        EXPECT_TRUE(waitFor(
            [&] {
                const std::optional<TopWindow> now = m_screen->find(titled(SetupTitle));
                return now && now->frame == setup.frame && !m_screen->hasState(setup.id, "_NET_WM_STATE_MAXIMIZED_VERT")
                    && !m_screen->hasState(setup.id, "_NET_WM_STATE_MAXIMIZED_HORZ");
            },
            10s))
            << "the setup window stays maximised";
    }
    press(setup, XK_Return);
    check([](const TopWindow& w) { return w.title == RestoreTitle && w.rect.size() != RestoreClientSize; },
          "the list of sets", "11-list-of-sets");
}

TEST_P(Desktop, PlainMessageBoxesAreCentredAndShowTheirTitle)
{
    m_run.useDemoMedium();
    m_run.start(m_server);
    const TopWindow setup = check(titled(SetupTitle), "the setup window", "01-setup");
    press(setup, XK_a);
    press(setup, XK_Return);
    const TopWindow invalid = check(titled(PlainBoxTitle), "\"Ungültige Laufwerkbezeichnung\"", "12-invalid-drive");
    EXPECT_GE(invalid.frame.width(), PlainBoxMinimumWidth);
    if (managed() && m_screen->supported("_NET_WM_STATE_SHADED")) {
        // Rolled up by the person (a double click on the title bar), it is unrolled at once and
        // keeps the keyboard, so Enter below still answers it.
        m_screen->addState(invalid.id, "_NET_WM_STATE_SHADED");
        EXPECT_TRUE(waitFor(
            [&] {
                const std::optional<TopWindow> now =
                    m_screen->find([&](const TopWindow& w) { return w.id == invalid.id; });
                return !m_screen->hasState(invalid.id, "_NET_WM_STATE_SHADED") && now && now->frame == invalid.frame;
            },
            10s))
            << "the message stays rolled up";
    }
    press(invalid, XK_Return);
    gone(invalid);
    const TopWindow cancelled = check(titled(PlainBoxTitle), "\"Installation abgebrochen\"", "13-cancelled");
    EXPECT_GE(cancelled.frame.width(), PlainBoxMinimumWidth);
    press(cancelled, XK_Return);
    check(closingScreen, "the closing screen", "05-closing-screen", ClosingOuterSize, Navy, 0.3);
}

// ---- What a screen reader reads ----------------------------------------------------------------

class ScreenReader : public Desktop {
protected:
    struct Wanted {
        QString role;
        QString name;  // "*" at its end: matched by its start; at both ends: contained
        QString state = {};  // one of the states told ("focused", "value=100"), when given
    };

    // Reads the windows named `title` through AT-SPI and looks for each wanted object. Every
    // button, edit and picture shown must have a name.
    void expectRead(const AccessibilityBus& bus, const QString& title, const std::vector<Wanted>& wanted)
    {
        std::string error;
        const std::vector<AccessibilityBus::Node> nodes = bus.readWindow(title, 30s, error);
        ASSERT_TRUE(error.empty()) << error;
        std::string tree;
        for (const AccessibilityBus::Node& node : nodes)
            tree += "\n" + std::string(static_cast<std::size_t>(node.depth) * 2, ' ') + node.role.toStdString() + " \""
                + node.name.toStdString() + "\" " + node.description.toStdString() + " [" + node.states.toStdString()
                + "]";
        for (const AccessibilityBus::Node& node : nodes) {
            const bool named = !node.name.trimmed().isEmpty();
            EXPECT_TRUE(named || (node.role != "push button" && node.role != "text" && node.role != "image"))
                << title.toStdString() << ": a " << node.role.toStdString() << " without a name in" << tree;
        }
        for (const Wanted& w : wanted) {
            const bool prefix = w.name.endsWith(QLatin1Char('*'));
            const bool inside = prefix && w.name.size() > 1 && w.name.startsWith(QLatin1Char('*'));
            const QString part = w.name.mid(inside ? 1 : 0, w.name.size() - (prefix ? 1 : 0) - (inside ? 1 : 0));
            const bool found = std::any_of(nodes.begin(), nodes.end(), [&](const AccessibilityBus::Node& node) {
                const bool nameFits = inside ? node.name.contains(part)
                    : prefix                 ? node.name.startsWith(part)
                                             : node.name == part;
                const bool stateFits = w.state.isEmpty() || node.states.split(QLatin1Char(' ')).contains(w.state);
                return node.role == w.role && nameFits && stateFits;
            });
            EXPECT_TRUE(found) << title.toStdString() << ": no " << w.role.toStdString() << " \""
                               << w.name.toStdString() << "\" " << w.state.toStdString() << " in" << tree;
        }
    }
};

TEST_P(ScreenReader, ReadsTheSetupWindowTheMessagesTheBackupDriveDialogTheListOfSetsAndItsHelp)
{
    AccessibilityBus bus(m_run.folder() / "accessibility");
    ASSERT_TRUE(bus.running()) << bus.failure();
    // No set on C; two sets on E, found there through the backup drive dialog. Set 0 is the demo
    // set with a hundred times its bookings, so that its restore passes every tenth of the way.
    m_run.useDemoMedium(false);
    const fs::path sets = m_run.addDrive('E') / "WSICH-TALVOD";
    copyDemoSets(sets, {"00001"});
    const fs::path data = m_run.folder() / "set0";
    ASSERT_TRUE(m_run.tool({"backup", "extract", TALVO_DEMO_MEDIUM, "0", data.string()}));
    const fs::path bookings = data / "VOVOVAV/KASSE/KASSEDAT.DAT";
    std::string once;
    {
        std::ifstream in(bookings, std::ios::binary);
        once.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
        std::ofstream out(bookings, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 100; ++i)
            out << once;
    }
    ASSERT_TRUE(m_run.tool({"backup", "create", (data / "VOVOVAV/KASSE").string(), "0", sets.string()}));
    // The list shows a set's date as its files carry it and marks the newest: set 1, a day after
    // set 0, whatever the clock said while the files were made.
    using namespace std::chrono;
    const sys_seconds morning = sys_days(year(2025) / March / 1) + 10h;
    for (const char* extension : {".W01", ".001"}) {
        fs::last_write_time(sets / (std::string("KAS00000") + extension), file_clock::from_sys(morning));
        fs::last_write_time(sets / (std::string("KAS00001") + extension), file_clock::from_sys(morning + days(1)));
    }
    m_run.start(m_server, bus.programEnvironment());

    const TopWindow setup = appear(titled(SetupTitle), "the setup window");
    expectRead(bus, SetupTitle,
               {{"dialog", SetupTitle},
                {"text", QStringLiteral("Bitte geben Sie das Festplattenlaufwerk an*")},
                {"push button", QStringLiteral("OK")},
                {"push button", QStringLiteral("Abbrechen")},
                {"label", QStringLiteral("Annika Berger, Ihre Setup-Assistentin")},
                {"image", QStringLiteral("Foto der Setup-Assistentin")}});
    press(setup, XK_Return);

    const TopWindow none = appear(numbered("Information", 9910), "information 9910");
    expectRead(bus, none.title,
               {{"label", QStringLiteral("Auf Laufwerk C: wurde keine Datensicherung*")},
                {"push button", QStringLiteral("OK")},
                {"push button", QStringLiteral("Abbrechen")},
                {"push button", QStringLiteral("Hilfe")},
                {"image", QStringLiteral("Ausrufezeichen")}});
    press(none, XK_Return);

    const TopWindow question = appear(numbered("Frage", 9910), "question 9910");
    expectRead(bus, question.title,
               {{"label", QString::fromUtf8("Möchten Sie ein anderes Laufwerk für die Datensicherung angeben?")},
                {"push button", QStringLiteral("Ja")},
                {"push button", QStringLiteral("Nein")},
                {"image", QStringLiteral("Fragezeichen")}});
    press(question, XK_j, XK_Alt_L);

    const TopWindow dialog = appear(titled(BackupDriveTitle), "the backup drive dialog");
    expectRead(bus, BackupDriveTitle,
               {{"text", QStringLiteral("Laufwerk der Datensicherung:")},
                {"push button", QStringLiteral("OK")},
                {"push button", QStringLiteral("Abbrechen")}});
    // From here on, what a screen reader is told takes the focus: the list's current row as it opens.
    const AccessibilityBus::ReaderEvents reader(bus);
    ASSERT_TRUE(reader.listening());
    press(dialog, XK_Return);

    const TopWindow list =
        appear([](const TopWindow& w) { return w.title == RestoreTitle && w.rect.size() != RestoreClientSize; },
               "the list of sets");
    // The reader speaks the object told last: that must be the row, not the table around it.
    const auto toldOf = [&](const std::string& cellStart) {
        return waitFor(
            [&] {
                const std::vector<std::string> told = reader.told();
                return !told.empty() && told.back().rfind("table cell\t" + cellStart, 0) == 0;
            },
            10s);
    };
    EXPECT_TRUE(toldOf("    1    Vom:")) << "the newest set's row was not told as the list opened";
    // Each row is read as the screen shows it (the set's number first, "Vom:" apart from the
    // date); the table by its heading; the newest set, preselected, is the row the reader is on.
    expectRead(bus, RestoreTitle,
               {{"table", QStringLiteral("Vorhandene Sicherungen")},
                {"table cell", QStringLiteral("    0    Vom:  *")},
                {"table cell", QStringLiteral("    1    Vom:  *"), QStringLiteral("focused")},
                {"push button", QString::fromUtf8("Schließen")}});
    // A move takes the reader along.
    press(list, XK_Up);
    EXPECT_TRUE(toldOf("    0    Vom:")) << "the move to set 0 was not told";
    expectRead(bus, RestoreTitle, {{"table cell", QStringLiteral("    0    Vom:  *"), QStringLiteral("focused")}});

    // The help of the list, its text read whole.
    press(list, XK_h, XK_Alt_L);
    const TopWindow help = appear(titled(QStringLiteral("Hilfe (962)")), "the help of the list");
    expectRead(bus, QStringLiteral("Hilfe (962)"),
               {{"label", QString::fromUtf8("*In dieser Liste wählen Sie eine Zeile aus.*")},
                {"label", QString::fromUtf8("*die neueste Sicherung bereits markiert.*")},
                {"image", QStringLiteral("Lesebrille")},
                {"push button", QString::fromUtf8("Schließen")}});

    // Set 0 chosen: the restore's bar is named by the status line and tells its value; it stands
    // at 100 for a second at the end.
    press(help, XK_Escape);
    gone(help);
    press(list, XK_Return);
    gone(list);
    appear([](const TopWindow& w) { return w.title == RestoreTitle && w.rect.size() == QSize(549, 231); },
           "the restore window");
    expectRead(bus, RestoreTitle, {{"progress bar", QStringLiteral("Die Datensicherung wird eingelesen ...")}});
    // The bar tells its value; it stands at 100 for a second at the end.
    std::string last;
    const bool full = waitFor(
        [&] {
            std::string error;
            const std::vector<AccessibilityBus::Node> nodes = bus.readWindow(RestoreTitle, 5s, error);
            return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibilityBus::Node& node) {
                if (node.role == "progress bar")
                    last = node.states.toStdString();
                return node.role == "progress bar" && node.states.split(QLatin1Char(' ')).contains("value=100");
            });
        },
        30s);
    EXPECT_TRUE(full) << "the progress bar was last read as " << last;
    // The reader is told of the progress as it goes, each tenth as a notification of its own (a
    // reader speaks a bar's value only every few seconds), in order, the end included.
    const auto tenthsTold = [&] {
        std::vector<std::string> tenths;
        for (const std::string& line : reader.told())
            if (line.rfind("notification\t", 0) == 0)
                tenths.push_back(line.substr(line.find('\t') + 1));
        return tenths;
    };
    waitFor([&] { return !tenthsTold().empty() && tenthsTold().back() == "100 % eingelesen"; }, 10s);
    std::vector<std::string> expected;
    for (int percent = 10; percent <= 100; percent += 10)
        expected.push_back(std::to_string(percent) + " % eingelesen");
    EXPECT_EQ(tenthsTold(), expected);
}

INSTANTIATE_TEST_SUITE_P(OnADesktop, ScreenReader, ::testing::Values("openbox"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Holds a named mutex, as the running cash-book program would, until destroyed.
class MutexHeld {
public:
    MutexHeld(const fs::path& mutexFolder, const std::string& name)
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            close(input[1]);
            close(output[0]);
            setenv("TALVO_MUTEX_DIR", mutexFolder.c_str(), 1);
            execl(TALVO_BIN_DIR "/mutex-holder", "mutex-holder", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_stdin = input[1];  // it holds the name until its input ends
        m_held = readLine(output[0], 20s) == "holding " + name;
        close(output[0]);
    }
    ~MutexHeld()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;

    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    bool m_held = false;
};

TEST_P(Desktop, GuardMessageIsCentredAndShowsItsTitle)
{
    m_run.useDemoMedium();
    const MutexHeld cashBook(m_run.folder() / "mutex", "TALVO.EXE");
    ASSERT_TRUE(cashBook.held());
    m_run.start(m_server);
    const TopWindow guard =
        check(titled(PlainBoxTitle), QString::fromUtf8("\"TALVO läuft bereits!\"").toStdString(), "00-guard");
    EXPECT_GE(guard.frame.width(), PlainBoxMinimumWidth);
    press(guard, XK_Return);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "the program goes on after the guard's message";
}

// ---- A Wayland session ---------------------------------------------------------------------

// weston on the private X server: with both displays set the program must choose the X server;
// with the Wayland socket alone it runs there, its windows followed through the accessibility bus
// (the X server sees only the compositor's one window) and the compositor's picture.
class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.running()) << m_server.failure();
        m_compositor = std::make_unique<WaylandCompositor>(m_server, m_run.folder() / "wayland");
        ASSERT_TRUE(m_compositor->running()) << m_compositor->failure();
        m_bus = std::make_unique<AccessibilityBus>(m_run.folder() / "accessibility");
        ASSERT_TRUE(m_bus->running()) << m_bus->failure();
        m_screen = std::make_unique<Screen>(m_server.name());
        ASSERT_TRUE(m_screen->connected());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << m_run.log();
    }

    // The program in a Wayland session, its platform left to it: `withX` also offers the X server
    // (as XWayland does in every GNOME or KDE session).
    void start(bool withX, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> environment = m_bus->programEnvironment();
        for (const std::string& variable : std::vector<std::string>{
                 "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=" + m_compositor->socket().string(), "XDG_SESSION_TYPE=wayland",
                 withX ? "DISPLAY=" + m_server.name() : std::string("DISPLAY=")})
            environment.push_back(variable);
        for (const std::string& variable : more) {
            std::erase_if(environment, [&](const std::string& set) {
                return set.substr(0, set.find('=')) == variable.substr(0, variable.find('='));
            });
            environment.push_back(variable);
        }
        // The keyboard to the compositor's window, given anew so that it is told (it may have
        // been too busy starting to notice the first time).
        if (const std::optional<TopWindow> compositor =
                m_screen->find([](const TopWindow& w) { return w.rect.width() == PrivateXServer::ScreenWidth; })) {
            m_screen->giveKeyboard(0);
            m_screen->giveKeyboard(compositor->id);
        }
        ASSERT_TRUE(m_run.start(m_server, environment));
    }

    // Waits until the window named `title` shows and has the keyboard (read through AT-SPI).
    bool active(const QString& title)
    {
        return waitFor(
            [&] {
                std::string error;
                const std::vector<AccessibilityBus::Node> nodes = m_bus->readWindow(title, 5s, error);
                // Several windows may carry the title (the list of sets over the restore window).
                return std::any_of(nodes.begin(), nodes.end(), [](const AccessibilityBus::Node& node) {
                    return node.depth == 0 && node.states.split(QLatin1Char(' ')).contains("active");
                });
            },
            30s);
    }

    // A key stroke into the compositor's window, which passes it to the window it gave the keyboard.
    void key(unsigned long keysym, unsigned long modifier = 0)
    {
        m_screen->pointTo(QPoint(PrivateXServer::ScreenWidth / 2, PrivateXServer::ScreenHeight / 2));
        m_screen->key(keysym, modifier);
    }

    bool shownByX(const QString& title) { return m_screen->find(titled(title)).has_value(); }

    // The strip of the window in front, once the compositor shows it: `width` wide (any width but
    // those of the windows before it, for 0). Keeps the picture.
    QRect stripOnTop(int width, const std::vector<int>& notWidths = {})
    {
        QRect strip;
        waitFor(
            [&] {
                m_shown = m_screen->grab(wholeScreen());
                strip = activeStrip(m_shown);
                if (strip.isEmpty())
                    return false;
                return width ? strip.width() == width
                             : std::find(notWidths.begin(), notWidths.end(), strip.width()) == notWidths.end();
            },
            10s);
        EXPECT_FALSE(strip.isEmpty()) << "no window in front shows its title strip";
        return strip;
    }

    // A click into the close box at the right end of a strip. The pointer comes in from outside
    // the compositor's window (below it): weston passes the pointer on to its windows only once
    // the X server has told it that the pointer entered.
    void closeBoxOf(const QRect& strip)
    {
        m_screen->pointTo(QPoint(0, PrivateXServer::ScreenHeight - 1));
        m_screen->click(QPoint(strip.right() - StripRows / 2, strip.top() + StripRows / 2));
    }

    PrivateXServer m_server;
    InstallerRun m_run;
    std::unique_ptr<WaylandCompositor> m_compositor;
    std::unique_ptr<AccessibilityBus> m_bus;
    std::unique_ptr<Screen> m_screen;
    QImage m_shown;  // the compositor's picture, as last grabbed
};

TEST_F(WaylandSession, WithAnXServerAsWellTheWindowsGoThereUnlessThePersonAsksForWayland)
{
    m_run.useDemoMedium();
    start(true);
    EXPECT_TRUE(waitFor([&] { return shownByX(SetupTitle); }, 30s)) << "the setup window is not on the X server";
    if (const std::optional<TopWindow> setup = m_screen->find(titled(SetupTitle)))
        m_screen->giveKeyboard(setup->id);
    EXPECT_TRUE(active(SetupTitle));
    key(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "Esc did not end the program";

    // QT_QPA_PLATFORM set by hand wins: the window goes to the compositor, not to the X server.
    start(true, {"QT_QPA_PLATFORM=wayland"});
    EXPECT_TRUE(active(SetupTitle)) << "the setup window did not show on Wayland";
    EXPECT_FALSE(shownByX(SetupTitle)) << "the setup window went to the X server";
    // Ended by the test: Qt's Wayland client, torn down by a normal end, leaves its protocol
    // objects and keyboard map to the sanitizer's leak report (the keys on Wayland are the next
    // test's business, which ends through the closing screen).
    m_run.stop();
}

TEST_F(WaylandSession, OnWaylandAloneEveryWindowOfARunAppearsTakesItsKeysAndTheProgramEnds)
{
    // Two sets on C: the list of sets comes too. Each window shows under its own title strip, gets
    // the keyboard and answers Enter, or its close box as Esc; the closing screen paints its navy
    // and the program ends.
    m_run.useDemoMedium();
    fs::create_directories(m_run.root('C') / "WSICH-TALVOD");
    for (const char* extension : {".W01", ".001"})
        fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / (std::string("KAS00000") + extension),
                      m_run.root('C') / "WSICH-TALVOD" / (std::string("KAS00001") + extension));
    start(false);
    ASSERT_TRUE(active(SetupTitle)) << "the setup window did not show";
    EXPECT_FALSE(shownByX(SetupTitle));
    // The setup window asks for a minimise button, as the design has it: no title bar of the
    // toolkit's (which would offer one) surrounds it, its strip is its whole width.
    const QRect setup = stripOnTop(SetupClientSize.width());
    EXPECT_EQ(setup.width(), SetupClientSize.width());
    EXPECT_EQ(setup.height(), StripRows);
    keepPicture("wayland-01-setup-window", "the setup window (Wayland)", m_shown);
    // Dragged by its strip, the window follows the pointer (the compositor moves it).
    m_screen->pointTo(QPoint(0, PrivateXServer::ScreenHeight - 1));
    QPoint pointer = setup.topLeft() + QPoint(setup.width() / 3, StripRows / 2);
    m_screen->pointTo(pointer);
    m_screen->button(true);
    QRect moved;
    EXPECT_TRUE(waitFor(
        [&] {
            pointer += QPoint(4, 3);
            m_screen->pointTo(pointer);
            moved = activeStrip(m_screen->grab(wholeScreen()));
            return moved.left() > setup.left() && moved.top() > setup.top();
        },
        10s))
        << "the window did not follow its strip";
    m_screen->button(false);
    EXPECT_EQ(moved.size(), setup.size());
    // It still takes its keys.
    key(XK_Return);
    ASSERT_TRUE(active(RestoreTitle)) << "the list of sets did not show";
    const QRect list = stripOnTop(0, {SetupClientSize.width(), RestoreClientSize.width()});
    keepPicture("wayland-02-list-of-sets", "the list of sets (Wayland)", m_shown);
    // Its close box cancels the restore (9408), as Esc does.
    closeBoxOf(list);
    const QString cancelled = QStringLiteral("Information  (9408)");
    ASSERT_TRUE(active(cancelled)) << "the close box of the list of sets did not act as Esc";
    const QRect information = stripOnTop(InfoClientWidth);
    EXPECT_EQ(information.width(), InfoClientWidth);
    keepPicture("wayland-03-information-9408", "information 9408 (Wayland)", m_shown);
    key(XK_Return);
    const QString aborted = QStringLiteral("TALVO-Setup");
    ASSERT_TRUE(active(aborted)) << "\"Installation abgebrochen\" did not show";
    const QRect plainBox = stripOnTop(0, {InfoClientWidth, RestoreClientSize.width(), SetupClientSize.width()});
    EXPECT_GE(plainBox.width(), PlainBoxMinimumWidth);
    keepPicture("wayland-04-installation-abgebrochen", "\"Installation abgebrochen\" (Wayland)", m_shown);
    // The message's close box answers it as its one button does.
    closeBoxOf(plainBox);
    QRect navy;
    QRect strip;
    EXPECT_TRUE(waitFor(
        [&] {
            m_shown = m_screen->grab(wholeScreen());
            navy = navyArea(m_shown);
            strip = activeStrip(m_shown);
            return navy.width() >= ClosingOuterSize.width() / 2 && strip.bottom() < navy.top();
        },
        20s))
        << "the closing screen did not paint";
    // Its outer size, 808 x 580, holds the strip: the navy client area is below it, as wide (its
    // left edge may run on into navy of a window behind).
    EXPECT_EQ(strip.width(), ClosingOuterSize.width());
    EXPECT_EQ(navy.right(), strip.right());
    EXPECT_EQ(strip.top(), navy.top() - StripRows - 1);
    EXPECT_EQ(navy.bottom() - strip.top() + 1, ClosingOuterSize.height());
    keepPicture("wayland-05-closing-screen", "the closing screen (Wayland)", m_shown);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "the program did not end";
}

TEST_F(WaylandSession, OnWaylandAloneMessagesHelpQuestionAndBackupDriveDialogAnswerToTheEnd)
{
    // No set on C, one on E: information 9910, its help, the question and the backup drive dialog
    // come, then the restore from E, information 9415 and 32, and the closing screen.
    m_run.useDemoMedium(false);
    fs::create_directories(m_run.addDrive('E') / "WSICH-TALVOD");
    for (const char* extension : {".W01", ".001"})
        fs::copy_file(fs::path(TALVO_DEMO_MEDIUM) / (std::string("KAS00000") + extension),
                      m_run.root('E') / "WSICH-TALVOD" / (std::string("KAS00000") + extension));
    start(false);
    ASSERT_TRUE(active(SetupTitle)) << "the setup window did not show";
    key(XK_Return);
    const QString none = QStringLiteral("Information  (9910)");
    ASSERT_TRUE(active(none)) << "information 9910 did not show";
    stripOnTop(InfoClientWidth);
    keepPicture("wayland-06-information-9910", "information 9910 (Wayland)", m_shown);
    // The help has a close box: it closes the help, and the message takes the keys again.
    key(XK_F1);
    ASSERT_TRUE(active(QStringLiteral("Hilfe (965)"))) << "F1 did not show the help";
    const QRect help = stripOnTop(HelpClientWidth);
    EXPECT_EQ(help.width(), HelpClientWidth);
    keepPicture("wayland-07-help", "the help of information 9910 (Wayland)", m_shown);
    closeBoxOf(help);
    ASSERT_TRUE(active(none)) << "the message did not take the keyboard again after its help";
    stripOnTop(InfoClientWidth);
    key(XK_Return);
    ASSERT_TRUE(active(QStringLiteral("Frage  (9910)"))) << "the question did not show";
    EXPECT_EQ(stripOnTop(QuestionClientWidth).width(), QuestionClientWidth);
    keepPicture("wayland-08-question", "question 9910 (Wayland)", m_shown);
    key(XK_j, XK_Alt_L);
    ASSERT_TRUE(active(BackupDriveTitle)) << "the backup drive dialog did not show";
    EXPECT_EQ(stripOnTop(BackupDriveClientWidth).width(), BackupDriveClientWidth);
    keepPicture("wayland-09-backup-drive", "the backup drive dialog (Wayland)", m_shown);
    key(XK_Return);  // E, the drive with the set, is filled in
    ASSERT_TRUE(active(QStringLiteral("Information  (9415)"))) << "the set on E was not restored";
    key(XK_Return);
    ASSERT_TRUE(active(QStringLiteral("Information  (32)"))) << "information 32 did not show";
    stripOnTop(InfoClientWidth);
    keepPicture("wayland-10-information-32", "information 32 (Wayland)", m_shown);
    key(XK_Return);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "the program did not end";
}

TEST_F(WaylandSession, OnWaylandAloneTheChooserAndTheConversionNoticeShowUnderTheirStrips)
{
    // Earlier installations on C (no data) and E (data of version 4.2): the program folder chooser
    // and, on E, the conversion notice come, both without a caption; the notice's outer size,
    // 544 x 375, holds its strip.
    m_run.useDemoMedium();
    fs::create_directories(m_run.root('C') / "VOVOVAV");
    m_run.addDrive('E');
    m_run.writeFile('E', "VOVOVAV/KASSE/stamm.dat", masterRecord("4.2"));
    start(false);
    EXPECT_EQ(stripOnTop(ChooserClientWidth).width(), ChooserClientWidth);
    keepPicture("wayland-11-program-folder-chooser", "the program folder chooser (Wayland)", m_shown);
    key(XK_space);
    key(XK_s, XK_Alt_L);
    ASSERT_TRUE(active(SetupTitle)) << "the setup window did not take the keyboard after the chooser";
    key(XK_e);
    key(XK_Return);
    const QRect notice = stripOnTop(NoticeOuterSize.width());
    EXPECT_EQ(notice.width(), NoticeOuterSize.width());
    EXPECT_EQ(navyBelow(m_shown, notice), NoticeOuterSize.height() - StripRows - 1);
    keepPicture("wayland-12-conversion-notice", "the conversion notice (Wayland)", m_shown);
    ASSERT_TRUE(active(QStringLiteral("Information  (32)"))) << "information 32 did not show";
    key(XK_Return);
    EXPECT_TRUE(waitFor([&] { return m_run.exited(); }, 20s)) << "the program did not end";
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, Desktop, ::testing::Values("", "openbox", "xfwm4", "mutter"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? info.param : "bare");
                         });

}  // namespace
}  // namespace talvo::display
