/*
 * Checks which drive letter the installer presets in its drive edit, judged by where an entry
 * named VOVOVAV already lies. Each check goes through discover, which builds a fresh scenario,
 * lets the test lay out its drives, runs the installer up to a cancel and hands back the preset
 * and the windows shown. One hit presets that drive without a window, several open a chooser, and
 * no hit leaves C.
 */
#include "tests/support/scenario.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

// The drive edit as the user finds it, and the chooser when it opened.
struct Found {
    std::string preset;
    std::vector<Shown> shown;
};

// Drives C and D exist before prepare runs, so a test reaches them with driveRoot and adds only
// other letters.
Found discover(const std::function<void(Scenario&)>& prepare, Answer chooser = pickRadio(1))
{
    Scenario s;
    s.addDrive('C');
    s.startIn(s.addDrive('D'));
    prepare(s);
    // Queued even where no chooser is expected; those tests check that shown stays empty.
    s.then(std::move(chooser));
    s.pressCancel();
    const RunResult r = s.run();
    EXPECT_EQ(r.end, "return");
    return {r.preset, r.shown};
}

TEST(ProgramFolderDiscovery, PresetsTheDriveEdit)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&)> prepare;
        const char* preset;
    };
    // A plain file counts as a hit just as a folder does, and the case of the name does not
    // matter.
    const Case cases[] = {
        {"none", [](Scenario&) {}, "C"},
        {"only D", [](Scenario& s) { fs::create_directory(s.driveRoot('D') / "VOVOVAV"); }, "D"},
        {"a plain file", [](Scenario& s) { std::ofstream(s.addDrive('F') / "VOVOVAV") << "x"; }, "F"},
        {"lower case", [](Scenario& s) { fs::create_directory(s.addDrive('G') / "vovovav"); }, "G"},
        {"other drives missing or empty",
         [](Scenario& s) {
             s.addDriveWithoutMedium('E');
             s.addDrive('H');
             fs::create_directory(s.addDrive('Z') / "VoVoVaV");
         },
         "Z"},
        {"drives A and B are never searched",
         [](Scenario& s) {
             // If A and B were searched, these two hits would open the chooser.
             fs::create_directory(s.addDrive('A') / "VOVOVAV");
             fs::create_directory(s.addDrive('B') / "VOVOVAV");
         },
         "C"},
    };
    for (const Case& c : cases) {
        const Found found = discover(c.prepare);
        EXPECT_EQ(found.preset, c.preset) << c.name;
        EXPECT_TRUE(found.shown.empty()) << c.name;
    }
}

TEST(ProgramFolderDiscovery, SeveralDrivesOpenTheChooser)
{
    const auto prepare = [](Scenario& s) {
        fs::create_directory(s.driveRoot('C') / "VOVOVAV");
        fs::create_directory(s.addDrive('E') / "VOVOVAV");
    };
    const Found second = discover(prepare, pickRadio(2));
    ASSERT_EQ(second.shown.size(), 1u);
    const Shown& chooser = second.shown[0];
    EXPECT_EQ(chooser.window, "Tsetupzeiglwsfrm");
    EXPECT_EQ(chooser.caption, "");
    EXPECT_EQ(chooser.text, "VOVOVAV auf verschiedenen Laufwerken gefunden");
    EXPECT_EQ(chooser.options, (std::vector<std::string>{"C   ", "E   "}));
    // Together with the 232 expected for ten options this gives 20 per option: 32 + 2 * 20 = 72,
    // 32 + 10 * 20 = 232.
    EXPECT_EQ(chooser.height, 72);
    EXPECT_TRUE(chooser.buttons.empty());  // the close button waits for a pick
    EXPECT_EQ(second.preset, "E");

    // A new scenario with the same drives, so the earlier pick of E cannot carry over.
    EXPECT_EQ(discover(prepare, pickRadio(1)).preset, "C");
}

TEST(ProgramFolderDiscovery, AtMostTenDrivesAreListed)
{
    const Found found = discover(
        [](Scenario& s) {
            for (char letter = 'C'; letter <= 'M'; ++letter) {  // eleven drives
                const fs::path root = letter == 'C' || letter == 'D' ? s.driveRoot(letter) : s.addDrive(letter);
                fs::create_directory(root / "VOVOVAV");
            }
        },
        pickRadio(10));
    ASSERT_EQ(found.shown.size(), 1u);
    EXPECT_EQ(found.shown[0].options.size(), 10u);
    // C to L fill the ten places, so M, the eleventh, is dropped.
    EXPECT_EQ(found.shown[0].options.back(), "L   ");
    EXPECT_EQ(found.shown[0].height, 232);
    EXPECT_EQ(found.preset, "L");
}

}  // namespace
}  // namespace talvo::test
