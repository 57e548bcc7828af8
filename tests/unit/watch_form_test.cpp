// Watching a file in the window on the scripted wave service: a file that
// cannot be read changes nothing; without an output device the file runs
// into the picture at its own pace; with one, each played buffer moves the
// picture on and the player plays the file's bytes; a seek moves both.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMessageBox>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "audio/audio.h"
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
    // The picture holds the file's last block: a 16-bit sample s is s / 256 in 8 bits.
    uint8_t rows[2 * kWindowSlots];
    CopyWindow(rig.form->analysis->window, rows);
    const uint8_t last = static_cast<uint8_t>(std::lround(static_cast<short>(frames - 1) / 256.0) + 128);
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
    const auto asShown = [](int frame) { return static_cast<uint8_t>(std::lround(static_cast<short>(frame) / 256.0) + 128); };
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
