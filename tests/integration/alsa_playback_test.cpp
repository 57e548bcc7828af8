// The ALSA backend's output and mixer sides without a sound card: playback
// into an ALSA "file" PCM (null slave, output file) must leave the stream's
// exact bytes in the file, loops included; the mixer is PulseAudio's control
// plugin in front of a daemon the test starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audio/audio.h"
#include "audio/stream_player.h"
#include "platform/monotonic_clock.h"
#include "support/event_loop.h"
#include "support/wav_bytes.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// One configuration for the process, set before anything asks ALSA.
class AlsaOutputDevice : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-alsa-out-" + std::to_string(getpid()));
        fs::create_directories(dir);
        outfile = dir / "out.raw";
        std::ofstream(dir / "asound.conf") << "pcm.!default {\n"
                                              "    type file\n"
                                              "    slave.pcm { type null }\n"
                                              "    file \"" << outfile.string() << "\"\n"
                                              "    format \"raw\"\n"
                                              "}\n"
                                              "ctl.!default { type pulse }\n"
                                              "pcm.korvane_sink {\n"
                                              "    type pulse\n"
                                              "    device \"korvane\"\n"
                                              "    hint { show on description \"paced test sink\" }\n"
                                              "}\n";
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        // No daemon of the user's is started for the control plugin's sake.
        setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
        std::ofstream(dir / "client.conf") << "autospawn = no\n";
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, outfile;
};
AlsaOutputDevice* device = nullptr;

std::string Signal(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}


std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plays `stream` to its end on the default device; what reached the file.
std::string Play(const std::string& stream, uint16_t loops, uint16_t noSamples)
{
    TAudio audio(nullptr);
    audio.Recorder->SetNoSamples(noSamples);
    int played = 0, buffers = 0;
    audio.OnPlayed = [&](TPlayer*) { ++played; };
    audio.OnBufferPlayed = [&](TAudio*) { ++buffers; };
    EXPECT_TRUE(audio.Player->StartPlaying(std::make_unique<std::istringstream>(stream), loops)) << audio.LastError;
    EXPECT_TRUE(test::PumpUntil([&] { return played == 1; }, 20000)) << "playback did not end";
    EXPECT_FALSE(audio.Player->DeviceOpen);
    EXPECT_GT(buffers, 0);
    return FileBytes(device->outfile);
}

TEST(AlsaPlayback, RawStreamWithLoopsReachesTheFileByteForByte)
{
    // Mono 8-bit at 11025 Hz, the player's own format; 1000-byte blocks, and
    // a stream that ends inside one.
    const std::string stream = Signal(12345, 3);
    const std::string got = Play(stream, 2, 1000);
    ASSERT_EQ(got.size(), 3 * stream.size());
    EXPECT_TRUE(got == stream + stream + stream) << "the file differs from the stream played three times";
}

TEST(AlsaPlayback, AWavFilePlaysItsDataInItsFormat)
{
    const std::string data = Signal(4 * 44100 / 2, 9);   // half a second of 16-bit stereo
    const std::string got = Play(test::WavBytes(2, 16, 44100, data), 0, 2048);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the file differs from the WAV file's data";
}

TEST(AlsaPlayback, StopPlayingClosesTheDeviceAndCallsOnPlayed)
{
    TAudio audio(nullptr);
    int played = 0;
    audio.OnPlayed = [&](TPlayer*) { ++played; };
    ASSERT_TRUE(audio.Player->StartPlaying(std::make_unique<std::istringstream>(Signal(1 << 20, 1)), 100))
        << audio.LastError;
    test::PumpUntil([&] { return false; }, 50);
    audio.Player->StopPlaying();
    EXPECT_TRUE(test::PumpUntil([&] { return played == 1; }));
    EXPECT_FALSE(audio.Player->DeviceOpen);
    EXPECT_LT(FileBytes(device->outfile).size(), 101u << 20) << "stopped well before the end";
}

TEST(AlsaPlayback, APacedDeviceHandsBuffersBackAsItPlaysThem)
{
    test::PulseServer server(device->dir / "pulse-paced");
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    audio.SetAudioDeviceID(1);   // the only device the configuration lists after "default"
    audio.Recorder->SetNoSamples(1102);   // 0.1 s a buffer at 11025 Hz
    int played = 0, buffers = 0;
    audio.OnPlayed = [&](TPlayer*) { ++played; };
    audio.OnBufferPlayed = [&](TAudio*) { ++buffers; };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(audio.Player->StartPlaying(std::make_unique<std::istringstream>(Signal(11020, 4)))) << audio.LastError;
    // The null sink's latency (PulseAudio raises it as it likes) delays the
    // returns, but never below the sound's own length.
    EXPECT_TRUE(test::PumpUntil([&] { return played == 1; }, 15000)) << "playback did not end";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(buffers, 10);
    EXPECT_GE(seconds, 0.8) << "one second of sound came back as played in less";
}

// The sound server going away under a playing stream: the device hands
// every buffer back and takes no more (the player's callback writes again as
// each comes back, which must not find the device's lock held), and the
// player stops at once.
TEST(AlsaPlayback, AnOutputLostWhilePlayingHandsItsBuffersBackAndStops)
{
    test::PulseServer server(device->dir / "pulse-lost");
    ASSERT_TRUE(server.Running());
    auto service = MakeWaveService();
    StreamPlayer player(*service);
    std::string error;
    // Ten seconds of sound on the paced sink, device 1.
    ASSERT_TRUE(player.Start(1, 44100, std::make_unique<std::istringstream>(Signal(10 * 44100 * 4, 9)), 0, error))
        << error;
    ASSERT_TRUE(test::PumpUntil([&] { return player.Heard(MonotonicNs()) > 4410; }, 20000)) << "nothing played";
    server.Stop();
    if (!test::PumpUntil([&] { return player.Failed(); }, 20000)) {
        // The device's thread is stuck: closing it would hang the test.
        std::fprintf(stderr, "the output's thread never handed its buffers back after the loss\n");
        std::_Exit(1);
    }
    EXPECT_FALSE(player.Ended());
    player.Stop();
    EXPECT_FALSE(player.Playing());
}

TEST(AlsaMixer, PulseAudiosControlsAsLinesAndTheirChanges)
{
    test::PulseServer server(device->dir / "pulse-mixer");
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    ASSERT_TRUE(audio.MixerAvailable) << "the control device of the test's daemon did not open";
    std::vector<const TMixDetails*> r;
    for (const TMixDetails* d = audio.MixerSettings->Details.get(); d; d = d->Next.get()) r.push_back(d);
    const TMixDetails* master = nullptr;
    bool capture = false;
    for (const TMixDetails* d : r) {
        if (d->Destination == 0 && d->Source > 0 && d->Name == "Master") master = d;
        capture |= d->Destination == 1 && d->Source == 0 && !d->OnSpeakers;
    }
    ASSERT_NE(master, nullptr) << "no Master line on the playback side";
    EXPECT_TRUE(capture) << "no capture destination";
    EXPECT_TRUE(master->OnSpeakers);
    EXPECT_TRUE(master->HasControls);
    EXPECT_NE(master->VolumeID, kNoControl);
    EXPECT_NE(master->MuteID, kNoControl);
    EXPECT_EQ(master->MeterID, kNoControl) << "ALSA has no peak meters";
    EXPECT_EQ(master->VolumeLeft, 65535) << "a new null sink stands at 100 %";

    std::vector<std::pair<int, int>> calls;
    audio.OnMixerChange = [&](TMixerSettings*, uint16_t d, uint16_t s) { calls.push_back({d, s}); };
    const std::string pactl = "PULSE_SERVER=unix:" + server.Socket() + " pactl set-sink-volume korvane 50% >/dev/null 2>&1";
    ASSERT_EQ(std::system(pactl.c_str()), 0);
    const std::pair<int, int> masterLine{master->Destination, master->Source};
    EXPECT_TRUE(test::PumpUntil([&] {
        for (const auto& c : calls)
            if (c == masterLine) return true;
        return false;
    })) << "no change reported for the Master line";
    MIXERCONTROLDETAILS details{};
    uint32_t values[2] = {};
    details.cbStruct = sizeof details;
    details.dwControlID = master->VolumeID;
    details.cChannels = 2;
    details.cbDetails = 4;
    details.paDetails = values;
    ASSERT_EQ(audio.Service().mixerGetControlDetailsA(audio.MixerSettings->MixerHandle, &details, 0), MMSYSERR_NOERROR);
    EXPECT_NEAR(values[0], 65535 / 2, 700) << "half volume";
}

} // namespace
} // namespace korvane

// Registered before main runs the tests.
static const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(korvane::device = new korvane::AlsaOutputDevice);
