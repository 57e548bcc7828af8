// The sound server's sources in the device list, on a PulseAudio daemon of
// the test's own: its null sink's monitor is listed by its description after
// the nine ALSA entries, carries what is played into the sink, follows
// sinks as they come and go, and a recording from it stops with the reason
// when the sink goes. Without a server the list is the nine entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>

#include "audio/audio.h"
#include "shell/form1.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr double kToneHz = 1000;

// ALSA's configuration is the test's: a default that records nothing, no
// pcm.pulse of the system's, no hints.
class Config : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-sources-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "asound.conf") << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        // A tone for the sink: 30 s of 1 kHz, stereo, unsigned 8 bits.
        std::vector<uint8_t> tone(44100 * 2 * 30);
        for (size_t i = 0; i < tone.size() / 2; ++i) {
            const double v = 128 + 100 * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / 44100);
            tone[2 * i] = tone[2 * i + 1] = static_cast<uint8_t>(std::lround(v));
        }
        std::ofstream(dir / "tone.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size()));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
Config* env = nullptr;

// pacat playing the tone into the sink "korvane" until destroyed.
class Tone {
public:
    Tone()
    {
        const std::string file = (env->dir / "tone.raw").string();
        pid_ = fork();
        if (pid_ == 0) {
            execlp("pacat", "pacat", "--raw", "--format=u8", "--channels=2", "--rate=44100", "--device=korvane",
                   file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Tone()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// The number of the source whose name is `name`, or -1.
int32_t SourceNumbered(TAudio& audio, const std::string& name)
{
    const int32_t count = audio.DeviceCount();
    for (int32_t id = 9; id < count; ++id)
        if (audio.DeviceDescription(id).rfind(name + ": ", 0) == 0) return id;
    return -1;
}

// Goertzel power of `freq` over the samples.
double Power(const std::vector<uint8_t>& x, double freq)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * freq / 44100);
    double s1 = 0, s2 = 0;
    for (const uint8_t v : x) {
        const double s0 = (v - 128.0) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// A folder of its own for a server or socket, left from no earlier run.
fs::path Fresh(const char* name)
{
    fs::remove_all(env->dir / name);
    return env->dir / name;
}

int Pactl(const std::string& args)
{
    return std::system(("pactl " + args + " >/dev/null 2>&1").c_str());
}

TEST(ServerSources, TheSinksMonitorIsListedByItsDescriptionAndCarriesWhatIsPlayedIntoTheSink)
{
    test::PulseServer server(Fresh("pulse-tone"));
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    int32_t id = -1;
    ASSERT_TRUE(test::PumpUntil([&] { return (id = SourceNumbered(audio, "korvane.monitor")) >= 0; }, 20000))
        << "the monitor is not listed";
    EXPECT_EQ(audio.DeviceDescription(id), "korvane.monitor: Monitor of Null Output");
    for (int32_t n = 1; n <= 8; ++n) EXPECT_EQ(audio.DeviceDescription(n), "") << "ALSA's entry " << n;
    audio.SetAudioDeviceID(id);
    ASSERT_EQ(audio.AudioDeviceID(), id) << "a listed source's number is taken as it is";

    Tone tone;
    std::mutex lock;
    std::deque<uint8_t> left;
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    audio.SetOnRecord([&](TAudio*, const uint8_t* LP, const uint8_t*, uint16_t n) {
        std::lock_guard guard(lock);
        left.insert(left.end(), LP, LP + n);
        while (left.size() > 4410) left.pop_front();
    });
    ASSERT_TRUE(r.StartRecording()) << audio.LastError;
    // A tenth of a second that swings widely, with the tone far above another frequency.
    double tonePower = 0, otherPower = 0;
    int swing = 0;
    const bool heard = test::PumpUntil(
        [&] {
            std::vector<uint8_t> x;
            {
                std::lock_guard guard(lock);
                if (left.size() < 4410) return false;
                x.assign(left.begin(), left.end());
            }
            tonePower = Power(x, kToneHz);
            otherPower = Power(x, 2.5 * kToneHz);
            const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
            swing = *hi - *lo;
            return swing > 150 && tonePower > 100 * otherPower;
        },
        20000);
    EXPECT_TRUE(heard) << "tone " << tonePower << ", other " << otherPower << ", swing " << swing;
    EXPECT_TRUE(r.StopRecording()) << audio.LastError;
}

TEST(ServerSources, TheListFollowsSinksAndASourceThatGoesStopsItsRecordingWithTheReason)
{
    test::PulseServer server(Fresh("pulse-gone"));
    ASSERT_TRUE(server.Running());
    TForm1 form;
    form.show();
    QComboBox& combo = *form.devCombo;
    auto entry = [&](const QString& text) { return combo.findText(text); };
    ASSERT_TRUE(test::PumpUntil([&] { return entry("Monitor of Null Output") >= 0; }, 20000));
    const int monitor = entry("Monitor of Null Output");
    EXPECT_EQ(monitor, 9) << "after the nine";
    for (int n = 0; n <= 8; ++n) EXPECT_EQ(combo.itemText(n), QString("soundDev #%1").arg(n));
    EXPECT_EQ(combo.itemData(monitor, Qt::ToolTipRole).toString(), "korvane.monitor: Monitor of Null Output");

    // A sink that comes gets an entry of its own, without anyone asking.
    ASSERT_EQ(Pactl("load-module module-null-sink sink_name=second sink_properties=device.description=Second"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return entry("Monitor of Second") >= 0; }, 20000));
    EXPECT_EQ(combo.itemData(entry("Monitor of Second"), Qt::ToolTipRole).toString(), "second.monitor: Monitor of Second");

    ASSERT_TRUE(form.SelectDevice("korvane.monitor"));
    EXPECT_EQ(combo.currentIndex(), monitor);
    const int32_t id = combo.currentData().toInt();
    EXPECT_EQ(form.Audio1->AudioDeviceID(), id);
    TRecorder& r = *form.Audio1->Recorder;
    ASSERT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > 10; }, 20000)) << form.Audio1->LastError;

    ASSERT_EQ(Pactl("unload-module module-null-sink"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return combo.count() == 10 && form.audioNote->text().startsWith("Recording stopped"); },
                                20000))
        << combo.count() << " entries; note: " << form.audioNote->text().toStdString();
    // The note keeps the reason while the window tries again each second.
    EXPECT_EQ(form.audioNote->text().toStdString(),
              "Recording stopped: The input device was lost: The sound server's source is gone. (trying again)");
    EXPECT_FALSE(r.DeviceOpen);
    EXPECT_EQ(combo.currentText(), "Monitor of Null Output (gone)") << "the box still names what it waits for";
    EXPECT_EQ(combo.currentData().toInt(), id);
    EXPECT_EQ(FindDevice(*form.Audio1, "korvane.monitor"), -1);
    EXPECT_EQ(form.Audio1->DeviceDescription(id), "") << "its number stays a gap";

    // Back under its name, it has its number and entry again, and the window records from it once more.
    ASSERT_EQ(Pactl("load-module module-null-sink sink_name=korvane"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return r.DeviceOpen && form.audioNote->text().isEmpty(); }, 20000))
        << form.audioNote->text().toStdString();
    EXPECT_EQ(combo.currentIndex(), monitor);
    EXPECT_EQ(combo.currentData().toInt(), id);
    const uint64_t blocks = r.BlocksDelivered();
    EXPECT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > blocks + 10; }, 20000));
}

TEST(ServerSources, WithoutAServerTheListIsTheNineEntries)
{
    // No server at all, and one that takes the connection but never answers.
    const fs::path silent = Fresh("silent.socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, silent.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    for (const fs::path& socketPath : {env->dir / "no-such-server", silent}) {
        SCOPED_TRACE(socketPath.string());
        setenv("PULSE_SERVER", ("unix:" + socketPath.string()).c_str(), 1);
        TForm1 form;
        form.show();
        test::PumpEvents();
        EXPECT_EQ(form.devCombo->count(), 9);
        EXPECT_EQ(form.Audio1->DeviceCount(), 1) << "ALSA's default alone, no gaps";
        EXPECT_TRUE(form.Audio1->Recorder->DeviceOpen) << form.Audio1->LastError;
        EXPECT_EQ(FindDevice(*form.Audio1, "9"), -1);
    }
    close(listener);
    unsetenv("PULSE_SERVER");
}

TEST(ServerSources, ListDevicesPrintsTheSourcesWithTheirNumbersAndNames)
{
    test::PulseServer server(Fresh("pulse-list"));
    ASSERT_TRUE(server.Running());
    {
        // The daemon loads the sink after it opens its socket.
        TAudio audio(nullptr);
        ASSERT_TRUE(test::PumpUntil([&] { return SourceNumbered(audio, "korvane.monitor") >= 0; }, 20000));
    }
    std::string out;
    FILE* p = popen(KORVANE_PROGRAM " --list-devices", "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(out.find("0  soundDev #0  default: "), std::string::npos) << out;
    EXPECT_NE(out.find("\n9  Monitor of Null Output  korvane.monitor\n"), std::string::npos) << out;
}

} // namespace
} // namespace korvane

// Registered before main runs the tests.
static const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(korvane::env = new korvane::Config);
