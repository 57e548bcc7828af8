// "Make a video of a file…" in the window: the menu item asks for the sound
// and the video, the job makes the video of the window's view while the
// window goes on drawing, and Cancel leaves nothing behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "shell/video_command.h"
#include "support/file_dialog_answer.h"
#include "support/video_probe.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A window rig with a scratch folder named after the process id, created for each test and removed
// with everything in it afterwards.
struct Rig : test::FormRig {
    fs::path dir = fs::temp_directory_path() / ("korvane-video-" + std::to_string(getpid()));

    Rig()
    {
        fs::create_directories(dir);
        form->rot8_check->setChecked(true);   // the picture turns: every tick draws a frame
        // 320 × 180 at 24 fps: the first test checks these sizes and 2 × 24 frames in the file
        // made.
        form->video->width = 320;
        form->video->height = 180;
        form->video->fps = 24;
        form->video->module = KORVANE_VIDEO_MODULE;
    }
    ~Rig() { fs::remove_all(dir); }

    // Stereo 16-bit at 44100 Hz: 440 Hz on the left, 1 kHz on the right.
    fs::path Tones(int seconds)
    {
        const fs::path path = dir / "tones.wav";
        // libsndfile info: 0 frames, 44100 Hz, 2 channels, 16-bit PCM WAV.
        SF_INFO info{0, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> s;
        // Samples are interleaved left then right, at amplitude 12000 of the 16-bit range.
        for (int i = 0; i < 44100 * seconds; ++i)
            for (double hz : {440.0, 1000.0})
                s.push_back(static_cast<short>(12000 * std::sin(2 * M_PI * hz * i / 44100)));
        // sf_write_short counts samples, not frames, so this is both channels' worth.
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
        return path;
    }
    QString Note() const { return form->notes->Text(NoteSlot::Video); }
    QAction* Item() const
    {
        // Matches the whole label, including the & of its key and the trailing ellipsis U+2026.
        // Returns nullptr if no action has it.
        for (QAction* a : form->PopupMenu1->actions())
            if (a->text() == QString::fromUtf8("Make a &video of a file\u2026")) return a;
        return nullptr;
    }
};

// The text of the message box that shows, if one does.
QString BoxText()
{
    // The first visible message box among the top-level widgets. An empty string means none is
    // showing, which the waits use as "nothing yet".
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box->text();
    return {};
}

TEST(VideoCommand, TheMenuItemMakesAVideoOfTheViewWhileTheWindowGoesOnDrawing)
{
    Rig rig;
    const fs::path sound = rig.Tones(2), video = rig.dir / "tones.mp4";
    QAction* item = rig.Item();
    ASSERT_NE(item, nullptr);
    // Its key in the open menu chooses it, and nothing else.
    const auto key = [](const QAction* a) {
        const qsizetype amp = a->text().indexOf('&');
        return amp < 0 ? QChar() : a->text().at(amp + 1).toLower();
    };
    ASSERT_FALSE(key(item).isNull());
    // The item's key must be unique among the popup's actions.
    for (QAction* a : rig.form->PopupMenu1->actions())
        if (a != item) {
            EXPECT_NE(key(a), key(item)) << a->text().toStdString();
        }

    // The second dialog is answered once the first is.
    std::optional<test::FileDialogAnswer> saveAs;
    // The open dialog's answer checks that it is an open dialog, then arms the save answer. That
    // answer requires a save dialog whose default suffix is mp4.
    test::FileDialogAnswer open(QString::fromStdString(sound.string()), [&](QFileDialog& d) {
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptOpen);
        saveAs.emplace(QString::fromStdString(video.string()), [](QFileDialog& d) {
            EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(d.defaultSuffix(), "mp4");
        });
    });
    item->trigger();
    // Both dialogs have been answered by the time trigger returns, so the job is already running
    // here.
    ASSERT_TRUE(rig.form->video->Running()) << "both dialogs answered, the job runs";
    EXPECT_FALSE(item->isEnabled()) << "one job at a time";
    const int framesBefore = rig.framesDrawn;
    // Pumps events until either the note or a message box appears. Frames drawn meanwhile are
    // counted from framesBefore.
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.Note().isEmpty() || !BoxText().isEmpty(); }, 180000));
    const int framesDuring = rig.framesDrawn - framesBefore;

    EXPECT_EQ(rig.Note().toStdString(), "Saved " + video.string());
    EXPECT_EQ(BoxText().toStdString(), "");
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(rig.form->video->Progress(), nullptr) << "the progress dialog is gone";
    EXPECT_GE(framesDuring, 3) << "the window drew while the video was made";

    // The file made is read back: h264 video and aac sound at 320 × 180, about 48 frames for 2
    // seconds at 24 fps, and about 2 seconds of sound.
    const test::VideoFacts facts = test::ProbeVideo(video.string());
    ASSERT_EQ(facts.error, "");
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.audioCodec, "aac");
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 180);
    EXPECT_NEAR(facts.frames, 2 * 24, 1);
    EXPECT_NEAR(facts.audioSeconds, 2.0, 0.1);
}

TEST(VideoCommand, CancelLeavesNoFileAndSaysSo)
{
    Rig rig;
    // A 60-second sound keeps the job running after the progress first moves, so the click lands
    // mid-job.
    const fs::path sound = rig.Tones(60), video = rig.dir / "long.mp4";
    VideoCommand& command = *rig.form->video;
    // Start is called directly with both paths, without the dialogs.
    ASSERT_TRUE(command.Start(QString::fromStdString(sound.string()), QString::fromStdString(video.string())));
    // Waits for the progress dialog to exist and show a value above 0.
    ASSERT_TRUE(test::PumpUntil([&] { return command.Progress() && command.Progress()->value() > 0; }, 180000))
        << "the progress shows";
    EXPECT_TRUE(command.Progress()->isVisible());
    // The first push button inside the progress dialog is taken as its Cancel button.
    auto* cancel = command.Progress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(test::PumpUntil([&] { return !command.Running(); }, 180000));

    EXPECT_EQ(rig.Note().toStdString(), "Video cancelled: nothing was saved at " + video.string());
    EXPECT_EQ(BoxText().toStdString(), "") << "a cancel is no error";
    EXPECT_TRUE(rig.Item()->isEnabled());
    std::vector<fs::path> left;
    // Only file names are collected, so the check is that the sound is the one file left in the
    // folder.
    for (const auto& entry : fs::directory_iterator(rig.dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"tones.wav"}) << "no video, no temporary file";
}

// A module that is missing is told, and nothing is made.
TEST(VideoCommand, AMissingModuleIsToldAndNothingIsMade)
{
    Rig rig;
    const fs::path sound = rig.Tones(1), video = rig.dir / "tones.mp4";
    VideoCommand& command = *rig.form->video;
    // The module path points at a file in the scratch folder that is never created.
    command.module = QString::fromStdString((rig.dir / "none.so").string());
    EXPECT_FALSE(command.Start(QString::fromStdString(sound.string()), QString::fromStdString(video.string())));
    EXPECT_FALSE(command.Running());
    EXPECT_EQ(BoxText().toStdString(), "No video was made.\nthe video module " + (rig.dir / "none.so").string() +
                                           " is not installed");
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(rig.Item()->isEnabled());
    // Closes the error box so that it does not stay among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
}

} // namespace
} // namespace korvane
