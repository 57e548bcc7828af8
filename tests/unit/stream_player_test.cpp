// The stream player on the scripted wave service: the device's side plays
// the stream in order however far the reader is ahead or behind (a late
// reader gives silence, never a frame out of place), seeks, pauses, ends,
// and tells an output it cannot open or that stops taking buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/stream_player.h"
#include "platform/monotonic_clock.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane {
namespace {

constexpr uint32_t kRate = 8000;   // buffers of 320 frames, a ring of 16000

// Frame i holds i + 1 in both channels (never 0, which silence is).
std::string Ramp(int frames)
{
    std::string s;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<uint16_t>(i % 65535 + 1);
        const char bytes[4] = {char(v & 0xff), char(v >> 8), char(v & 0xff), char(v >> 8)};
        s.append(bytes, 4);
    }
    return s;
}

// The played frames' values, with the silence a late reader left out.
std::vector<int> Heard(const std::vector<uint8_t>& played)
{
    std::vector<int> out;
    for (size_t i = 0; i + 3 < played.size(); i += 4) {
        const int v = played[i] | played[i + 1] << 8;
        if (v != 0) out.push_back(v);
    }
    return out;
}

std::vector<int> Frames(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i % 65535 + 1);
    return out;
}

struct Rig {
    test::ScriptedWaveService wave;
    StreamPlayer player{wave};
    std::string error;

    bool Start(int frames, int64_t from = 0)
    {
        return player.Start(WAVE_MAPPER, kRate, std::make_unique<std::istringstream>(Ramp(frames)), from, error);
    }
};

TEST(StreamPlayer, PlaysALongStreamInOrderThroughItsRingThenEnds)
{
    Rig rig;
    const int frames = 5 * kRate;   // longer than the ring
    ASSERT_TRUE(rig.Start(frames)) << rig.error;
    EXPECT_EQ(rig.wave.OutFormat().rate, kRate);
    EXPECT_EQ(rig.wave.Written(), 10u) << "the device holds all ten buffers";
    while (rig.wave.PlayNext()) {
    }
    EXPECT_TRUE(rig.player.Ended());
    EXPECT_FALSE(rig.player.Failed());
    EXPECT_EQ(Heard(rig.wave.Played()), Frames(0, frames));
    EXPECT_EQ(rig.player.Heard(0), frames) << "the last buffer played ends the stream";
    rig.player.Stop();
    EXPECT_FALSE(rig.wave.OutputOpen());
}

TEST(StreamPlayer, SeeksAndPausesTakeEffectAtOnce)
{
    Rig rig;
    const int frames = 3 * kRate;
    ASSERT_TRUE(rig.Start(frames, 1000)) << rig.error;
    ASSERT_TRUE(rig.wave.PlayNext());
    EXPECT_EQ(Heard(rig.wave.Played()).front(), Frames(1000, 1001).front()) << "starts where asked";
    EXPECT_EQ(rig.player.Heard(0), 1000 + 320);

    size_t mark = rig.wave.Played().size();
    rig.player.Seek(20000);
    ASSERT_TRUE(rig.wave.PlayNext());
    std::vector<uint8_t> after(rig.wave.Played().begin() + static_cast<long>(mark), rig.wave.Played().end());
    EXPECT_EQ(Heard(after), Frames(20000, 20320)) << "what was queued before the seek is dropped";

    rig.player.Pause();
    EXPECT_TRUE(rig.player.Paused());
    EXPECT_FALSE(rig.wave.PlayNext()) << "nothing is written while paused";
    rig.player.Seek(100);
    EXPECT_EQ(rig.player.Heard(0), 100) << "a seek while paused moves the place";
    EXPECT_FALSE(rig.wave.PlayNext());
    rig.player.Resume();
    mark = rig.wave.Played().size();
    while (rig.wave.PlayNext()) {
    }
    after.assign(rig.wave.Played().begin() + static_cast<long>(mark), rig.wave.Played().end());
    EXPECT_EQ(Heard(after), Frames(100, frames)) << "resumed from the place, to the end";
    EXPECT_TRUE(rig.player.Ended());
}

// Paused and resumed where it stands: the sound goes on from the place heard,
// not from the end of what was queued ahead of it.
TEST(StreamPlayer, ResumingWithoutASeekGoesOnFromThePlaceHeard)
{
    Rig rig;
    ASSERT_TRUE(rig.Start(3 * kRate));
    ASSERT_TRUE(rig.wave.PlayNext());
    ASSERT_TRUE(rig.wave.PlayNext());
    const int64_t place = rig.player.Heard(MonotonicNs());
    ASSERT_GE(place, 2 * 320);
    ASSERT_LT(place, 3 * 320);
    rig.player.Pause();
    EXPECT_EQ(rig.player.Heard(MonotonicNs() + 1000000000), place) << "a paused place stands still";
    rig.player.Resume();
    const size_t mark = rig.wave.Played().size();
    ASSERT_TRUE(rig.wave.PlayNext());
    const std::vector<uint8_t> after(rig.wave.Played().begin() + static_cast<long>(mark), rig.wave.Played().end());
    ASSERT_FALSE(Heard(after).empty());
    EXPECT_EQ(Heard(after).front(), Frames(place, place + 1).front()) << "resumed from the place heard";
}

// The place heard runs on with the clock within the buffer playing now, and
// no further, however late the device is to hand it back.
TEST(StreamPlayer, ThePlaceHeardStopsAtTheEndOfTheBufferPlaying)
{
    Rig rig;
    ASSERT_TRUE(rig.Start(3 * kRate));
    ASSERT_TRUE(rig.wave.PlayNext());
    const int64_t now = MonotonicNs();
    const int64_t played = rig.player.Heard(now);
    EXPECT_GE(played, 320);
    EXPECT_LE(played, 320 + 320);
    for (const int64_t laterMs : {20, 1000, 60000}) {
        SCOPED_TRACE(laterMs);
        const int64_t heard = rig.player.Heard(now + laterMs * 1000000);
        EXPECT_GE(heard, played) << "the place never goes back";
        EXPECT_LE(heard, 320 + 320) << "past the buffer that is playing";
    }
}

TEST(StreamPlayer, AnOutputThatCannotOpenOrStopsTakingBuffersIsTold)
{
    {
        Rig rig;
        rig.wave.numOutDevs = 0;
        EXPECT_FALSE(rig.Start(1000));
        EXPECT_EQ(rig.error.rfind("Could not open the output device for playing: ", 0), 0u) << rig.error;
        EXPECT_FALSE(rig.player.Playing());
    }
    {
        Rig rig;
        ASSERT_TRUE(rig.Start(kRate));
        rig.wave.Fail("out write", MMSYSERR_NODRIVER);
        while (rig.wave.PlayNext()) {
        }
        EXPECT_TRUE(rig.player.Failed());
        EXPECT_FALSE(rig.player.Ended()) << "it did not play to the end";
    }
}

} // namespace
} // namespace korvane
