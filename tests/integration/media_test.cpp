// The window's recording to a file and watching a file, against real ALSA
// devices through a PulseAudio null sink of the test's own: capture paced by
// the server, playback into the sink and, through a `file` PCM, into a file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <unordered_set>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QToolButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include "audio/audio.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/form1.h"
#include "shell/frame_stats.h"
#include "shell/recording_toggle.h"
#include "support/event_loop.h"
#include "support/file_dialog_answer.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Capture: the sink's monitor carrying a counter (frame i holds i as 16 bits,
// low byte left); playback: into the sink and into played.raw.
class Devices : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-media-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::vector<uint8_t> counter(44100 * 2 * 120);
        for (size_t i = 0; i < counter.size() / 2; ++i) {
            counter[2 * i] = static_cast<uint8_t>(i);
            counter[2 * i + 1] = static_cast<uint8_t>(i >> 8);
        }
        std::ofstream(dir / "counter.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(counter.data()), static_cast<std::streamsize>(counter.size()));
        std::ofstream(dir / "asound.conf")
            << test::PulseServer::AlsaPcm("paced", (dir / "counter.raw").string())
            << "pcm.played {\n  type file\n  slave.pcm { type pulse device \"korvane\" }\n  file \""
            << (dir / "played.raw").string() << "\"\n  format \"raw\"\n}\n"
            << "pcm.!default {\n  type asym\n  playback.pcm \"played\"\n  capture.pcm \"paced\"\n}\n";
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
Devices* env = nullptr;

struct WavInfo {
    SF_INFO info{};
    std::vector<uint8_t> data;   // the interleaved unsigned 8-bit frames
};

bool ReadU8(const fs::path& path, WavInfo& out)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &out.info);
    if (!f) return false;
    std::vector<short> s(static_cast<size_t>(out.info.frames * out.info.channels));
    sf_read_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    for (short v : s) out.data.push_back(static_cast<uint8_t>((v >> 8) + 128));
    return true;
}

struct Window {
    std::unique_ptr<TForm1> form;
    Window()
    {
        form = std::make_unique<TForm1>();
        form->show();
        test::PumpEvents();
    }
    TRecorder& Rec() { return *form->Audio1->Recorder; }
    // Blocks come from the test's sound server.
    bool Sounding() { return test::PumpUntil([&] { return Rec().BlocksDelivered() > 10; }, 20000); }
};

TEST(RecordToFile, APacedSourceGoesIntoAValidWavWholeAndInOrder)
{
    test::PulseServer server(env->dir / "pulse-record");
    ASSERT_TRUE(server.Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    const fs::path path = env->dir / "recorded.wav";
    const uint64_t blocksBefore = w.Rec().BlocksDelivered();
    ASSERT_EQ(w.form->recordToggle->StartTo(QString::fromStdString(path.string())), "");
    const uint64_t blocksAtStart = w.Rec().BlocksDelivered();
    ASSERT_TRUE(test::PumpUntil([&] { return w.Rec().CaptureBytes() >= 3 * 88200; }, 30000));
    const uint64_t blocksAtStop = w.Rec().BlocksDelivered();
    w.form->recordToggle->Stop();
    const uint64_t blocksAfter = w.Rec().BlocksDelivered();
    EXPECT_FALSE(w.form->recordToggle->Recording());
    EXPECT_TRUE(w.Rec().DeviceOpen) << "the analyser goes on";

    WavInfo wav;
    ASSERT_TRUE(ReadU8(path, wav)) << sf_strerror(nullptr);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(fs::file_size(path), 44 + wav.data.size()) << "header sizes";
    // Whole blocks, as many as were delivered meanwhile (one either side at most).
    const auto frames = static_cast<uint64_t>(wav.info.frames);
    EXPECT_EQ(frames % 384, 0u);
    EXPECT_GE(frames / 384, blocksAtStop - blocksAtStart);
    EXPECT_LE(frames / 384, blocksAfter - blocksBefore);
    // What the source played in that time, every frame once and in order.
    size_t breaks = 0;
    for (size_t i = 1; i < frames; ++i) {
        const auto prev = static_cast<uint16_t>(wav.data[2 * i - 2] | wav.data[2 * i - 1] << 8);
        const auto next = static_cast<uint16_t>(wav.data[2 * i] | wav.data[2 * i + 1] << 8);
        breaks += static_cast<uint16_t>(prev + 1) != next;
    }
    EXPECT_EQ(breaks, 0u);
}

TEST(RecordToFile, ANameTypedBareBecomesAWavFileAndItsEndIsSaidInTheNotes)
{
    const fs::path typed = env->dir / "rec1";   // as typed in the dialog, with no extension
    test::PulseServer server(env->dir / "pulse-bare-name");
    ASSERT_TRUE(server.Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    test::FileDialogAnswer answer(QString::fromStdString(typed.string()));
    w.form->recordToggle->button->click();
    ASSERT_TRUE(w.form->recordToggle->Recording());
    const QString path = QString::fromStdString(typed.string() + ".wav");
    EXPECT_EQ(w.form->recordToggle->Path(), path);
    ASSERT_TRUE(test::PumpUntil([&] { return w.Rec().CaptureBytes() >= 8820; }, 30000));
    w.form->recordToggle->button->click();
    EXPECT_FALSE(w.form->recordToggle->Recording());
    EXPECT_TRUE(fs::exists(typed.string() + ".wav"));
    EXPECT_FALSE(fs::exists(typed));
    EXPECT_EQ(w.form->notes->Text(NoteSlot::Recording), "Saved " + path);
    EXPECT_FALSE(w.form->notes->Label(NoteSlot::Recording)->isHidden());
}

TEST(RecordToFile, AFileSizeLimitStopsTheRecordingWithTheReasonAndKeepsAValidFile)
{
    test::PulseServer server(env->dir / "pulse-limit");
    ASSERT_TRUE(server.Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const rlim_t limit = 44 + 100 * 768 + 300;
    rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const fs::path path = env->dir / "limited.wav";
    ASSERT_EQ(w.form->recordToggle->StartTo(QString::fromStdString(path.string())), "");
    const bool stopped = test::PumpUntil([&] { return !w.form->recordToggle->Recording(); }, 30000);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(stopped) << "the failed write went unnoticed";
    EXPECT_NE(w.form->recordToggle->Note().indexOf("File too large"), -1) << w.form->recordToggle->Note().toStdString();
    EXPECT_NE(w.form->recordToggle->Note().indexOf(QString::fromStdString(path.string())), -1);
    WavInfo wav;
    ASSERT_TRUE(ReadU8(path, wav));
    EXPECT_EQ(wav.info.frames, 100 * 384) << "every whole block that fitted";
    EXPECT_EQ(fs::file_size(path), 44 + wav.data.size());
    const uint64_t blocks = w.Rec().BlocksDelivered();
    EXPECT_TRUE(test::PumpUntil([&] { return w.Rec().BlocksDelivered() > blocks + 10; }, 20000)) << "recording stopped";
}

// Counter breaks in interleaved u8 frames: each frame holds the one before it plus one.
size_t Breaks(const std::vector<uint8_t>& data)
{
    size_t breaks = 0;
    for (size_t i = 2; i + 1 < data.size(); i += 2) {
        const auto prev = static_cast<uint16_t>(data[i - 2] | data[i - 1] << 8);
        const auto next = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
        breaks += static_cast<uint16_t>(prev + 1) != next;
    }
    return breaks;
}

uint32_t FileLe32(const fs::path& path, std::streamoff at)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    uint8_t b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

TEST(RecordToFile, AFullFileGoesOnInTheNextWithNoFrameLostAndTheToolBarSaysSo)
{
    test::PulseServer server(env->dir / "pulse-parts");
    ASSERT_TRUE(server.Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    // The largest file made small: 120 blocks and a half, about a second.
    w.Rec().CaptureLimit = 44 + 120 * 768 + 384;
    const fs::path path = env->dir / "long.wav";
    ASSERT_EQ(w.form->recordToggle->StartTo(QString::fromStdString(path.string())), "");
    ASSERT_TRUE(test::PumpUntil([&] { return w.Rec().CapturePart() >= 3; }, 30000));
    // The note names a full part and the one after it (recording goes on meanwhile).
    auto partPath = [](int part) {
        return QString::fromStdString((env->dir / ("long (" + std::to_string(part) + ").wav")).string());
    };
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            for (int part = 3; part <= w.Rec().CapturePart(); ++part)
                if (w.form->notes->Label(NoteSlot::Recording)->text() == QString("%1 is as long as a WAV file can be: recording goes on in %2")
                                                     .arg(partPath(part - 1), partPath(part)))
                    return true;
            return false;
        },
        20000))
        << w.form->notes->Label(NoteSlot::Recording)->text().toStdString();
    w.form->recordToggle->Stop();
    const int parts = w.Rec().CapturePart();
    EXPECT_NE(w.form->recordToggle->Note().indexOf(QString("in %1 files").arg(parts)), -1)
        << w.form->recordToggle->Note().toStdString();

    std::vector<uint8_t> all;
    for (int part = 1; part <= parts; ++part) {
        const fs::path file = part == 1 ? path : env->dir / ("long (" + std::to_string(part) + ").wav");
        SCOPED_TRACE(file.string());
        WavInfo wav;
        ASSERT_TRUE(ReadU8(file, wav)) << sf_strerror(nullptr);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
        EXPECT_EQ(fs::file_size(file), 44 + wav.data.size()) << "header sizes";
        EXPECT_LE(fs::file_size(file), w.Rec().CaptureLimit);
        if (part < parts) {
            EXPECT_EQ(wav.data.size(), 120u * 768) << "a full file holds every block that fits";
        }
        all.insert(all.end(), wav.data.begin(), wav.data.end());
    }
    EXPECT_FALSE(fs::exists(env->dir / ("long (" + std::to_string(parts + 1) + ").wav")));
    EXPECT_EQ(all.size(), w.Rec().CaptureBytes());
    EXPECT_EQ(Breaks(all), 0u) << "frames lost or doubled between the files";
}

TEST(RecordToFile, AServerRestartLeavesAGapInTheSameFileAndTheToolBarSaysHowLong)
{
    auto server = std::make_unique<test::PulseServer>(env->dir / "pulse-blip");
    ASSERT_TRUE(server->Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    const fs::path path = env->dir / "blip.wav";
    ASSERT_EQ(w.form->recordToggle->StartTo(QString::fromStdString(path.string())), "");
    ASSERT_TRUE(test::PumpUntil([&] { return w.Rec().CaptureBytes() >= 88200; }, 30000));
    server->Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return !w.Rec().DeviceOpen; }, 30000)) << "the loss went unnoticed";
    const uint64_t before = w.Rec().CaptureBytes();
    test::PumpEvents();
    EXPECT_TRUE(w.form->recordToggle->Recording()) << "the blip ended the recording";
    server = std::make_unique<test::PulseServer>(env->dir / "pulse-blip-again");
    ASSERT_TRUE(server->Running());
    ASSERT_TRUE(test::PumpUntil([&] { return w.form->notes->Label(NoteSlot::Recording)->text().contains("gap"); }, 30000))
        << w.form->notes->Label(NoteSlot::Recording)->text().toStdString();
    EXPECT_TRUE(w.form->notes->Label(NoteSlot::Recording)->text().startsWith(QString("Recording went on in %1 after a gap of ").arg(
        QString::fromStdString(path.string()))))
        << w.form->notes->Label(NoteSlot::Recording)->text().toStdString();
    ASSERT_TRUE(test::PumpUntil([&] { return w.Rec().CaptureBytes() >= before + 88200; }, 30000))
        << "nothing recorded after the restart";
    EXPECT_TRUE(w.form->recordToggle->Recording());
    w.form->recordToggle->Stop();
    WavInfo wav;
    ASSERT_TRUE(ReadU8(path, wav)) << sf_strerror(nullptr);
    EXPECT_EQ(fs::file_size(path), 44 + wav.data.size());
    EXPECT_EQ(wav.data.size(), w.Rec().CaptureBytes()) << "all of it in the one file";
    EXPECT_FALSE(fs::exists(env->dir / "blip (2).wav"));
}

// The program killed while it records: the file reads as what was recorded
// up to about a second before.
TEST(RecordToFile, AFileLeftByKillMinus9ReadsAsTheRecordingToTheLastSecond)
{
    test::PulseServer server(env->dir / "pulse-kill");
    ASSERT_TRUE(server.Running());
    const fs::path path = env->dir / "killed.wav", config = env->dir / "kill-config";
    fs::create_directories(config);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", config.c_str(), 1);
        std::freopen((env->dir / "kill.log").c_str(), "w", stderr);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--record", path.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Two seconds stated in the header.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(path) && fs::file_size(path) >= 44 && FileLe32(path, 40) >= 2 * 88200))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(fs::exists(path)) << "no file";
    const uint64_t size = fs::file_size(path);
    const uint32_t stated = FileLe32(path, 40);
    ASSERT_GE(stated, 2u * 88200) << "the sizes did not follow the recording";
    EXPECT_EQ(FileLe32(path, 4), stated + 36);
    EXPECT_LE(stated, size - 44);
    EXPECT_LT(size - 44 - stated, 88200u + 768) << "more than a second of sound unstated";
    WavInfo wav;
    ASSERT_TRUE(ReadU8(path, wav)) << sf_strerror(nullptr);
    EXPECT_EQ(wav.data.size(), stated);
    EXPECT_EQ(Breaks(wav.data), 0u);
}

// A recording onto a disk with no room (a file size limit below a WAV
// header's), as `--record` starts it: it says why and leaves no file, so the
// same name records once there is room.
TEST(RecordToFile, ARecordingThatCannotBeginLeavesNoFileAndTheSameNameWorksOnceThereIsRoom)
{
    test::PulseServer server(env->dir / "pulse-full");
    ASSERT_TRUE(server.Running());
    Window w;
    ASSERT_TRUE(w.Sounding()) << "no sound";
    const fs::path path = env->dir / "full.wav";
    const QString name = QString::fromStdString(path.string());
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const std::string why = w.form->recordToggle->StartTo(name, true);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    EXPECT_FALSE(w.form->recordToggle->Recording());
    EXPECT_FALSE(fs::exists(path)) << "an empty file is left behind";

    ASSERT_EQ(w.form->recordToggle->StartTo(name, true), "");
    std::error_code e;
    EXPECT_TRUE(test::PumpUntil([&] { return fs::file_size(path, e) > 44 + 10 * 768 && !e; }, 20000))
        << "nothing recorded";
    w.form->recordToggle->Stop();
    WavInfo wav;
    EXPECT_TRUE(ReadU8(path, wav));
}

TEST(RecordToFile, RecordOntoAFileThatExistsIsRefusedWithOneLineAndTheFileIsKept)
{
    const fs::path kept = env->dir / "kept.wav", log = env->dir / "refused.log";
    std::ofstream(kept) << "an earlier recording";
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(log.c_str(), "w", stderr);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--record", kept.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(log);
    const std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(err, "korvane: --record will not replace '" + kept.string() + "', which exists (see korvane --help)\n");
    std::ifstream again(kept);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "an earlier recording");
}

// Stereo 16-bit at 44100 Hz, one second each of tones at the centres of these bins.
constexpr int kToneBins[] = {8, 24, 48, 96};

// Writes interleaved stereo 16-bit frames at 44100 Hz as a WAV file.
fs::path WriteStereo16(const char* name, const std::vector<short>& s)
{
    const fs::path path = env->dir / name;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return path;
}

fs::path MakeTones()
{
    std::vector<short> s;
    for (int bin : kToneBins)
        for (int i = 0; i < 44100; ++i) {
            const auto v = static_cast<short>(std::lround(20000 * std::sin(2 * std::numbers::pi * bin * i / 384.0)));
            s.push_back(v);
            s.push_back(v);
        }
    return WriteStereo16("tones.wav", s);
}

// Records the null sink's monitor into a file, as a listener would hear it.
struct MonitorRecording {
    fs::path file;
    pid_t pid = -1;
    // `latencyMs`: the recording's buffer; a long one rides out a busy machine.
    explicit MonitorRecording(fs::path to, int latencyMs = 20) : file(std::move(to))
    {
        const std::string latency = "--latency-msec=" + std::to_string(latencyMs);
        pid = fork();
        if (pid == 0) {
            const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            execlp("parec", "parec", "--device=korvane.monitor", "--raw", "--format=s16le", "--rate=44100",
                   "--channels=2", latency.c_str(), nullptr);
            _exit(127);
        }
    }
    ~MonitorRecording() { Stop(); }
    uintmax_t Size() const
    {
        std::error_code e;
        const uintmax_t n = fs::file_size(file, e);
        return e ? 0 : n;
    }
    void Stop()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

TEST(WatchFile, ThePeakFollowsTheToneAsItIsHeardAndThePlayedBytesAreTheFiles)
{
    test::PulseServer server(env->dir / "pulse-watch");
    ASSERT_TRUE(server.Running());
    const fs::path tones = MakeTones();
    MonitorRecording heard(env->dir / "heard.raw", 500);
    struct Sample {
        int64_t fed;
        int peak;
    };
    std::vector<Sample> frames;
    frames.reserve(20000);
    std::vector<std::pair<int64_t, int64_t>> shown;   // (ns, frames fed)
    TForm1* form = nullptr;
    TForm1::Options options;
    options.frameHook = [&] {
        if (!form || !form->playback || !form->playback->Playing()) return;
        const uint16_t* now = form->analysis->specNow[0];
        const int peak = static_cast<int>(std::max_element(now + 1, now + 193) - now);
        frames.push_back({form->playback->FedFrames(), peak});
        shown.emplace_back(MonotonicNs(), form->playback->FedFrames());
    };
    auto owned = std::make_unique<TForm1>(options);
    form = owned.get();
    form->show();
    form->ScrollBar1->setValue(1);
    test::PumpEvents();
    const int64_t began = MonotonicNs();
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(tones.string())));
    EXPECT_TRUE(form->Audio1->Recorder->Paused) << "capture pauses";
    EXPECT_FALSE(form->playback->Silent()) << form->playback->Note().toStdString();
    ASSERT_TRUE(test::PumpUntil([&] { return !form->playback->Playing(); }, 60000)) << "never ended";
    const double took = static_cast<double>(MonotonicNs() - began) / 1e9;
    EXPECT_FALSE(form->Audio1->Recorder->Paused) << "capture resumes";
    EXPECT_EQ(form->playback->FedFrames(), 4 * 44100) << "all of it shown";
    EXPECT_EQ(form->playback->Note(), "");
    owned.reset();

    // Each second's tone lights its bin while that second is shown. How
    // many frames a second the machine draws is not this test's business (a
    // slow build, the thread sanitizer's beside another window, draws a few):
    // every frame drawn in the middle of a second is checked, and each
    // second must have one.
    int checked[4] = {};
    for (const Sample& s : frames) {
        const double second = static_cast<double>(s.fed) / 44100;
        const double into = second - std::floor(second);
        if (into < 0.3 || into > 0.9 || second >= 4) continue;
        EXPECT_EQ(s.peak, kToneBins[static_cast<int>(second)]) << "at " << second << " s";
        ++checked[static_cast<int>(second)];
    }
    for (int second = 0; second < 4; ++second)
        EXPECT_GE(checked[second], 1) << "frames drawn in the middle of second " << second << " of " << frames.size();
    // The picture follows the sound, never the clock ahead of it: no frame
    // shows more than the time since the start could have played (and the
    // four buffers the device was given first), and the file takes its length.
    for (auto [at, fed] : shown)
        EXPECT_LE(static_cast<double>(fed), static_cast<double>(at - began) * 44100 / 1e9 + 4 * 1764)
            << "picture ahead of the sound";
    EXPECT_GE(took, 4.0 - 4 * 1764 / 44100.0) << "played faster than the sound";

    // The sound the sink played is the file's, through the server's own
    // stream (nothing went through ALSA's). The monitor is no exact witness
    // (the server's rewinds may cut a little of what it records), so each
    // 64-byte piece of the file is looked for in what it recorded.
    SF_INFO info{};
    SNDFILE* f = sf_open(tones.c_str(), SFM_READ, &info);
    std::vector<short> want(static_cast<size_t>(info.frames * 2));
    sf_read_short(f, want.data(), static_cast<sf_count_t>(want.size()));
    sf_close(f);
    const std::string_view wanted(reinterpret_cast<const char*>(want.data()), want.size() * 2);
    constexpr size_t kPiece = 64;
    std::string got;
    const auto heardShare = [&] {
        std::ifstream in(heard.file, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::unordered_set<std::string_view> pieces;
        for (size_t i = 0; i + kPiece <= got.size(); i += 4) pieces.insert(std::string_view(got).substr(i, kPiece));
        size_t found = 0, all = 0;
        for (size_t i = 0; i + kPiece <= wanted.size(); i += kPiece, ++all) found += pieces.count(wanted.substr(i, kPiece));
        return double(found) / double(all);
    };
    double share = 0;
    test::PumpUntil([&] { return (share = heardShare()) > 0.9; }, 10000);
    EXPECT_GT(share, 0.9) << "of the file's sound reached the sink";
    EXPECT_FALSE(fs::exists(env->dir / "played.raw")) << "played through ALSA's default";
}

// A square wave never rests at zero: any stretch of silence in what the sink
// played, between its first and last sound, is a gap.
fs::path MakeSquare(int seconds)
{
    std::vector<short> s;
    for (int i = 0; i < seconds * 44100; ++i) {
        const short v = (i / 50) % 2 ? 12000 : -12000;
        s.insert(s.end(), {v, v});
    }
    return WriteStereo16("square.wav", s);
}

TEST(WatchFile, AFileWithWhatIsPlayingChosenPlaysOnTheDefaultOutputWithNoGapWhileTheWindowIsHeldBusy)
{
    test::PulseServer server(env->dir / "pulse-storm");
    ASSERT_TRUE(server.Running());
    const int seconds = 6;
    const fs::path square = MakeSquare(seconds);
    auto form = std::make_unique<TForm1>();
    form->show();
    // The entry the README recommends, which has no output of its own.
    ASSERT_TRUE(test::PumpUntil([&] { return form->devCombo->findData(9) >= 0; }, 20000)) << "no server entries";
    ASSERT_TRUE(form->SelectDevice("9"));
    MonitorRecording monitor(env->dir / "monitor.raw");
    ASSERT_TRUE(test::PumpUntil([&] { return monitor.Size() > 44100; }, 20000)) << "the monitor records nothing";

    // The window is held busy: 300 ms of every 350 on its thread.
    QTimer storm;
    int stalls = 0;
    QObject::connect(&storm, &QTimer::timeout, [&] {
        ++stalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    storm.start(50);
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(square.string())));
    EXPECT_FALSE(form->playback->Silent()) << form->playback->Note().toStdString();
    // Where it plays: the default output, and which that is once the server says.
    EXPECT_TRUE(test::PumpUntil([&] { return form->playback->Output() == "the default output (Null Output)"; }, 5000))
        << form->playback->Output().toStdString();
    EXPECT_TRUE(form->notes->Label(NoteSlot::File)->text().endsWith("on the default output (Null Output)"))
        << form->notes->Label(NoteSlot::File)->text().toStdString();
    ASSERT_TRUE(test::PumpUntil([&] { return !form->playback->Playing(); }, 60000)) << "never ended";
    storm.stop();
    // Held busy for most of it: at least a stall a second, however slow the
    // frames between them (a sanitizer's build on a loaded machine).
    EXPECT_GE(stalls, seconds);
    EXPECT_EQ(form->playback->Starved(), 0u) << "the read-ahead fell behind";
    // A little of the monitor after the end, then the recording stops.
    const uintmax_t atEnd = monitor.Size();
    ASSERT_TRUE(test::PumpUntil([&] { return monitor.Size() > atEnd + 44100; }, 20000));
    monitor.Stop();
    form.reset();

    std::ifstream in(monitor.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> left;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        left.push_back(static_cast<int16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    auto loud = [](int16_t v) { return std::abs(v) > 1000; };
    const auto first = std::find_if(left.begin(), left.end(), loud);
    ASSERT_NE(first, left.end()) << "nothing was heard";
    const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
    int gaps = 0;
    size_t quiet = 0, longest = 0;
    for (auto it = first; it != last; ++it) {
        quiet = std::abs(*it) < 100 ? quiet + 1 : 0;
        if (quiet == 220) ++gaps;   // 5 ms
        longest = std::max(longest, quiet);
    }
    EXPECT_EQ(gaps, 0) << "longest silence " << longest << " frames";
    EXPECT_NEAR(static_cast<double>(last - first) / 44100, seconds, 0.05) << "the file played at its own pace";
}

// What a command prints.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
        pclose(p);
    }
    return out;
}

// The left channel's loud frames in what the monitor recorded from `from` (bytes) on.
size_t LoudFrames(const fs::path& file, uintmax_t from)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    size_t loud = 0;
    for (size_t i = from - from % 4; i + 3 < bytes.size(); i += 4)
        loud += std::abs(static_cast<int16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)) > 1000;
    return loud;
}

// Mixers see the program and what it plays by name: the file's stream and
// the analyser's capture on the server, each with the program's name, icon
// and a role.
TEST(WatchFile, TheServersStreamsCarryTheProgramsNameIconAndRoleAndTheFilesName)
{
    test::PulseServer server(env->dir / "pulse-names");
    ASSERT_TRUE(server.Running());
    const fs::path square = MakeSquare(4);
    auto form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(test::PumpUntil([&] { return form->devCombo->findData(9) >= 0; }, 20000)) << "no server entries";
    ASSERT_TRUE(form->SelectDevice("9"));
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(square.string())));
    std::string playing, recording;
    const auto has = [](const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; };
    EXPECT_TRUE(test::PumpUntil([&] {
        playing = Output("pactl list sink-inputs");
        return has(playing, "media.name = \"square.wav\"");
    }, 10000)) << playing;
    for (const char* line : {"application.name = \"Korvane\"", "application.icon_name = \"io.github.korvane.korvane\"",
                             "media.role = \"music\""})
        EXPECT_TRUE(has(playing, line)) << line << " in\n" << playing;
    form->playback->Stop();
    EXPECT_TRUE(test::PumpUntil([&] { return !has(Output("pactl list sink-inputs"), "square.wav"); }, 5000))
        << "a stream of the file's is left on the server";
    EXPECT_TRUE(test::PumpUntil([&] {
        recording = Output("pactl list source-outputs");
        return has(recording, "application.name = \"Korvane\"");
    }, 10000)) << recording;
    for (const char* line : {"application.icon_name = \"io.github.korvane.korvane\"", "media.role = \"production\""})
        EXPECT_TRUE(has(recording, line)) << line << " in\n" << recording;
}

// The output a file plays on goes: the server moves the stream to another,
// which carries the file on, and the line says where it plays now.
TEST(WatchFile, ASinkThatGoesHandsTheFileToAnotherAndTheLineSaysWhichPlaysIt)
{
    test::PulseServer server(env->dir / "pulse-move");
    ASSERT_TRUE(server.Running());
    const std::string spare =
        Output("pactl load-module module-null-sink sink_name=spare sink_properties=device.description=Spare");
    ASSERT_FALSE(spare.empty()) << "no second sink";
    ASSERT_EQ(std::system("pactl set-default-sink spare"), 0);
    auto form = std::make_unique<TForm1>();
    form->show();
    test::PumpEvents();
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(MakeSquare(20).string())));
    FilePlayback& file = *form->playback;
    EXPECT_TRUE(test::PumpUntil([&] { return file.Output() == "the default output (Spare)"; }, 5000))
        << file.Output().toStdString();
    MonitorRecording monitor(env->dir / "moved.raw");
    ASSERT_TRUE(test::PumpUntil([&] { return monitor.Size() > 4410 * 4; }, 10000)) << "the monitor records nothing";
    const uintmax_t before = monitor.Size();
    EXPECT_LT(LoudFrames(monitor.file, 0), 441u) << "the other sink plays it already";
    ASSERT_EQ(std::system(("pactl unload-module " + spare).c_str()), 0);
    EXPECT_TRUE(test::PumpUntil([&] { return file.Output() == "the default output (Null Output)"; }, 5000))
        << file.Output().toStdString();
    EXPECT_TRUE(test::PumpUntil([&] { return LoudFrames(monitor.file, before) > 4410; }, 5000)) << "the sink is silent";
    EXPECT_TRUE(form->notes->Label(NoteSlot::File)->text().endsWith("on the default output (Null Output)"))
        << form->notes->Label(NoteSlot::File)->text().toStdString();
    EXPECT_FALSE(file.Silent());
    file.Stop();
}

// The server killed and started again while a file plays: the sink carries
// the file again, within two seconds of the server's socket, from the place
// the file had reached meanwhile (the picture ran on by the clock).
TEST(WatchFile, AServerRestartWhilePlayingCarriesTheFileOnFromThePlaceReached)
{
    test::PulseServer server(env->dir / "pulse-replay");
    ASSERT_TRUE(server.Running());
    const int seconds = 30;
    const fs::path square = MakeSquare(seconds);
    auto form = std::make_unique<TForm1>();
    form->show();
    test::PumpEvents();
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(square.string())));
    ASSERT_FALSE(form->playback->Silent()) << form->playback->Note().toStdString();
    FilePlayback& file = *form->playback;
    for (int restart = 0; restart < 3; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(test::PumpUntil([&] { return file.HeardSeconds() > 1.0 + 3 * restart; }, 20000));
        server.Stop();
        ASSERT_TRUE(test::PumpUntil([&] { return file.Silent(); }, 5000)) << "the loss is never noticed";
        EXPECT_EQ(file.Note(), "silent: the output stopped");
        const double lostAt = file.HeardSeconds();
        QElapsedTimer sinceLost;
        sinceLost.start();
        server.Start();
        ASSERT_TRUE(server.Running());
        QElapsedTimer clock;
        clock.start();
        MonitorRecording monitor(env->dir / ("replay" + std::to_string(restart) + ".raw"));
        ASSERT_TRUE(test::PumpUntil([&] { return !file.Silent(); }, 5000)) << file.Note().toStdString();
        const qint64 reopened = clock.elapsed();
        const double from = file.HeardSeconds();
        const double ran = static_cast<double>(sinceLost.elapsed()) / 1000;
        EXPECT_TRUE(test::PumpUntil([&] { return LoudFrames(monitor.file, 0) > 4410; }, 5000)) << "the sink is silent";
        const qint64 heard = clock.elapsed();
        // Heard: through a recorder of the monitor's own started with the
        // server (parec itself takes about 2 s to record on a fresh server).
        std::printf("restart %d: playing again %lld ms, in the monitor's recording %lld ms after the socket\n",
                    restart, static_cast<long long>(reopened), static_cast<long long>(heard));
        EXPECT_LT(reopened, 2000);
        EXPECT_TRUE(file.Output().startsWith("the default output")) << file.Output().toStdString();
        EXPECT_GE(from, lostAt) << "the file went on from where it had run to";
        EXPECT_LT(from, lostAt + ran + 0.1);
        EXPECT_TRUE(file.Playing());
    }
    file.Stop();
}

// Started before its sound server, the program plays a file opened once the
// server answers.
TEST(WatchFile, AFileOpenedAfterALateServerAnswersPlaysOnIt)
{
    const fs::path dir = env->dir / "pulse-late";
    setenv("PULSE_SERVER", ("unix:" + (dir / "pulse" / "native").string()).c_str(), 1);
    auto form = std::make_unique<TForm1>();
    form->show();
    test::PumpEvents();
    test::PulseServer server(dir);
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(test::PumpUntil([&] { return form->devCombo->findData(9) >= 0; }, 20000)) << "the server is never found";
    MonitorRecording monitor(env->dir / "late.raw");
    ASSERT_TRUE(form->WatchFile(QString::fromStdString(MakeSquare(3).string())));
    EXPECT_FALSE(form->playback->Silent()) << form->playback->Note().toStdString();
    EXPECT_TRUE(test::PumpUntil([&] { return LoudFrames(monitor.file, 0) > 4410; }, 5000)) << "the sink is silent";
    ASSERT_TRUE(test::PumpUntil([&] { return !form->playback->Playing(); }, 20000)) << "never ended";
    EXPECT_FALSE(form->Audio1->Recorder->Paused) << "capture resumes";
}

} // namespace
} // namespace korvane

static const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(korvane::env = new korvane::Devices);
