// The ALSA backend without a sound card: an ALSA "file" PCM whose infile is a
// known signal stands in for the default capture device; the list holds the
// default and the sound cards alone. It is not paced in
// real time; it proves the data path, in order and byte-exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/audio.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One configuration for the process, set before anything asks ALSA: the
// system's own would let PulseAudio's override a default we define.
class AlsaFileDevice : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A directory per process id keeps test processes that run at once from sharing
        // configuration or signal files.
        dir = fs::temp_directory_path() / ("korvane-alsa-" + std::to_string(getpid()));
        fs::create_directories(dir);
        infile = dir / "in.raw";
        pacedInfile = dir / "paced.raw";
        // The default PCM reads its capture data from `infile` and sends playback to a null slave
        // and /dev/null, so no sound card is involved; the paced PCM is added under its own name.
        std::ofstream(dir / "asound.conf") << "pcm.!default {\n"
                                              "    type file\n"
                                              "    slave.pcm { type null }\n"
                                              "    file \"/dev/null\"\n"
                                              "    infile \"" << infile.string() << "\"\n"
                                              "    format \"raw\"\n"
                                              "}\n"
                                           << test::PulseServer::AlsaPcm("korvane_paced", (dir / "paced.raw").string());
        // The 1 overwrites any ALSA_CONFIG_PATH the environment already had.
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, infile, pacedInfile;
};
// Set by the registration at the end of the file, before any test runs, and used by PacedDefault
// and Record to find the files.
AlsaFileDevice* device = nullptr;

// A linear congruential generator whose byte is bits 16 to 23 of the state; the same seed always
// gives the same bytes, so what is captured can be compared byte for byte.
Bytes Signal(size_t n, uint32_t seed)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

// Filled by the record callback; the lock keeps Size, which the pump loop polls, from reading
// `left` while the callback grows it.
struct Collected {
    std::mutex lock;
    Bytes left, right;
    int calls = 0;
    size_t Size()
    {
        std::lock_guard guard(lock);
        return left.size();
    }
};

// While it lives, ALSA's default capture device is the paced one: only the
// default and the sound cards are listed, never a PCM of the configuration.
class PacedDefault {
public:
    // Must be constructed before TAudio opens the device, since ALSA reads the configuration named
    // at that point.
    PacedDefault()
    {
        const fs::path conf = device->dir / "paced.conf";
        std::ofstream(conf) << test::PulseServer::AlsaPcm("!default", device->pacedInfile.string());
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    }
    // Points back to the unpaced configuration that SetUp wrote.
    ~PacedDefault() { setenv("ALSA_CONFIG_PATH", (device->dir / "asound.conf").c_str(), 1); }
};

class AlsaCapture : public ::testing::Test {
protected:
    // `wantPerChannel` is in bytes of one channel, not frames.
    void Record(const Bytes& infile, TBPS bits, size_t wantPerChannel, Collected& got, bool paced = false)
    {
        // The signal is written before the configuration switch and before the device opens, so
        // the PCM reads the whole file from its start.
        std::ofstream(paced ? device->pacedInfile : device->infile, std::ios::binary)
            .write(reinterpret_cast<const char*>(infile.data()), static_cast<std::streamsize>(infile.size()));
        // Declared before `audio`, so `audio` is destroyed first and the configuration is restored
        // only after the device has closed.
        std::optional<PacedDefault> pacedDefault;
        if (paced) pacedDefault.emplace();
        TAudio audio(nullptr);
        TRecorder& r = *audio.Recorder;
        test::ConfigureAsTheProgram(r);
        r.SetBitsPerSample(bits);
        // LP and RP each hold `n` bytes of one channel, already separated from the interleaved
        // input.
        audio.SetOnRecord([&got](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) {
            std::lock_guard guard(got.lock);
            got.left.insert(got.left.end(), LP, LP + n);
            got.right.insert(got.right.end(), RP, RP + n);
            ++got.calls;
        });
        ASSERT_TRUE(r.StartRecording()) << audio.LastError;
        EXPECT_TRUE(test::PumpUntil([&] { return got.Size() >= wantPerChannel; }));
        EXPECT_TRUE(r.StopRecording()) << audio.LastError;
    }
};

TEST_F(AlsaCapture, DeliversAKnownSignalInOrder)
{
    struct Case {
        TBPS bits;
        size_t frameBytes;
    };
    // frameBytes is one stereo frame: 2 bytes at 8 bits, 4 at 16 bits.
    for (const Case c : {Case{_8, 2}, Case{_16, 4}}) {
        SCOPED_TRACE(c.bits == _8 ? "8 bits" : "16 bits");
        // 40 blocks of 384 frames, 15360 frames in all.
        const size_t frames = 384 * 40;
        const Bytes signal = Signal(frames * c.frameBytes, 17);
        Collected got;
        // For 16 bits this waits for 15360 * 4 / 2 = 30720 bytes on each channel.
        Record(signal, c.bits, frames * c.frameBytes / 2, got);
        ASSERT_GE(got.left.size(), frames * c.frameBytes / 2);
        Bytes left, right;
        const size_t half = c.frameBytes / 2;
        // Builds the expected channels from the interleaved signal: the first half of each frame
        // is left and the second half is right.
        for (size_t f = 0; f < frames; ++f) {
            left.insert(left.end(), signal.begin() + f * c.frameBytes, signal.begin() + f * c.frameBytes + half);
            right.insert(right.end(), signal.begin() + f * c.frameBytes + half, signal.begin() + (f + 1) * c.frameBytes);
        }
        EXPECT_TRUE(std::equal(left.begin(), left.end(), got.left.begin())) << "left channel differs";
        EXPECT_TRUE(std::equal(right.begin(), right.end(), got.right.begin())) << "right channel differs";
        // At 16 bits a block is 384 * 2 = 768 bytes per channel, so the size must be a multiple of
        // that.
        EXPECT_EQ(got.left.size() % (384 * half), 0u) << "whole blocks only";
    }
}

TEST_F(AlsaCapture, APacedSourceArrivesInRealTimeAndIntact)
{
    test::PulseServer server(device->dir / "pulse-paced");
    ASSERT_TRUE(server.Running());
    // 50 blocks of 384 frames: 19200 frames, about 0.435 s at 44100 Hz.
    const size_t frames = 384 * 50;
    const Bytes signal = Signal(frames * 2, 5);
    Collected got;
    const auto start = std::chrono::steady_clock::now();
    Record(signal, _8, frames, got, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(got.left.size(), frames);
    for (size_t f = 0; f < frames; ++f) {
        // ASSERT stops at the first differing frame rather than reporting thousands of them.
        ASSERT_EQ(got.left[f], signal[2 * f]) << f;
        ASSERT_EQ(got.right[f], signal[2 * f + 1]) << f;
    }
    // Half the signal's length, about 0.218 s, leaves room for timing slack while still catching a
    // source that delivers everything at once.
    EXPECT_GE(seconds, 0.5 * frames / 44100) << "not paced: 50 blocks came at once";
}

TEST_F(AlsaCapture, ADeviceThatVanishesStopsCleanly)
{
    test::PulseServer server(device->dir / "pulse-vanish");
    ASSERT_TRUE(server.Running());
    // 2000 blocks of 8-bit stereo at the midpoint 0x80, 768 bytes per block, enough to outlast the
    // test.
    std::ofstream(device->pacedInfile, std::ios::binary) << std::string(768 * 2000, '\x80');
    PacedDefault pacedDefault;
    TAudio audio(nullptr);
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    std::atomic<int> blocks{0};
    audio.SetOnRecord([&](TAudio*, const uint8_t*, const uint8_t*, uint16_t) { ++blocks; });
    ASSERT_TRUE(r.StartRecording()) << audio.LastError;
    ASSERT_TRUE(test::PumpUntil([&] { return blocks > 5; }));
    server.Stop();
    // The first 500 ms let any blocks that were already in flight arrive; after that the count
    // must stay still for another 300 ms.
    test::PumpUntil([] { return false; }, 500);
    const int after = blocks;
    test::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(blocks, after) << "no more sound from a server that is gone";
    EXPECT_TRUE(r.StopRecording()) << audio.LastError;
    // StopRecording must still succeed on a device that has already failed, and must leave it
    // closed.
    EXPECT_FALSE(r.DeviceOpen);
}

TEST_F(AlsaCapture, StartsAndStopsManyTimes)
{
    // 200 blocks of 8-bit stereo silence for an unpaced source.
    std::ofstream(device->infile, std::ios::binary) << std::string(768 * 200, '\x80');
    TAudio audio(nullptr);
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    std::atomic<int> blocks{0};
    audio.SetOnRecord([&](TAudio*, const uint8_t*, const uint8_t*, uint16_t n) {
        // Only full 384-frame blocks are counted.
        if (n == 384) ++blocks;
    });
    for (int i = 0; i < 40; ++i) {
        const int before = blocks;
        ASSERT_TRUE(r.StartRecording()) << i << ": " << audio.LastError;
        // Each start has to deliver at least three new blocks before it is stopped.
        ASSERT_TRUE(test::PumpUntil([&] { return blocks > before + 2; })) << i;
        ASSERT_TRUE(r.StopRecording()) << i << ": " << audio.LastError;
        EXPECT_FALSE(r.DeviceOpen);
    }
}

TEST_F(AlsaCapture, OnlyTheDefaultAndTheSoundCardsAreListedNeverAConfigurationsPlugins)
{
    // The configuration defines a PCM with a hint that shows it; no sound card here.
    TAudio audio(nullptr);
    // Id 0 is the default device, so listed sound cards start at 1; an empty description means
    // nothing is at that id.
    for (int32_t id = 1; id <= 8; ++id) {
        const std::string what = audio.Service().waveInDeviceDescription(id);
        EXPECT_EQ(what.find("paced test source"), std::string::npos) << id << ": " << what;
        if (!what.empty()) {
            EXPECT_EQ(what.rfind("plughw:CARD=", 0), 0u) << id << ": " << what;
        }
    }
    // The default plus at most the 8 ids checked above.
    EXPECT_LE(audio.Service().waveInGetNumDevs(), 9u);
}

TEST_F(AlsaCapture, ANumberPastTheListFailsClearly)
{
    TAudio audio(nullptr);
    // Valid ids run from 0 to count - 1, so `count` is the first id past the end of the list.
    const uint32_t count = audio.Service().waveInGetNumDevs();
    ASSERT_GE(count, 1u) << "the default device is always listed";
    EXPECT_EQ(audio.Service().waveInDeviceDescription(0).rfind("default", 0), 0u);
    EXPECT_EQ(audio.Service().waveInDeviceDescription(static_cast<int32_t>(count)), "");
    audio.SetAudioDeviceID(static_cast<int32_t>(count));
    // The failure has to come from StartRecording, which reports it through LastError.
    EXPECT_FALSE(audio.Recorder->StartRecording());
    EXPECT_EQ(audio.LastError,
              "Could not open the input device for recording:  There is no capture device with that number.");
}

} // namespace
} // namespace korvane

// Registered before main runs the tests.
static const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(korvane::device = new korvane::AlsaFileDevice);
