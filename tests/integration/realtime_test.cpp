// Capture against a real-time source (ALSA through a PulseAudio null sink of
// the test's own) while the main thread is slow, stalled or the service
// thread is held up, and when the sound server goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "shell/form1.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A counter signal: frame i holds i as 16 bits, low byte left, high byte right.
std::vector<uint8_t> Counter(size_t frames)
{
    std::vector<uint8_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<uint8_t>(i);
        out[2 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    return out;
}

// The paced source as ALSA's default capture device, for the whole process.
class PacedDefault : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-realtime-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::vector<uint8_t> signal = Counter(44100 * 120);
        std::ofstream(dir / "counter.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size()));
        std::ofstream(dir / "asound.conf") << test::PulseServer::AlsaPcm("!default", (dir / "counter.raw").string());
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
PacedDefault* env = nullptr;

// What reached OnRecord, as counter values, and when.
struct Tap {
    std::mutex lock;
    std::vector<uint16_t> values;
    std::atomic<size_t> frames{0};

    TNotifyAudioRecordEvent Handler()
    {
        return [this](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) {
            std::lock_guard guard(lock);
            for (int i = 0; i < n; ++i) values.push_back(static_cast<uint16_t>(LP[i] | RP[i] << 8));
            frames += n;
        };
    }
    // Frames after the first that do not follow the one before.
    size_t Breaks()
    {
        std::lock_guard guard(lock);
        size_t breaks = 0;
        for (size_t i = 1; i < values.size(); ++i) breaks += static_cast<uint16_t>(values[i - 1] + 1) != values[i];
        return breaks;
    }
};

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(Realtime, CaptureKeepsThePaceOfTheSourceWhileTheMainThreadStalls)
{
    test::PulseServer server(env->dir / "pulse-pace");
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    test::ConfigureAsTheProgram(*audio.Recorder);
    Tap tap;
    audio.SetOnRecord(tap.Handler());
    ASSERT_TRUE(audio.Recorder->StartRecording()) << audio.LastError;
    ASSERT_TRUE(test::PumpUntil([&] { return tap.frames > 0; }, 20000)) << "no sound at all";
    const size_t framesAtStart = tap.frames;
    const auto start = Clock::now();
    // Frames of 50 ms for two seconds, then one stall of a whole second.
    while (Seconds(start) < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        test::PumpEvents();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double stalled = Seconds(start);
    const size_t readInStall = tap.frames - framesAtStart;
    test::PumpEvents();
    ASSERT_TRUE(audio.Recorder->StopRecording()) << audio.LastError;

    // The source is paced by the server, so what was read follows the wall
    // clock, less at most the server's period (50 ms) and a busy machine's lag.
    EXPECT_GE(static_cast<double>(readInStall), (stalled - 0.4) * 44100)
        << readInStall << " frames read in " << stalled << " s: capture waited for the main thread";
    EXPECT_EQ(tap.Breaks(), 0u) << "every frame once and in order";
    EXPECT_EQ(audio.Recorder->BlocksDelivered() * 384, tap.frames.load());
}

TEST(Realtime, TheFirstFrameAfterAStallShowsTheSoundOfThatMoment)
{
    test::PulseServer server(env->dir / "pulse-frames");
    ASSERT_TRUE(server.Running());
    // Latency of each frame, as the frame loop measures it, in frame order;
    // frame 60 stalls for a second, every other one costs 50 ms.
    std::vector<double> latencyMs;
    latencyMs.reserve(1000);
    TForm1* form = nullptr;
    TForm1::Options options;
    int frame = 0;
    options.frameHook = [&] {
        if (!form) return;   // a frame drawn while the window is still being made
        std::this_thread::sleep_for(std::chrono::milliseconds(++frame == 60 ? 1000 : 50));
        // The swap follows at once.
        const int64_t at = form->analysis->frameWindowAt;
        if (at != 0) latencyMs.push_back(static_cast<double>(MonotonicNs() - at) / 1e6);
    };
    auto owned = std::make_unique<TForm1>(options);
    form = owned.get();
    form->show();
    // Seventy frames of 50 ms take a few seconds; a thread sanitizer's build
    // on a loaded machine may take a minute and more.
    ASSERT_TRUE(test::PumpUntil([&] { return frame > 70; }, 180000)) << "frames: " << frame;
    owned.reset();

    const size_t stall = latencyMs.size() - static_cast<size_t>(frame - 60);   // index of the frame after it
    ASSERT_GT(stall, 30u) << "sound arrived too late to see the stall";
    // A frame shows sound captured during itself or the frame before it,
    // plus the server's period: far less than the stall, even on a machine
    // so busy that a frame takes a few hundred ms.
    EXPECT_LT(latencyMs[stall], 500) << "the frame after the stall shows the sound of its start";
    EXPECT_LT(latencyMs[stall + 1], 500);
    // Before it, once the server's start-up latency has gone (a second or so).
    std::vector<double> before(latencyMs.begin() + static_cast<std::ptrdiff_t>(stall - 30),
                               latencyMs.begin() + static_cast<std::ptrdiff_t>(stall - 1));
    std::nth_element(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(before.size() / 2), before.end());
    EXPECT_LT(before[before.size() / 2], 500) << "median latency at 50 ms a frame";
}

TEST(Realtime, AStalledServiceThreadIsCountedAsAnOverrunAndRecordingGoesOn)
{
    test::PulseServer server(env->dir / "pulse-overrun");
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    test::ConfigureAsTheProgram(*audio.Recorder);
    std::atomic<int> blocks{0};
    audio.SetOnRecord([&](TAudio*, const uint8_t*, const uint8_t*, uint16_t) {
        // The handler runs on the service thread: hold it up once, well past
        // the device's 200 ms buffer.
        if (++blocks == 20) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    });
    ASSERT_TRUE(audio.Recorder->StartRecording()) << audio.LastError;
    ASSERT_TRUE(test::PumpUntil([&] { return audio.Recorder->Overruns() > 0; }, 30000)) << "not counted";
    ASSERT_TRUE(test::PumpUntil([&] { return audio.LastError.find("overrun") != std::string::npos; }))
        << audio.LastError;
    const int after = blocks;
    EXPECT_TRUE(test::PumpUntil([&] { return blocks > after + 50; }, 30000)) << "recording did not go on";
    EXPECT_TRUE(audio.Recorder->DeviceOpen);
    EXPECT_TRUE(audio.Recorder->StopRecording()) << audio.LastError;
}

TEST(Realtime, ALostServerIsReportedEveryTimeAndRecordingResumes)
{
    TAudio audio(nullptr);
    test::ConfigureAsTheProgram(*audio.Recorder);
    std::atomic<int> blocks{0};
    audio.SetOnRecord([&](TAudio*, const uint8_t*, const uint8_t*, uint16_t) { ++blocks; });
    int stopped = 0;
    audio.OnRecordStopped = [&](TAudio*) { ++stopped; };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        test::PulseServer server(env->dir / ("pulse-lost-" + std::to_string(round)));
        ASSERT_TRUE(server.Running());
        ASSERT_TRUE(audio.Recorder->StartRecording()) << audio.LastError;
        const int before = blocks;
        ASSERT_TRUE(test::PumpUntil([&] { return blocks > before + 3; }, 30000)) << "no sound";
        server.Stop();
        ASSERT_TRUE(test::PumpUntil([&] { return stopped == round + 1; }, 30000)) << "the loss went unreported";
        EXPECT_EQ(audio.LastError.rfind("The input device was lost:", 0), 0u) << audio.LastError;
        EXPECT_FALSE(audio.Recorder->DeviceOpen);
        EXPECT_FALSE(audio.Recorder->Active);
    }
}

} // namespace
} // namespace korvane

static const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(korvane::env = new korvane::PacedDefault);
