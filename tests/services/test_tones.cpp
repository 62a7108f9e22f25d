#include "global/global.h"
#include "platform/platform.h"
#include "services/tones.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace talvo {
namespace {

using Tone = std::pair<std::uint32_t, std::uint32_t>;

class Tones : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSharedState();
        platform::resetPorts();
        platform::setBeepSink([this](std::uint32_t f, std::uint32_t d) { beeps.emplace_back(f, d); });
        // Each reading of the clock moves it on by one millisecond, so waits end without sleeping.
        platform::setTickSource([this] { return tick++; });
    }
    void TearDown() override
    {
        platform::setBeepSink({});
        platform::setTickSource({});
        platform::setPlatformId(2);
        platform::resetPorts();
        ResetSharedState();
    }
    std::vector<platform::PortAccess> writes() const
    {
        std::vector<platform::PortAccess> out;
        for (const auto& a : platform::portLog())
            if (a.write)
                out.push_back(a);
        return out;
    }

    std::vector<Tone> beeps;
    std::uint32_t tick = 1000;
};

TEST_F(Tones, NtFamilyBeepsAndNeverTouchesPorts)
{
    platform::setPlatformId(2);
    MasterRecord[MasterField::SignalTones] = 1;
    PlaySignal(false);
    EXPECT_EQ(beeps, (std::vector<Tone>{{100, 300}, {200, 300}, {300, 300}, {400, 300}, {500, 300}}));
    beeps.clear();
    PlaySignal(true);
    EXPECT_EQ(beeps, (std::vector<Tone>{{300, 100}}));
    EXPECT_TRUE(platform::portLog().empty());
}

TEST_F(Tones, SwitchOffMeansSilenceButSpeakerStillStopped)
{
    for (int family : {2, 1}) {
        platform::setPlatformId(family);
        platform::resetPorts();
        PlaySignal(false);
        PlaySignal(true);
        EXPECT_TRUE(beeps.empty());
        if (family == 2) {
            EXPECT_TRUE(platform::portLog().empty());
        } else {
            // SpeakerOff reads port 0x61 and writes it back with the two gate bits cleared.
            ASSERT_EQ(writes().size(), 2u);
            EXPECT_EQ(writes()[0].port, 0x61);
        }
    }
}

TEST_F(Tones, OlderFamilyProgramsTheSpeaker)
{
    platform::setPlatformId(1);
    SpeakerOn(18);
    EXPECT_TRUE(platform::portLog().empty());

    SpeakerOn(19);  // divisor 1193181 div 19 = 62799 = 0xF54F
    auto w = writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].port, 0x61);
    EXPECT_EQ(w[0].value & 3, 3);
    EXPECT_EQ(w[1].port, 0x43);
    EXPECT_EQ(w[1].value, 0xB6);
    EXPECT_EQ(w[2].port, 0x42);
    EXPECT_EQ(w[2].value, 0x4F);
    EXPECT_EQ(w[3].value, 0xF5);

    // Already sounding: only the divisor changes.
    SpeakerOn(1000);
    w = writes();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[4].port, 0x42);
    EXPECT_EQ(w[5].port, 0x42);

    SpeakerOff();
    EXPECT_EQ(platform::portIn(0x61) & 3, 0);
}

TEST_F(Tones, OlderFamilySignalEndsSilent)
{
    platform::setPlatformId(1);
    MasterRecord[MasterField::SignalTones] = 1;
    PlaySignal(false);
    EXPECT_TRUE(beeps.empty());
    std::vector<int> data;
    for (const auto& a : writes())
        if (a.port == 0x42)
            data.push_back(a.value);
    // Five tones, two data bytes each: 100 Hz first (11931 = 0x2E9B), 500 Hz last (2386 = 0x0952).
    ASSERT_EQ(data.size(), 10u);
    EXPECT_EQ(data[0], 0x9B);
    EXPECT_EQ(data[1], 0x2E);
    EXPECT_EQ(data[8], 0x52);
    EXPECT_EQ(data[9], 0x09);
    EXPECT_EQ(platform::portIn(0x61) & 3, 0);
}

TEST_F(Tones, WaitCountsAcrossTheTickWrap)
{
    struct Case {
        std::uint32_t start;
        std::int32_t ms;
        std::uint32_t readings;  // the start reading plus one per pass
    };
    const Case cases[] = {
        {1000, 10, 11},
        {0xFFFFFFFAu, 10, 11},  // the counter wraps during the wait
        {5, 0, 2},  // zero still processes messages once
        {5, -3, 2},
    };
    for (const Case& c : cases) {
        tick = c.start;
        WaitMilliseconds(c.ms);
        EXPECT_EQ(tick - c.start, c.readings) << c.start << " " << c.ms;
    }
}

TEST_F(Tones, ForceOverridesTheSwitch)
{
    PlayToneIfEnabled(440, 50, 0);
    EXPECT_TRUE(beeps.empty());
    PlayToneIfEnabled(440, 50, 1);
    EXPECT_EQ(beeps, (std::vector<Tone>{{440, 50}}));
}

}  // namespace
}  // namespace talvo
