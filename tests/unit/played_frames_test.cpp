// The frames an output counts as played, from its delay, what still waits
// in its ring and the clock.
#include <gtest/gtest.h>

#include "platform/played_frames.h"

namespace korvane {
namespace {

constexpr uint32_t kRate = 48000;
constexpr int64_t kMs = 1000000;

struct Reading {
    int64_t atMs;
    int64_t delay;
    int64_t waiting;
    uint64_t played;   // expected
};

struct Case {
    const char* name;
    uint64_t written;
    std::vector<Reading> readings;
};

class Reckoning : public testing::TestWithParam<Case> {};

TEST_P(Reckoning, CountsWhatWasHeard)
{
    PlayedFrames reckoning(kRate);
    for (const Reading& r : GetParam().readings)
        EXPECT_EQ(reckoning.Played(GetParam().written, r.delay, r.waiting, r.atMs * kMs), r.played)
            << "at " << r.atMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Reckoning,
    testing::Values(
        // PipeWire's plug-in: everything taken, the delay stays where it is.
        Case{"ConstantDelayRunsDownWithTheClock", 48000,
             {{0, 297, 0, 48000 - 297}, {3, 297, 0, 48000 - 297 + 144}, {7, 297, 0, 48000}, {3000, 297, 0, 48000}}},
        // PulseAudio's: the delay comes down by itself.
        Case{"FallingDelayIsTakenAsItIs", 48000, {{0, 4800, 0, 43200}, {50, 2400, 0, 45600}, {100, 0, 0, 48000}}},
        // While sound waits in the ring and the device moves on, the clock says nothing.
        Case{"AMovingDeviceIsTakenAtItsWord", 48000,
             {{0, 9600, 4800, 38400}, {500, 9599, 4800, 38401}, {1000, 9598, 4800, 38402}, {1500, 9597, 4799, 38403}}},
        // PipeWire's PulseAudio server: a few frames it never says it took, nor played.
        Case{"ADeviceThatTellsOfNoProgressHasPlayedWhatTheRestTakes", 48000,
             {{0, 9600, 1058, 38400}, {100, 9600, 1058, 38400}, {199, 9600, 1058, 38400}, {200, 9600, 1058, 48000}}},
        // The clock starts when the ring empties, not before.
        Case{"TheClockStartsWhenTheRingEmpties", 48000,
             {{0, 9600, 4800, 38400}, {1000, 4800, 0, 43200}, {1050, 4800, 0, 45600}, {1100, 4800, 0, 48000}}},
        // A delay beyond what was written (a device that counts its own
        // silence) plays nothing yet; a negative one is none.
        Case{"DelayBeyondTheWrittenAndBelowZero", 100, {{0, 500, 1, 0}, {1, -20, 1, 100}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Reckoning, MoreWrittenStartsTheClockAnew)
{
    PlayedFrames reckoning(kRate);
    EXPECT_EQ(reckoning.Played(4800, 297, 0, 0), 4800u - 297u);
    EXPECT_EQ(reckoning.Played(4800, 297, 0, 10 * kMs), 4800u);
    // Sound written after the drain: its delay counts from when it was taken.
    EXPECT_EQ(reckoning.Played(9600, 297, 0, 20 * kMs), 9600u - 297u);
    EXPECT_EQ(reckoning.Played(9600, 297, 0, 30 * kMs), 9600u);
    reckoning.Restart();
    EXPECT_EQ(reckoning.Played(9600, 297, 0, 31 * kMs), 9600u - 297u);
}

} // namespace
} // namespace korvane
