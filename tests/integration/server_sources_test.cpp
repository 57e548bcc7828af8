// The sound server's sources in the device list, on a PulseAudio daemon of
// the test's own: after the nine ALSA entries come "What is playing" and
// "Default input", then the null sink's monitor by its description; it
// carries what is played into the sink, the list follows sinks as they come
// and go, and a recording from a sink that goes stops with the reason and
// never records another sink in its place; it resumes when the sink is back,
// and after the server restarts. A frozen server holds nothing up. Without
// a server the list is the nine entries, with a note.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>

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

constexpr double kToneHz = 1000;
constexpr double kOtherHz = 2500;
const char* const kNoServerNote = "The sound server does not answer: only the system's devices are listed.";

// The window tells that the server does not answer, unless it has overruns
// of ALSA's default (a null device, read as fast as it goes) to tell first.
void ExpectNoServerNote(TForm1& form)
{
    EXPECT_EQ(form.Audio1->DevicesNote(), kNoServerNote);
    const QString note = form.notes->Label(NoteSlot::Device)->text();
    EXPECT_TRUE(note == kNoServerNote || note.endsWith(": sound was lost")) << note.toStdString();
}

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
        // Tones for the sinks: 60 s of 1 kHz and of 2.5 kHz, stereo, unsigned 8 bits.
        for (const double hz : {kToneHz, kOtherHz}) {
            std::vector<uint8_t> tone(44100 * 2 * 60);
            for (size_t i = 0; i < tone.size() / 2; ++i) {
                const double v = 128 + 100 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 44100);
                tone[2 * i] = tone[2 * i + 1] = static_cast<uint8_t>(std::lround(v));
            }
            std::ofstream(ToneFile(hz), std::ios::binary)
                .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size()));
        }
    }
    fs::path ToneFile(double hz) const { return dir / ("tone" + std::to_string(std::lround(hz)) + ".raw"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
Config* env = nullptr;

// pacat playing a tone into a sink until destroyed.
class Tone {
public:
    explicit Tone(const std::string& sink = "korvane", double hz = kToneHz)
    {
        const std::string file = env->ToneFile(hz).string();
        const std::string device = "--device=" + sink;
        pid_ = fork();
        if (pid_ == 0) {
            execlp("pacat", "pacat", "--raw", "--format=u8", "--channels=2", "--rate=44100", device.c_str(),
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
    for (int32_t id = 11; id < count; ++id)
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

// What a command prints, and whether it succeeded.
bool Output(const std::string& command, std::string& out)
{
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    return pclose(p) == 0;
}

// Loads a null sink named `name`; its module's number, or -1.
int LoadSink(const std::string& name)
{
    std::string out;
    if (!Output("pactl load-module module-null-sink sink_name=" + name + " rate=44100 channels=2 2>/dev/null", out))
        return -1;
    return std::atoi(out.c_str());
}

// The newest tenth of a second of the left channel, as OnRecord hands it
// over, and a count of the blocks that carried mostly the other tone.
class Listener {
public:
    void Attach(TAudio& audio)
    {
        audio.SetOnRecord([this](TAudio*, const uint8_t* LP, const uint8_t*, uint16_t n) {
            std::lock_guard guard(lock_);
            left_.insert(left_.end(), LP, LP + n);
            while (left_.size() > 4410) left_.pop_front();
            ++blocks_;
            const std::vector<uint8_t> x(LP, LP + n);
            if (Power(x, kOtherHz) > 10 * Power(x, kToneHz) && Power(x, kOtherHz) > 1e6) ++other_;
        });
    }
    // Which tone the newest tenth of a second carries: the one far above
    // the other, with a wide swing; 0 when neither (yet).
    double Hearing()
    {
        std::vector<uint8_t> x;
        {
            std::lock_guard guard(lock_);
            if (left_.size() < 4410) return 0;
            x.assign(left_.begin(), left_.end());
        }
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        if (*hi - *lo < 100) return 0;
        const double tone = Power(x, kToneHz), other = Power(x, kOtherHz);
        return tone > 100 * other ? kToneHz : other > 100 * tone ? kOtherHz : 0;
    }
    void Forget()
    {
        std::lock_guard guard(lock_);
        left_.clear();
    }
    uint64_t Blocks()
    {
        std::lock_guard guard(lock_);
        return blocks_;
    }
    int OtherBlocks()
    {
        std::lock_guard guard(lock_);
        return other_;
    }

private:
    std::mutex lock_;
    std::deque<uint8_t> left_;
    uint64_t blocks_ = 0;
    int other_ = 0;
};

// The source the one stream recording from the server records, or empty.
std::string RecordedSource()
{
    std::string outputs, sources;
    if (!Output("pactl list short source-outputs 2>/dev/null", outputs) ||
        !Output("pactl list short sources 2>/dev/null", sources))
        return {};
    if (std::count(outputs.begin(), outputs.end(), '\n') != 1) return {};
    // Each line: its number, then the source's number, or name, tab-separated.
    auto field = [](const std::string& line, int n) {
        size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; ++i) at = line.find('\t', at) + 1;
        return line.substr(at, line.find_first_of("\t\n", at) - at);
    };
    const std::string index = field(outputs, 1);
    for (size_t at = 0; at < sources.size();) {
        const size_t end = sources.find('\n', at);
        const std::string line = sources.substr(at, end - at);
        if (field(line, 0) == index) return field(line, 1);
        at = end == std::string::npos ? end : end + 1;
    }
    return {};
}

// The number of streams recording from the server now, or -1.
int RecordingStreams()
{
    std::string out;
    if (!Output("pactl list short source-outputs 2>/dev/null", out)) return -1;
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// The window shown, recording the null sink's monitor by its name, blocks coming.
::testing::AssertionResult RecordingTheMonitor(TForm1& form)
{
    form.show();
    if (!test::PumpUntil([&] { return form.devCombo->findText("Monitor of Null Output") >= 0; }, 20000))
        return ::testing::AssertionFailure() << "the monitor is not listed";
    if (!form.SelectDevice("korvane.monitor")) return ::testing::AssertionFailure() << "the monitor cannot be chosen";
    if (!test::PumpUntil([&] { return form.Audio1->Recorder->BlocksDelivered() > 10; }, 20000))
        return ::testing::AssertionFailure() << "no blocks: " << form.Audio1->LastError;
    return ::testing::AssertionSuccess();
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
    EXPECT_EQ(monitor, 11) << "after the nine and the two defaults";
    for (int n = 0; n <= 8; ++n) EXPECT_EQ(combo.itemText(n), QString("soundDev #%1").arg(n));
    EXPECT_EQ(combo.itemText(9), "What is playing");
    EXPECT_EQ(combo.itemText(10), "Default input");
    EXPECT_TRUE(combo.itemData(9, Qt::ToolTipRole).toString().startsWith("@DEFAULT_MONITOR@: What is playing ("));
    EXPECT_TRUE(combo.itemData(10, Qt::ToolTipRole).toString().startsWith("@DEFAULT_SOURCE@: Default input ("));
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
    ASSERT_TRUE(test::PumpUntil([&] { return combo.count() == 12 && form.notes->Label(NoteSlot::Device)->text().startsWith("Recording stopped"); },
                                20000))
        << combo.count() << " entries; note: " << form.notes->Label(NoteSlot::Device)->text().toStdString();
    // The note keeps the reason while the window tries again each second.
    EXPECT_EQ(form.notes->Label(NoteSlot::Device)->text().toStdString(),
              "Recording stopped: The input device was lost: The sound server's source is gone. (trying again)");
    EXPECT_FALSE(r.DeviceOpen);
    EXPECT_EQ(combo.currentText(), "Monitor of Null Output (gone)") << "the box still names what it waits for";
    EXPECT_EQ(combo.currentData().toInt(), id);
    EXPECT_EQ(form.sound->Find("korvane.monitor"), -1);
    EXPECT_EQ(form.Audio1->DeviceDescription(id), "") << "its number stays a gap";

    // Back under its name, it has its number and entry again, and the window records from it once more.
    ASSERT_EQ(Pactl("load-module module-null-sink sink_name=korvane"), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return r.DeviceOpen && form.notes->Label(NoteSlot::Device)->text().isEmpty(); }, 20000))
        << form.notes->Label(NoteSlot::Device)->text().toStdString();
    EXPECT_EQ(combo.currentIndex(), monitor);
    EXPECT_EQ(combo.currentData().toInt(), id);
    const uint64_t blocks = r.BlocksDelivered();
    EXPECT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > blocks + 10; }, 20000));
}

// Sound that comes while no buffer is queued is lost and told, each time it
// happens: two shortages, two overruns.
TEST(ServerSources, EachShortageOfBuffersOnAServerStreamIsAnOverrun)
{
    test::PulseServer server(Fresh("pulse-short"));
    ASSERT_TRUE(server.Running());
    Tone tone;
    auto service = MakeWaveService();
    ASSERT_TRUE(test::PumpUntil([&] { return service->waveInGetNumDevs() > 9; }, 20000)) << "no server entries";
    struct Counts {
        std::atomic<int> overruns{0}, filled{0};
    } counts;
    const auto callback = [](HWAVEIN, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        auto* c = reinterpret_cast<Counts*>(instance);
        if (msg == MM_WIM_OVERRUN) ++c->overruns;
        if (msg == MM_WIM_DATA) ++c->filled;
    };
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 2, 2, 8, 0};
    HWAVEIN h = nullptr;
    ASSERT_EQ(service->waveInOpen(&h, 9, &f, callback, reinterpret_cast<uintptr_t>(&counts), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<char> data(768);
    WAVEHDR header{data.data(), static_cast<uint32_t>(data.size()), 0, 0, 0, 0, nullptr, 0};
    ASSERT_EQ(service->waveInPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(service->waveInStart(h), MMSYSERR_NOERROR);   // nothing queued: the first shortage
    ASSERT_TRUE(test::PumpUntil([&] { return counts.overruns >= 1; }, 20000)) << "no overrun told";
    ASSERT_EQ(service->waveInAddBuffer(h, &header, sizeof header), MMSYSERR_NOERROR);   // it ends
    ASSERT_TRUE(test::PumpUntil([&] { return counts.filled >= 1; }, 20000)) << "the buffer was never filled";
    ASSERT_TRUE(test::PumpUntil([&] { return counts.overruns >= 2; }, 20000)) << "the second shortage was not told";
    service->waveInReset(h);
    service->waveInUnprepareHeader(h, &header, sizeof header);
    EXPECT_EQ(service->waveInClose(h), MMSYSERR_NOERROR);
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
        EXPECT_EQ(form.sound->Find("9"), -1);
        EXPECT_EQ(form.sound->Find("@DEFAULT_MONITOR@"), -1);
        ExpectNoServerNote(form);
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
    // A program that waits for the server only briefly may list before it
    // answers, on a busy machine: asked again until it has answered.
    std::string out;
    ASSERT_TRUE(test::PumpUntil(
        [&] { return Output(KORVANE_PROGRAM " --list-devices", out) && out.find("@DEFAULT_MONITOR@") != std::string::npos; },
        20000))
        << out;
    EXPECT_NE(out.find("0  soundDev #0  default: "), std::string::npos) << out;
    EXPECT_NE(out.find("\n9  What is playing  @DEFAULT_MONITOR@\n10  Default input  @DEFAULT_SOURCE@\n"
                       "11  Monitor of Null Output  korvane.monitor\n"),
              std::string::npos)
        << out;
}

TEST(ServerSources, ASinkThatGoesIsNeverReplacedByAnotherAndIsRecordedAgainWhenBack)
{
    test::PulseServer server(Fresh("pulse-two"));
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return SourceNumbered(audio, "korvane.monitor") >= 0; }, 20000));
    const int module = LoadSink("recorded");
    ASSERT_GE(module, 0);
    int32_t id = -1;
    ASSERT_TRUE(test::PumpUntil([&] { return (id = SourceNumbered(audio, "recorded.monitor")) >= 0; }, 20000));
    Tone other("korvane", kOtherHz);
    auto tone = std::make_unique<Tone>("recorded", kToneHz);
    Listener listener;
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    listener.Attach(audio);
    bool stopped = false;
    audio.OnRecordStopped = [&](TAudio*) { stopped = true; };
    audio.SetAudioDeviceID(id);
    ASSERT_TRUE(r.StartRecording()) << audio.LastError;
    ASSERT_TRUE(test::PumpUntil([&] { return listener.Hearing() == kToneHz; }, 20000)) << "the recorded sink's tone";
    EXPECT_EQ(listener.OtherBlocks(), 0);

    // The sink goes: the recording stops with the reason, and the server
    // carries no stream of ours on to the other sink.
    ASSERT_EQ(Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return stopped; }, 20000));
    EXPECT_EQ(audio.LastError, "The input device was lost: The sound server's source is gone.");
    EXPECT_FALSE(r.DeviceOpen);
    const uint64_t blocksAtLoss = listener.Blocks();
    ASSERT_TRUE(test::PumpUntil([&] { return RecordingStreams() == 0; }, 20000)) << "a stream of ours records on";
    // Tried again while it is gone, listed anew or not, it does not open.
    for (int i = 0; i < 4; ++i) {
        if (i % 2) audio.DeviceCount();
        EXPECT_FALSE(r.StartRecording()) << "attempt " << i;
    }
    EXPECT_EQ(RecordingStreams(), 0);
    EXPECT_EQ(listener.Blocks(), blocksAtLoss) << "blocks came after the loss";

    // Back under its name, with its number: its own tone, never the other's.
    tone.reset();
    ASSERT_GE(LoadSink("recorded"), 0);
    tone = std::make_unique<Tone>("recorded", kToneHz);
    listener.Forget();
    ASSERT_TRUE(test::PumpUntil([&] { return SourceNumbered(audio, "recorded.monitor") == id; }, 20000));
    ASSERT_TRUE(test::PumpUntil([&] { return r.StartRecording(); }, 20000)) << audio.LastError;
    EXPECT_TRUE(test::PumpUntil([&] { return listener.Hearing() == kToneHz; }, 20000));
    EXPECT_EQ(listener.OtherBlocks(), 0) << "the other sink was recorded";
    EXPECT_TRUE(r.StopRecording()) << audio.LastError;
}

TEST(ServerSources, ARecordingResumesEachTimeTheServerRestarts)
{
    test::PulseServer server(Fresh("pulse-restart"));
    ASSERT_TRUE(server.Running());
    TForm1 form;
    ASSERT_TRUE(RecordingTheMonitor(form));
    TRecorder& r = *form.Audio1->Recorder;
    const auto note = [&] { return form.notes->Label(NoteSlot::Device)->text(); };
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        server.Stop();
        ASSERT_TRUE(test::PumpUntil([&] { return note().startsWith("Recording stopped"); }, 20000)) << note().toStdString();
        EXPECT_EQ(note().toStdString(),
                  "Recording stopped: The input device was lost: The sound server's source is gone. (trying again)");
        server.Start();
        ASSERT_TRUE(server.Running());
        QElapsedTimer clock;
        clock.start();
        const uint64_t blocks = r.BlocksDelivered();
        ASSERT_TRUE(test::PumpUntil([&] { return r.DeviceOpen; }, 20000)) << note().toStdString();
        const long long reopened = clock.elapsed();
        ASSERT_TRUE(test::PumpUntil([&] { return r.DeviceOpen && note().isEmpty() && r.BlocksDelivered() > blocks + 10; },
                                    20000))
            << note().toStdString();
        std::printf("reopened %lld ms, sound again %lld ms after the restart\n", reopened,
                    static_cast<long long>(clock.elapsed()));
        EXPECT_EQ(form.devCombo->currentText(), "Monitor of Null Output");
    }
}

TEST(ServerSources, AFrozenServerHoldsUpNeitherTheListNorStartUpAndASilentStreamIsNoted)
{
    test::PulseServer server(Fresh("pulse-frozen"));
    ASSERT_TRUE(server.Running());
    {
        TForm1 form;
        ASSERT_TRUE(RecordingTheMonitor(form));
        TRecorder& r = *form.Audio1->Recorder;
        // Frozen while recording: a note, and recording goes on.
        server.Freeze(true);
        const auto note = [&] { return form.notes->Label(NoteSlot::Device)->text(); };
        EXPECT_TRUE(test::PumpUntil([&] { return note().startsWith("No sound has come from the device for "); }, 20000))
            << note().toStdString();
        EXPECT_TRUE(r.DeviceOpen);
        server.Freeze(false);
        const uint64_t blocks = r.BlocksDelivered();
        EXPECT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > blocks + 10 && note().isEmpty(); }, 20000))
            << note().toStdString();
    }

    // Frozen before the program starts. A hang would last until the server
    // thaws; the bound below is only far beyond the wait allowed.
    server.Freeze(true);
    QElapsedTimer clock;
    clock.start();
    std::string out;
    EXPECT_TRUE(Output(KORVANE_PROGRAM " --list-devices 2>&1", out)) << out;
    std::printf("--list-devices took %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_NE(out.find("0  soundDev #0  default: "), std::string::npos) << out;
    EXPECT_NE(out.find(kNoServerNote), std::string::npos) << out;
    EXPECT_EQ(out.find("@DEFAULT_MONITOR@"), std::string::npos) << out;

    clock.restart();
    TForm1 form;
    form.show();
    test::PumpEvents();
    std::printf("start-up took %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(form.devCombo->count(), 9);
    EXPECT_TRUE(form.Audio1->Recorder->DeviceOpen) << form.Audio1->LastError;
    ExpectNoServerNote(form);
    // Thawed, the list fills and the note goes.
    server.Freeze(false);
    clock.restart();
    EXPECT_TRUE(test::PumpUntil(
        [&] {
            return form.devCombo->findText("Monitor of Null Output") >= 0 && form.Audio1->DevicesNote().empty() &&
                   form.notes->Label(NoteSlot::Device)->text() != kNoServerNote;
        },
        20000))
        << form.notes->Label(NoteSlot::Device)->text().toStdString();
    std::printf("thawed server listed %lld ms after the thaw\n", static_cast<long long>(clock.elapsed()));
}

TEST(ServerSources, WithALSAsDefaultOnTheServerAFrozenServerHoldsUpNothingEither)
{
    // ALSA's default device and mixer through ALSA's pulse plugin, as on a
    // desktop: the plugin waits for a frozen server for half a minute.
    test::PulseServer server(Fresh("pulse-plugin"));
    ASSERT_TRUE(server.Running());
    const fs::path conf = env->dir / "plugin.conf";
    std::ofstream(conf) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    server.Freeze(true);
    QElapsedTimer clock;
    clock.start();
    std::string out;
    EXPECT_TRUE(Output(KORVANE_PROGRAM " --list-devices 2>&1", out)) << out;
    std::printf("--list-devices took %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 10000) << "a hang would last until the server thaws";
    EXPECT_NE(out.find(kNoServerNote), std::string::npos) << out;
    {
        clock.restart();
        TForm1 form;
        form.show();
        test::PumpEvents();
        std::printf("start-up took %lld ms\n", static_cast<long long>(clock.elapsed()));
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(form.devCombo->count(), 9);
        // The default cannot open while its server is frozen, says so, and
        // records by itself once the server answers.
        EXPECT_FALSE(form.Audio1->Recorder->DeviceOpen);
        EXPECT_EQ(form.notes->Label(NoteSlot::Device)->text().toStdString(),
                  "Cannot record: Could not open the input device for recording:  Connection timed out (trying again)");
        server.Freeze(false);
        EXPECT_TRUE(test::PumpUntil([&] { return form.devCombo->findText("Monitor of Null Output") >= 0; }, 20000));
        EXPECT_TRUE(test::PumpUntil([&] { return form.Audio1->Recorder->BlocksDelivered() > 10; }, 20000))
            << form.notes->Label(NoteSlot::Device)->text().toStdString();
        EXPECT_EQ(form.devCombo->currentIndex(), 0);
    }
    setenv("ALSA_CONFIG_PATH", (env->dir / "asound.conf").c_str(), 1);
}

TEST(ServerSources, AServerThatStartsAfterTheProgramIsFoundByItself)
{
    const fs::path dir = Fresh("pulse-late");
    setenv("PULSE_SERVER", ("unix:" + (dir / "pulse" / "native").string()).c_str(), 1);
    TForm1 form;
    form.show();
    test::PumpEvents();
    EXPECT_EQ(form.devCombo->count(), 9);
    ExpectNoServerNote(form);
    test::PulseServer server(dir);
    ASSERT_TRUE(server.Running());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(test::PumpUntil(
        [&] { return form.devCombo->findText("Monitor of Null Output") == 11 && form.Audio1->DevicesNote().empty(); },
        20000))
        << form.devCombo->count() << " entries";
    std::printf("late server listed %lld ms after its socket\n", static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(form.devCombo->itemText(9), "What is playing");
    ASSERT_TRUE(form.SelectDevice("What is playing"));
    const TRecorder& r = *form.Audio1->Recorder;
    EXPECT_TRUE(test::PumpUntil([&] { return r.BlocksDelivered() > 10; }, 20000)) << form.Audio1->LastError;
}

// The program, started on a remembered source while its server is away or
// frozen: once the server answers it records that source by itself into a
// --record file, and the settings still name the source when it closes.
TEST(ServerSources, ARememberedSourceIsRecordedOnceItsLateServerAnswers)
{
    enum class Start { NoServer, Frozen };
    for (const Start start : {Start::NoServer, Start::Frozen}) {
        const char* const name = start == Start::NoServer ? "no-server" : "frozen";
        SCOPED_TRACE(name);
        const fs::path dir = Fresh(start == Start::NoServer ? "pulse-remembered-late" : "pulse-remembered-frozen");
        std::unique_ptr<test::PulseServer> server;
        if (start == Start::Frozen) {
            server = std::make_unique<test::PulseServer>(dir);
            ASSERT_TRUE(server->Running());
            // Up with its sink before it freezes.
            ASSERT_TRUE(test::PumpUntil([] { return Pactl("list short sources | grep -q korvane.monitor") == 0; }, 20000));
            server->Freeze(true);
        }
        setenv("PULSE_SERVER", ("unix:" + (dir / "pulse" / "native").string()).c_str(), 1);
        const fs::path config = env->dir / ("config-" + std::string(name));
        fs::create_directories(config / "korvane");
        const fs::path settings = config / "korvane" / "korvane.ini";
        std::ofstream(settings) << "[korvane]\nversion=1\n[audio]\ndevice=korvane.monitor\n";
        const fs::path wav = env->dir / (std::string(name) + ".wav"), log = env->dir / (std::string(name) + ".log");
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
            execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--record", wav.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        const auto size = [&] {
            std::error_code e;
            const auto n = fs::file_size(wav, e);
            return e ? -1 : static_cast<long long>(n);
        };
        // Started, its file begun.
        EXPECT_TRUE(test::PumpUntil([&] { return size() >= 44; }, 20000)) << "no file";
        if (start == Start::NoServer) {
            server = std::make_unique<test::PulseServer>(dir);
            ASSERT_TRUE(server->Running());
        } else {
            server->Freeze(false);
        }
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(test::PumpUntil([] { return RecordedSource() == "korvane.monitor"; }, 20000))
            << "not recording the remembered source";
        const long long recording = clock.elapsed();
        const long long atStream = size();
        EXPECT_TRUE(test::PumpUntil([&] { return size() > atStream + 44100; }, 20000)) << size() << " bytes";
        std::printf("%s: recording %lld ms after the server answered\n", name, recording);
        EXPECT_EQ(RecordingStreams(), 1);

        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream in(log);
        const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << errors;
        EXPECT_EQ(QSettings(QString::fromStdString(settings.string()), QSettings::IniFormat).value("audio/device").toString(),
                  "korvane.monitor");
        server.reset();
    }
    unsetenv("PULSE_SERVER");
}

// A long description is cut in its entry and whole in the tool tip; two
// sources that share a description are told apart.
TEST(ServerSources, LongDescriptionsAreCutAndTwinsToldApart)
{
    test::PulseServer server(Fresh("pulse-names"));
    ASSERT_TRUE(server.Running());
    const std::string longName(290, 'x');
    ASSERT_EQ(Pactl("load-module module-null-sink sink_name=long sink_properties=device.description=" + longName), 0);
    for (const char* twin : {"twin1", "twin2"})
        ASSERT_EQ(Pactl(std::string("load-module module-null-sink sink_properties=device.description=Twin sink_name=") + twin), 0);
    TForm1 form;
    form.show();
    QComboBox& combo = *form.devCombo;
    const QString longCaption = QString::fromStdString("Monitor of " + longName);
    auto tipped = [&](const QString& tip) {
        for (int i = 0; i < combo.count(); ++i)
            if (combo.itemData(i, Qt::ToolTipRole).toString() == tip) return i;
        return -1;
    };
    ASSERT_TRUE(test::PumpUntil([&] { return tipped("twin2.monitor: Monitor of Twin") >= 0 && tipped("long.monitor: " + longCaption) >= 0; },
                                20000));
    const int longEntry = tipped("long.monitor: " + longCaption);
    EXPECT_LT(combo.itemText(longEntry).size(), 100) << combo.itemText(longEntry).toStdString();
    EXPECT_TRUE(longCaption.startsWith(combo.itemText(longEntry).chopped(1))) << combo.itemText(longEntry).toStdString();
    EXPECT_LT(combo.view()->sizeHintForColumn(0), 500) << "the popup's width";
    const QString one = combo.itemText(tipped("twin1.monitor: Monitor of Twin"));
    const QString two = combo.itemText(tipped("twin2.monitor: Monitor of Twin"));
    EXPECT_NE(one, two);
    EXPECT_TRUE(one.startsWith("Monitor of Twin") && two.startsWith("Monitor of Twin")) << one.toStdString() << ", " << two.toStdString();
    // Chosen by its description as before, the cut entry is the one.
    ASSERT_TRUE(form.SelectDevice(longCaption));
    EXPECT_EQ(combo.currentIndex(), longEntry);
}

TEST(ServerSources, TheDefaultEntriesFollowTheServersDefaults)
{
    test::PulseServer server(Fresh("pulse-default"));
    ASSERT_TRUE(server.Running());
    TAudio audio(nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return SourceNumbered(audio, "korvane.monitor") >= 0; }, 20000));
    ASSERT_GE(LoadSink("second"), 0);
    ASSERT_EQ(Pactl("set-default-sink korvane"), 0);
    ASSERT_EQ(Pactl("set-default-source korvane.monitor"), 0);
    // Only the second sink plays: the server may move streams of the old
    // default output to the new one, so sound tells only the first switch.
    Tone tone("second", kOtherHz);
    ASSERT_TRUE(test::PumpUntil([&] { return audio.DeviceDescription(9) == "@DEFAULT_MONITOR@: What is playing"; }, 20000));
    EXPECT_EQ(audio.DeviceDescription(10), "@DEFAULT_SOURCE@: Default input");

    Listener listener;
    TRecorder& r = *audio.Recorder;
    test::ConfigureAsTheProgram(r);
    listener.Attach(audio);
    bool stopped = false;
    audio.OnRecordStopped = [&](TAudio*) { stopped = true; };
    struct Case {
        int32_t entry;
        const char* pactl;   // sets the default to the second sink's, then back
        const char* other;
        const char* back;
    };
    // The input first: changing it moves no sink's streams.
    for (const Case& c : {Case{10, "set-default-source", "second.monitor", "korvane.monitor"},
                          Case{9, "set-default-sink", "second", "korvane"}}) {
        SCOPED_TRACE(c.entry);
        audio.SetAudioDeviceID(c.entry);
        ASSERT_TRUE(r.StartRecording()) << audio.LastError;
        EXPECT_TRUE(test::PumpUntil([&] { return RecordedSource() == "korvane.monitor"; }, 20000)) << RecordedSource();
        ASSERT_EQ(Pactl(std::string(c.pactl) + " " + c.other), 0);
        EXPECT_TRUE(test::PumpUntil([&] { return RecordedSource() == "second.monitor"; }, 20000)) << RecordedSource();
        EXPECT_TRUE(test::PumpUntil([&] { return listener.Hearing() == kOtherHz; }, 20000))
            << listener.Blocks() << " blocks, hearing " << listener.Hearing();
        ASSERT_EQ(Pactl(std::string(c.pactl) + " " + c.back), 0);
        EXPECT_TRUE(test::PumpUntil([&] { return RecordedSource() == "korvane.monitor"; }, 20000)) << RecordedSource();
        const uint64_t blocks = listener.Blocks();
        EXPECT_TRUE(test::PumpUntil([&] { return listener.Blocks() > blocks + 10; }, 20000));
        EXPECT_FALSE(stopped) << audio.LastError;
        EXPECT_TRUE(r.StopRecording()) << audio.LastError;
        listener.Forget();
    }
}

} // namespace
} // namespace korvane

// Registered before main runs the tests.
static const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(korvane::env = new korvane::Config);
