// Watching a file in the window on the scripted wave service: a file that
// cannot be read changes nothing; without an output device the file runs
// into the picture at its own pace; with one, each played buffer moves the
// picture on and the player plays the file's bytes; a seek moves both.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <QMessageBox>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "analysis/decimation_filter.h"
#include "analysis/spectrum.h"
#include "audio/audio.h"
#include "media/play_stream.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/form1.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Frame i of a ramp file as the window gets it: the 16-bit sample i is i / 256 in 8 bits.
uint8_t RampByte(int frame)
{
    return static_cast<uint8_t>(std::lround(static_cast<short>(frame) / 256.0) + 128);
}

// What the window's newest slot shows at time scale T once the ramp has been
// fed up to `frame`: at T >= 2 the low-pass stage's output there.
uint8_t RampShownAt(int frame, int T)
{
    if (T < 2) return RampByte(frame);
    const std::span<const float> h = DecimationFilter::Taps(T);
    double v = 0;
    for (size_t k = 0; k < h.size(); ++k) v += h[k] * (RampByte(frame - static_cast<int>(k)) - 128.0);
    return static_cast<uint8_t>(std::lrint(v) + 128);
}

struct Rig {
    test::ScriptedWaveService* wave = nullptr;
    std::unique_ptr<TForm1> form;
    fs::path dir = fs::temp_directory_path() / ("korvane-watch-" + std::to_string(getpid()));

    explicit Rig(uint32_t outputs)
    {
        fs::create_directories(dir);
        TForm1::Options options;
        options.makeService = [this, outputs] {
            auto s = std::make_unique<test::ScriptedWaveService>();
            s->numOutDevs = outputs;
            wave = s.get();
            return s;
        };
        form = std::make_unique<TForm1>(options);
        form->show();
        test::PumpEvents();
    }
    ~Rig() { fs::remove_all(dir); }
    FilePlayback& Watch() { return *form->playback; }

    // Stereo 16-bit, 44100 Hz, frame i holding i in both channels.
    fs::path Ramp(int frames)
    {
        const fs::path path = dir / "ramp.wav";
        SF_INFO info{44100, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> s;
        for (int i = 0; i < frames; ++i) s.insert(s.end(), {static_cast<short>(i), static_cast<short>(i)});
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
        return path;
    }
};

// A file of `channels` channels at `rate`, `seconds` long, channel c a sine of hz[c].
fs::path ToneFile(const fs::path& path, int rate, const std::vector<double>& hz, double seconds)
{
    const int channels = static_cast<int>(hz.size());
    SF_INFO info{0, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> s;
    for (int i = 0; i < static_cast<int>(rate * seconds); ++i)
        for (double h : hz) s.push_back(static_cast<short>(std::lround(12000 * std::sin(2 * M_PI * h * i / rate))));
    sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return path;
}

// The window's newest picture of both channels: the level of each bin.
std::vector<std::vector<int>> Spectrum(TForm1& form)
{
    AnalysisState& a = *form.analysis;
    BeginFrameAnalysis(a);
    std::vector<std::vector<int>> rows(2);
    for (int c = 0; c < 2; ++c) {
        AnalyseChannel(a, c, false);
        rows[static_cast<size_t>(c)].assign(a.specNow[c] + 1, a.specNow[c] + kBinRow);
    }
    return rows;
}

int PeakBin(const std::vector<int>& row)
{
    return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin()) + 1;
}

TEST(WatchForm, AToneIsDrawnInItsOwnBinAtEveryRateOfTheFile)
{
    // 1 kHz is bin 26 (995 Hz) at the default scale 3.
    for (const int rate : {8000, 22050, 48000, 96000}) {
        SCOPED_TRACE(rate);
        Rig rig(0);
        const fs::path path = ToneFile(rig.dir / "tone.wav", rate, {1000, 1000}, 1.0);
        ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
        ASSERT_TRUE(test::PumpUntil([&] { return rig.Watch().FedFrames() > 8 * kWindowSlots * 3; }, 20000));
        rig.form->ToggleFreeze();
        const auto rows = Spectrum(*rig.form);
        EXPECT_EQ(PeakBin(rows[0]), 26);
        EXPECT_EQ(PeakBin(rows[1]), 26);
        EXPECT_NEAR(rig.Watch().Seconds(), 1.0, 0.01) << "its length in seconds, at any rate";
        rig.Watch().Stop();
    }
}

TEST(WatchForm, MoreChannelsAreMixedDownIntoThePicture)
{
    // 5.1: L 600 Hz, R 1500, C 2500, LFE 3500, Ls 4500, Rs 5500 (scale 3: 38.3 Hz a bin).
    Rig rig(0);
    const fs::path path = ToneFile(rig.dir / "six.wav", 44100, {600, 1500, 2500, 3500, 4500, 5500}, 1.0);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    ASSERT_TRUE(test::PumpUntil([&] { return rig.Watch().FedFrames() > 8 * kWindowSlots * 3; }, 20000));
    rig.form->ToggleFreeze();
    const auto rows = Spectrum(*rig.form);
    const auto level = [&](int c, double hz) {
        const int b = static_cast<int>(std::lround(hz / (44100.0 / (384 * 3))));
        return std::max({rows[static_cast<size_t>(c)][static_cast<size_t>(b - 2)], rows[static_cast<size_t>(c)][static_cast<size_t>(b - 1)],
                         rows[static_cast<size_t>(c)][static_cast<size_t>(b)]});
    };
    // A tone present stands well above the spread of the others.
    for (const double hz : {600.0, 2500.0, 4500.0}) EXPECT_GT(level(0, hz), 130) << hz << " Hz on the left";
    for (const double hz : {1500.0, 2500.0, 5500.0}) EXPECT_GT(level(1, hz), 130) << hz << " Hz on the right";
    for (const double hz : {1500.0, 3500.0, 5500.0}) EXPECT_LT(level(0, hz), 90) << hz << " Hz on the left";
    for (const double hz : {600.0, 3500.0, 4500.0}) EXPECT_LT(level(1, hz), 90) << hz << " Hz on the right";
    rig.Watch().Stop();
}

TEST(PlayStream, MoreChannelsAreMixedDownForWhatIsPlayed)
{
    // A 5.1 file holding a constant in each channel: what the player gets is
    // the usual downmix, L + 0.707 C + 0.707 Ls on the left (the LFE left
    // out), scaled by 1 / (1 + 0.707 + 0.707) so that nothing clips.
    const fs::path dir = fs::temp_directory_path() / ("korvane-play-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "six.wav";
    const short values[6] = {3000, 6000, 9000, 12000, 1500, 4500};   // L R C LFE Ls Rs
    {
        SF_INFO info{0, 44100, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> s;
        for (int i = 0; i < 1000; ++i) s.insert(s.end(), std::begin(values), std::end(values));
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    std::string error;
    auto stream = PlayStream::Open(path.string(), 0, error);
    ASSERT_TRUE(stream) << error;
    int16_t frame[2] = {};
    stream->read(reinterpret_cast<char*>(frame), sizeof frame);
    const double h = std::sqrt(0.5), scale = 1 / (1 + 2 * h);
    EXPECT_NEAR(frame[0], (3000 + h * 9000 + h * 1500) * scale, 1.0);
    EXPECT_NEAR(frame[1], (6000 + h * 9000 + h * 4500) * scale, 1.0);
    fs::remove_all(dir);
}

// Level of `hz` in a run of played 16-bit frames (left channel), by Goertzel, as a fraction of full scale.
double ToneLevel(const std::vector<int16_t>& frames, double hz, int rate)
{
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    const size_t n = frames.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = frames[2 * i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / static_cast<double>(n);
}

TEST(PlayStream, A96kHzFileIsConvertedForThePlayerWithNothingAboveItsHalfFoldedDown)
{
    const fs::path dir = fs::temp_directory_path() / ("korvane-play96-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path path = ToneFile(dir / "ninety-six.wav", 96000, {1000, 1000}, 2.0);
    const fs::path both = dir / "both.wav";
    {
        // 1 kHz and, as loud, 40 kHz: averaging pairs would leave an 8 kHz tone.
        SF_INFO info{0, 96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* f = sf_open(both.c_str(), SFM_WRITE, &info);
        std::vector<short> s;
        for (int i = 0; i < 2 * 96000; ++i) {
            const auto v = static_cast<short>(std::lround(8000 * std::sin(2 * M_PI * 1000 * i / 96000.0) +
                                                          8000 * std::sin(2 * M_PI * 40000 * i / 96000.0)));
            s.insert(s.end(), {v, v});
        }
        if (f) sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    std::string error;
    auto stream = PlayStream::Open(both.string(), 0, error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->SampleRate(), 48000);
    EXPECT_EQ(stream->Frames(), 96000);
    std::vector<int16_t> played(2 * 48000);
    stream->seekg(4 * 24000);   // half a second in, where a seek leaves it
    stream->read(reinterpret_cast<char*>(played.data()), 4 * 24000);
    ASSERT_EQ(stream->gcount(), 4 * 24000);
    played.resize(2 * 24000);
    const double tone = ToneLevel(played, 1000, 48000), folded = ToneLevel(played, 8000, 48000);
    EXPECT_NEAR(tone, 8000 / 32768.0, 0.01) << "1 kHz as loud as in the file";
    EXPECT_LT(folded, tone / 1000) << "40 kHz is not heard as 8 kHz";

    // A seek lands where it says: frame k played is file frame 2k.
    auto plain = PlayStream::Open(path.string(), 0, error);
    ASSERT_TRUE(plain);
    for (const int at : {0, 12345, 60000}) {
        SCOPED_TRACE(at);
        int16_t frame[2] = {};
        plain->seekg(4 * at);
        plain->read(reinterpret_cast<char*>(frame), sizeof frame);
        EXPECT_NEAR(frame[0], 12000 * std::sin(2 * M_PI * 1000 * (2.0 * at) / 96000), 300);
    }
    fs::remove_all(dir);
}

TEST(WatchForm, AFileThatCannotBeReadSaysWhyAndChangesNothing)
{
    Rig rig(1);
    struct Case {
        const char* name;
        std::string bytes;   // empty: the file does not exist
    };
    const Case cases[] = {{"missing.wav", ""},
                          {"text.wav", "this is not a sound file at all, only words\n"},
                          {"cut.wav", std::string("RIFF\x24\x10\x00\x00WAVEfmt ", 16)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = rig.dir / c.name;
        if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(rig.form->WatchFile(QString::fromStdString(path.string())));
        auto* box = rig.form->findChild<QMessageBox*>("watchErrorBox");
        ASSERT_NE(box, nullptr) << "no message";
        EXPECT_TRUE(box->text().startsWith("Cannot play this file.")) << box->text().toStdString();
        EXPECT_NE(box->text().indexOf(QString::fromStdString(path.string())), -1) << box->text().toStdString();
        delete box;
        EXPECT_FALSE(rig.Watch().Playing());
        EXPECT_FALSE(rig.form->Audio1->Recorder->Paused) << "capture goes on";
        EXPECT_FALSE(rig.wave->OutputOpen());
        EXPECT_TRUE(rig.form->Audio1->Recorder->DeviceOpen);
    }
}

TEST(WatchForm, WithoutAnOutputTheFileRunsIntoThePictureSilentlyThenCaptureResumes)
{
    Rig rig(0);
    const int frames = 2 * 44100;
    const fs::path path = rig.Ramp(frames);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    EXPECT_TRUE(rig.Watch().Silent());
    EXPECT_EQ(rig.Watch().Note(), "silent: there is no output device to play on");
    EXPECT_TRUE(rig.form->Audio1->Recorder->Paused);
    ASSERT_TRUE(test::PumpUntil([&] { return rig.Watch().FedFrames() > 0; }, 20000));
    EXPECT_LT(rig.Watch().FedFrames(), frames) << "paced, not all at once";
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Watch().Playing(); }, 30000));
    EXPECT_EQ(rig.Watch().FedFrames(), frames);
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused) << "capture resumes";
    // The picture holds the file's last block.
    uint8_t rows[2 * kWindowSlots];
    CopyWindow(rig.form->analysis->window, rows);
    const uint8_t last = RampShownAt(frames - 1, rig.form->analysis->window.timeScale);
    EXPECT_EQ(rows[kWindowSlots - 1], last);
    EXPECT_EQ(rows[2 * kWindowSlots - 1], last);
}

TEST(WatchForm, EachPlayedBufferMovesThePictureOnAndThePlayerPlaysTheFilesBytes)
{
    Rig rig(1);
    const int frames = 10000;
    const fs::path path = rig.Ramp(frames);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    ASSERT_FALSE(rig.Watch().Silent()) << rig.Watch().Note().toStdString();
    EXPECT_EQ(rig.Watch().Output(), "the default output");
    const int64_t buffer = 44100 / 25;   // frames a player buffer
    int64_t played = 0;
    while (rig.wave->PlayNext()) {
        test::PumpEvents();
        played = std::min<int64_t>(played + buffer, frames);
        if (rig.Watch().Playing()) {
            EXPECT_GE(rig.Watch().HeardSeconds() * 44100, static_cast<double>(played) - 0.5);
        }
        EXPECT_LE(rig.Watch().FedFrames(), played + buffer) << "never ahead of the buffer playing";
    }
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Watch().Playing(); }));
    EXPECT_EQ(rig.Watch().FedFrames(), frames);
    std::vector<uint8_t> want;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) want.insert(want.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
    EXPECT_EQ(rig.wave->Played(), want);
    EXPECT_EQ(rig.wave->OutFormat().rate, 44100u);
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused);
}

// The status is shown whole, once the window has laid its notes out again:
// the label is as wide as its text.
void ExpectWhole(const QLabel& status)
{
    test::PumpEvents();
    EXPECT_GE(status.width(), status.fontMetrics().horizontalAdvance(status.text())) << "clipped: "
                                                                                      << status.text().toStdString();
}

TEST(WatchForm, AFifoIsRefusedWithTheReasonAndNothingWaits)
{
    Rig rig(1);
    const fs::path fifo = rig.dir / "stream.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(rig.form->WatchFile(QString::fromStdString(fifo.string())));
    auto* box = rig.form->findChild<QMessageBox*>("watchErrorBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString("Cannot play this file.\ncannot play %1: Illegal seek (only a file can be played, "
                                   "not a FIFO or other stream)")
                               .arg(QString::fromStdString(fifo.string())));
    delete box;
    EXPECT_FALSE(rig.Watch().Playing());
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused);
}

TEST(WatchForm, AFileCutShortWhilePlayingSaysSoWholeInTheToolBar)
{
    Rig rig(1);
    rig.form->resize(1600, 700);   // a window of a usual width
    test::PumpEvents();
    const int frames = 20000;
    const fs::path path = rig.Ramp(frames);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    ASSERT_TRUE(rig.wave->PlayNext());
    test::PumpEvents();
    fs::resize_file(path, 44 + 4 * 6000);   // 6000 of the 20000 frames are left
    while (rig.wave->PlayNext()) test::PumpEvents();
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Watch().Playing(); }, 20000));
    EXPECT_EQ(rig.Watch().Note(), "ramp.wav is truncated: its header promises 20000 frames, it holds 6000");
    EXPECT_EQ(rig.form->notes->Label(NoteSlot::File)->text(), rig.Watch().Note());
    ExpectWhole(*rig.form->notes->Label(NoteSlot::File));
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused) << "capture resumes";
}

// Without an output the clock paces the picture; a file cut short then ends
// the run with the reason, not with the note that it played silently.
TEST(WatchForm, AFileCutShortWhilePlayingSilentlySaysSo)
{
    Rig rig(0);
    const fs::path path = rig.Ramp(20000);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    fs::resize_file(path, 44 + 4 * 6000);   // before anything past it is fed
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Watch().Playing(); }, 20000));
    EXPECT_EQ(rig.Watch().Note(), "ramp.wav is truncated: its header promises 20000 frames, it holds 6000");
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused) << "capture resumes";
}

// Frame i of the ramp holds i: what is played and what the picture shows
// tell where they come from.
TEST(WatchForm, ASeekPlaysAndShowsTheFileFromThereOnPlayingOrPaused)
{
    Rig rig(1);
    const int frames = 20000;
    const fs::path path = rig.Ramp(frames);
    bool jumped = false;
    QObject::connect(&rig.Watch(), &FilePlayback::jumped, [&] { jumped = true; });
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    ASSERT_TRUE(rig.wave->PlayNext());
    test::PumpEvents();
    const auto firstPlayedAfter = [&](size_t mark) {
        const std::vector<uint8_t>& p = rig.wave->Played();
        return p.size() >= mark + 4 ? int(p[mark]) | int(p[mark + 1]) << 8 : -1;
    };
    const auto newestShown = [&] {
        uint8_t rows[2 * kWindowSlots];
        CopyWindow(rig.form->analysis->window, rows);
        return rows[kWindowSlots - 1];
    };
    const auto asShown = [&](int frame) { return RampShownAt(frame, rig.form->analysis->window.timeScale); };
    struct Case {
        bool paused;
        double seconds;
    };
    for (const Case c : {Case{false, 0.3}, Case{false, 0.1}, Case{true, 0.25}}) {
        SCOPED_TRACE(c.seconds);
        const int at = static_cast<int>(c.seconds * 44100);
        if (c.paused) rig.Watch().TogglePause();
        jumped = false;
        size_t mark = rig.wave->Played().size();
        ASSERT_TRUE(rig.Watch().SeekTo(c.seconds));
        EXPECT_TRUE(jumped) << "the picture starts afresh";
        EXPECT_EQ(rig.Watch().FedFrames(), at);
        EXPECT_EQ(newestShown(), asShown(at - 1)) << "the picture shows the sound just before the place";
        if (c.paused) {
            EXPECT_FALSE(rig.wave->PlayNext()) << "nothing plays while paused";
            rig.Watch().TogglePause();
            mark = rig.wave->Played().size();
        }
        ASSERT_TRUE(rig.wave->PlayNext());
        test::PumpEvents();
        EXPECT_EQ(firstPlayedAfter(mark), at) << "the sound goes on from the place";
        EXPECT_GE(rig.Watch().FedFrames(), at);
    }
    rig.Watch().Stop();
}

// Shift+Right and Shift+Left move 5 s on and back from the place heard,
// Shift+Home to the start; the slider's far end is the file's end.
TEST(WatchForm, TheKeysAndTheSliderReachEveryPlaceOfTheFile)
{
    Rig rig(1);
    const fs::path path = rig.Ramp(static_cast<int>(12.5 * 44100));
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    rig.form->activateWindow();
    ASSERT_TRUE(test::PumpUntil([&] { return rig.form->isActiveWindow(); }, 20000));
    QWindow* window = rig.form->windowHandle();
    ASSERT_TRUE(rig.Watch().SeekTo(6));
    struct Step {
        Qt::Key key;
        double by;   // from the place heard; Home: to the start
    };
    for (const Step step : {Step{Qt::Key_Right, 5}, Step{Qt::Key_Left, -5}, Step{Qt::Key_Left, -5},
                            Step{Qt::Key_Left, -5}, Step{Qt::Key_Right, 5}, Step{Qt::Key_Home, 0}}) {
        const double from = rig.Watch().HeardSeconds();
        const double to = step.key == Qt::Key_Home ? 0 : std::clamp(from + step.by, 0.0, rig.Watch().Seconds());
        SCOPED_TRACE(testing::Message() << "Shift+" << QKeySequence(step.key).toString().toStdString() << " from "
                                        << from << " to " << to);
        QTest::keyClick(window, step.key, Qt::ShiftModifier);
        test::PumpEvents();
        // The place heard runs on within the buffer playing (40 ms), before
        // the key and after it.
        EXPECT_NEAR(rig.Watch().HeardSeconds(), to, 0.1);
    }
    QSlider* slider = rig.form->fileControls->PositionSlider();
    ASSERT_TRUE(slider->isEnabled());
    slider->setValue(slider->maximum());
    EXPECT_NEAR(rig.Watch().HeardSeconds(), rig.Watch().Seconds(), 0.05) << "the slider's end is short of the file's";
    rig.Watch().Stop();
}

// A file dropped on the window plays; the file's controls work only while
// it plays: Ctrl+P and the pause button pause and resume it, and at its end
// the button and the slider are off again.
TEST(WatchForm, ADroppedFilePlaysAndItsControlsWorkWhileItPlays)
{
    Rig rig(1);
    const fs::path path = rig.Ramp(44100);
    FileControls& controls = *rig.form->fileControls;
    EXPECT_FALSE(controls.PauseButton()->isEnabled());
    EXPECT_FALSE(controls.PositionSlider()->isVisible());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "a file is not taken";
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.form.get(), &drop);
    ASSERT_TRUE(test::PumpUntil([&] { return rig.Watch().Playing(); }, 20000)) << "the dropped file does not play";
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(controls.PauseButton()->isEnabled());
    EXPECT_TRUE(controls.PositionSlider()->isEnabled());
    EXPECT_TRUE(controls.PositionSlider()->isVisible());

    rig.form->activateWindow();
    ASSERT_TRUE(test::PumpUntil([&] { return rig.form->isActiveWindow(); }, 20000));
    QWindow* window = rig.form->windowHandle();
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    test::PumpEvents();
    EXPECT_TRUE(rig.form->Audio1->Recorder->Paused) << "the file still holds the picture while paused";
    EXPECT_EQ(rig.wave->Written(), 0u) << "Ctrl+P did not pause: buffers are still written";
    const double paused = rig.Watch().HeardSeconds();
    controls.PauseButton()->click();
    test::PumpEvents();
    ASSERT_TRUE(rig.wave->PlayNext()) << "the button did not resume";
    EXPECT_GE(rig.Watch().HeardSeconds(), paused);

    while (rig.wave->PlayNext()) test::PumpEvents();
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Watch().Playing(); }, 20000));
    EXPECT_FALSE(controls.PauseButton()->isEnabled());
    EXPECT_FALSE(controls.PositionSlider()->isVisible());
    EXPECT_FALSE(rig.form->Audio1->Recorder->Paused) << "capture resumes";
}

// A drag of the slider moves the place once, where it is let go.
TEST(WatchForm, ADragOfTheSliderSeeksOnceWhenLetGo)
{
    Rig rig(1);
    const fs::path path = rig.Ramp(10 * 44100);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    int jumps = 0;
    QObject::connect(&rig.Watch(), &FilePlayback::jumped, [&] { ++jumps; });
    QSlider* slider = rig.form->fileControls->PositionSlider();
    slider->setSliderDown(true);   // the handle taken, as a press on it does
    for (const double seconds : {3.0, 5.0, 7.0}) {
        slider->setSliderPosition(static_cast<int>(seconds / 10 * slider->maximum()));
        test::PumpEvents();
    }
    EXPECT_EQ(jumps, 0) << "it seeks while dragged";
    slider->setSliderDown(false);
    test::PumpEvents();
    EXPECT_EQ(jumps, 1);
    const double dragged = rig.Watch().HeardSeconds();
    EXPECT_GT(dragged, 5) << "not where it was let go";
    // Where the same value set at once goes.
    const int value = slider->value();
    slider->setValue(0);
    slider->setValue(value);
    EXPECT_NEAR(rig.Watch().HeardSeconds(), dragged, 0.05);
    rig.Watch().Stop();
}

// The output going away mid-file: the file runs on from the place heard,
// never from its start, and plays on from there once an output opens again.
TEST(WatchForm, AnOutputLostMidFileGoesOnFromThePlaceHeard)
{
    Rig rig(1);
    const fs::path path = rig.Ramp(4 * 44100);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(path.string())));
    ASSERT_TRUE(rig.Watch().SeekTo(1.5));
    // The device takes none of the buffers handed back to it any more.
    for (int nth = 1; nth <= 10; ++nth) rig.wave->Fail("out write", MMSYSERR_NODRIVER, nth);
    while (rig.wave->PlayNext()) {
    }
    const double place = rig.Watch().HeardSeconds();
    ASSERT_GT(place, 1.5);
    const size_t mark = rig.wave->Played().size();
    ASSERT_TRUE(test::PumpUntil([&] { return rig.wave->Written() > 0; }, 20000)) << "it never played on";
    EXPECT_GE(rig.Watch().HeardSeconds(), place - 0.01) << "the place went back";
    EXPECT_GE(rig.Watch().FedSeconds(), place - 0.05);
    ASSERT_TRUE(rig.wave->PlayNext());
    ASSERT_GE(rig.wave->Played().size(), mark + 2);
    // Frame i of the ramp holds i as 16 bits: the nearest frame with that value.
    const int value = rig.wave->Played()[mark] | rig.wave->Played()[mark + 1] << 8;
    const int64_t near = static_cast<int64_t>(place * 44100);
    const int64_t frame = value + (near - value + 32768) / 65536 * 65536;
    EXPECT_NEAR(double(frame) / 44100, place, 0.05) << "it played on from elsewhere";
    rig.Watch().Stop();
}

// A click on the slider's groove moves there once, however long the button
// is held; a drag of its handle moves once, where it is let go.
TEST(WatchForm, EachClickOrDragOfTheSliderSeeksOnce)
{
    Rig rig(1);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(rig.Ramp(5 * 44100).string())));
    QSlider* slider = rig.form->fileControls->PositionSlider();
    ASSERT_TRUE(test::PumpUntil([&] { return slider->isVisible() && slider->width() > 40; }));
    int jumps = 0;
    QObject::connect(&rig.Watch(), &FilePlayback::jumped, [&] { ++jumps; });
    const int y = slider->height() / 2;
    const QPoint groove(slider->width() * 3 / 4, y);
    QTest::mousePress(slider, Qt::LeftButton, {}, groove);
    test::PumpEvents();
    EXPECT_EQ(jumps, 1) << "the press moves there";
    const double there = rig.Watch().FedSeconds();
    EXPECT_GT(there, 2.5);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, groove, 300);
    test::PumpEvents();
    EXPECT_EQ(jumps, 1) << "letting go moves no more";
    EXPECT_NEAR(rig.Watch().FedSeconds(), there, 0.05);

    jumps = 0;
    const QPoint handle(slider->width() * 3 / 4, y), on(slider->width() / 4, y);
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    test::PumpEvents();
    jumps = 0;   // the press on the handle is a click on its place
    QMouseEvent move(QEvent::MouseMove, QPointF(on), slider->mapToGlobal(QPointF(on)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    test::PumpEvents();
    EXPECT_EQ(jumps, 0) << "nothing moves while dragged";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, on);
    test::PumpEvents();
    EXPECT_EQ(jumps, 1);
    EXPECT_LT(rig.Watch().FedSeconds(), 2.0);
    rig.Watch().Stop();
}

TEST(WatchForm, ANameWithANewlineIsShownOnOneLine)
{
    Rig rig(0);
    const fs::path ramp = rig.Ramp(44100);
    const fs::path odd = rig.dir / "two\nlines.wav";
    fs::rename(ramp, odd);
    ASSERT_TRUE(rig.form->WatchFile(QString::fromStdString(odd.string())));
    const QString text = rig.form->notes->Label(NoteSlot::File)->text();
    EXPECT_FALSE(text.contains('\n')) << text.toStdString();
    EXPECT_TRUE(text.contains(QString("two%1lines.wav").arg(QChar(0xFFFD)))) << text.toStdString();
    rig.Watch().Stop();
}

} // namespace
} // namespace korvane
