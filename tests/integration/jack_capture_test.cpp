// JACK's entries, on a jackd of the test's own with a tone client of the
// test's: listed after the others (the physical capture ports first, then
// each client by name), recorded by `korvane --record` at the tone's
// frequency for the time it played whatever the server's rate, on through a
// server that is killed and started again, each xrun an overrun.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>

#include "audio/audio.h"
#include "shell/form1.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/jack_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

fs::path Dir()
{
    const fs::path dir = fs::temp_directory_path() / ("korvane-jack-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// ALSA's configuration is the test's own and records nothing; no sound server.
class Config : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::ofstream(Dir() / "asound.conf") << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", (Dir() / "asound.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (Dir() / "no-server").string()).c_str(), 1);
    }
    void TearDown() override { fs::remove_all(Dir()); }
};

bool Output(const std::string& command, std::string& out)
{
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    return pclose(p) == 0;
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The data chunk of a PCM WAV file, or empty.
std::string WavData(const std::string& wav)
{
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

// Where a tone sounds in one channel of stereo 8-bit sound, and how often it
// rises through the zero line there.
struct Heard {
    size_t first = 0, last = 0;   // frames
    int rises = 0;
    size_t Frames() const { return last > first ? last - first + 1 : 0; }
    double Hz() const { return Frames() ? rises * 44100.0 / static_cast<double>(Frames()) : 0; }
};

Heard Listen(const std::string& data, int channel)
{
    Heard h;
    const size_t frames = data.size() / 2;
    bool any = false;
    for (size_t i = 0; i < frames; ++i)
        if (std::abs(static_cast<uint8_t>(data[2 * i + channel]) - 128) > 16) {
            if (!any) h.first = i;
            h.last = i;
            any = true;
        }
    if (!any) return {};
    bool below = false;
    for (size_t i = h.first; i <= h.last; ++i) {
        const int v = static_cast<uint8_t>(data[2 * i + channel]) - 128;
        if (v < -8) below = true;
        if (below && v > 8) {
            ++h.rises;
            below = false;
        }
    }
    return h;
}

// The tone of 1000 Hz for 1.5 s, recorded from server rates that need
// converting and that do not.
TEST(JackCapture, TheRecordingHoldsTheToneAtItsFrequencyForTheTimeItPlayed)
{
    for (const uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::string tag = std::to_string(rate);
        test::JackServer server("korvane-record-" + tag, rate, Dir() / ("jackd-" + tag + ".log"));
        ASSERT_TRUE(server.Running()) << FileText(Dir() / ("jackd-" + tag + ".log"));
        test::ToneClient tone;
        ASSERT_TRUE(tone.Ok());
        ASSERT_EQ(tone.Rate(), rate);

        // Listed after the nine: the physical capture ports first, then the clients by name.
        std::string list;
        ASSERT_TRUE(Output(KORVANE_PROGRAM " --list-devices 2>&1", list)) << list;
        EXPECT_NE(list.find("\n9  JACK: system (capture_1, capture_2)  jack:system\n"
                            "10  JACK: tone (out_1, out_2)  jack:tone\n"),
                  std::string::npos)
            << list;

        const fs::path wav = Dir() / ("tone-" + tag + ".wav"), log = Dir() / ("korvane-" + tag + ".log");
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
            execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--device", "jack:tone", "--record", wav.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        const auto size = [&] {
            std::error_code e;
            const auto n = fs::file_size(wav, e);
            return e ? 0ll : static_cast<long long>(n);
        };
        // Korvane's two ports take the tone's two, and sound is written.
        EXPECT_TRUE(test::PumpUntil([&] { return tone.ConnectedTo(1, "Korvane:left") && tone.ConnectedTo(2, "Korvane:right"); },
                                    20000));
        EXPECT_TRUE(test::PumpUntil([&] { return size() > 44 + 2 * 44100 / 4; }, 20000)) << FileText(log);
        const int64_t frames = rate * 3 / 2;
        tone.Play(frames);
        ASSERT_TRUE(test::PumpUntil([&] { return tone.Done(); }, 20000));
        const long long atEnd = size();
        EXPECT_TRUE(test::PumpUntil([&] { return size() > atEnd + 2 * 44100 / 4; }, 20000));
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << FileText(log);

        const std::string data = WavData(FileText(wav));
        for (const int channel : {0, 1}) {
            SCOPED_TRACE(channel);
            const Heard h = Listen(data, channel);
            // 1.5 s at 44100 Hz, give or take a few periods that a busy
            // machine may lose to xruns (the rate unconverted would be 9% off).
            EXPECT_NEAR(static_cast<double>(h.Frames()), 66150, 1000);
            EXPECT_NEAR(h.Hz(), 1000, 5) << h.rises << " rises in " << h.Frames() << " frames";
        }
    }
}

// The window's tool bar says the server went; the recording goes on once it
// is back, on the same entry, connected again. The tone comes from another
// process: a client of this one would have to outlive its server with
// Korvane's.
TEST(JackCapture, ARecordingGoesOnEachTimeTheServerIsKilledAndStartedAgain)
{
    test::JackServer server("korvane-restart", 48000, Dir() / "jackd-restart.log");
    ASSERT_TRUE(server.Running());
    auto tone = std::make_unique<test::Metronome>();
    TForm1 form;
    form.show();
    ASSERT_TRUE(test::PumpUntil([&] { return form.sound->Find("jack:tone") >= 0; }, 20000));
    ASSERT_TRUE(form.SelectDevice("jack:tone"));
    const int id = form.devCombo->currentData().toInt();
    EXPECT_EQ(form.devCombo->currentText().toStdString(), "JACK: tone (120_bpm)");
    TRecorder& r = *form.Audio1->Recorder;
    const auto note = [&] { return form.notes->Label(NoteSlot::Device)->text(); };
    // One port: it feeds both of Korvane's.
    const auto connected = [] {
        std::string out;
        return Output("jack_lsp -c 2>/dev/null", out) &&
               out.find("tone:120_bpm\n   Korvane:left\n   Korvane:right\n") != std::string::npos;
    };
    ASSERT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > 10; }, 20000)) << form.Audio1->LastError;
    EXPECT_TRUE(test::PumpUntil(connected, 20000));
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        server.Stop();
        tone.reset();
        ASSERT_TRUE(test::PumpUntil([&] { return note().startsWith("Recording stopped"); }, 20000)) << note().toStdString();
        EXPECT_EQ(note().toStdString(),
                  "Recording stopped: The input device was lost: The JACK server is gone. (trying again)");
        EXPECT_TRUE(test::PumpUntil([&] { return form.devCombo->currentText() == "JACK: tone (120_bpm) (gone)"; }, 20000))
            << form.devCombo->currentText().toStdString();
        server.Start();
        ASSERT_TRUE(server.Running());
        tone = std::make_unique<test::Metronome>();
        const uint64_t blocks = r.BlocksDelivered();
        // Back without a word of the loss; on a busy machine xruns may be noted meanwhile.
        ASSERT_TRUE(test::PumpUntil(
            [&] { return r.DeviceOpen && !note().startsWith("Recording stopped") && r.BlocksDelivered() > blocks + 10; },
            20000))
            << note().toStdString();
        EXPECT_EQ(form.devCombo->currentData().toInt(), id) << "the entry keeps its number";
        EXPECT_TRUE(test::PumpUntil(connected, 20000));
    }
}

// A client that misses its deadline makes an xrun: sound was lost, and the
// recorder counts it.
TEST(JackCapture, AnXrunIsAnOverrun)
{
    test::JackServer server("korvane-xrun", 48000, Dir() / "jackd-xrun.log");
    ASSERT_TRUE(server.Running());
    test::ToneClient tone;
    ASSERT_TRUE(tone.Ok());
    TAudio audio(nullptr);
    int id = -1;
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            for (int n = 9; n < audio.DeviceCount(); ++n)
                if (audio.DeviceDescription(n).starts_with("jack:tone: ")) id = n;
            return id >= 0;
        },
        20000));
    audio.SetAudioDeviceID(id);
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    ASSERT_TRUE(r.StartRecording()) << audio.LastError;
    ASSERT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > 10; }, 20000));
    const uint32_t before = r.Overruns();
    tone.Stall(100);
    EXPECT_TRUE(test::PumpUntil([&] { return r.Overruns() > before; }, 20000));
    EXPECT_TRUE(r.StopRecording()) << audio.LastError;
}

// A server that takes the connection but never answers holds up neither
// the list nor the end of the program (libjack itself would wait for it
// without end).
TEST(JackCapture, AFrozenServerHoldsNothingUp)
{
    test::JackServer server("korvane-frozen", 48000, Dir() / "jackd-frozen.log");
    ASSERT_TRUE(server.Running());
    server.Freeze(true);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--list-devices", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    const bool ended = test::PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "--list-devices waits for the frozen server";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

[[maybe_unused]] ::testing::Environment* const config = ::testing::AddGlobalTestEnvironment(new Config);

} // namespace
} // namespace korvane
