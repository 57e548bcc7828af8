// The controls say what state they are in: the pause button what a press
// does, the Rec caption the same before and after a recording.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include "audio/audio.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/form1.h"
#include "shell/notes_line.h"
#include "shell/recording_toggle.h"
#include "shell/tool_bar.h"
#include "support/event_loop.h"
#include "support/wav_bytes.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

using test::FormRig;

// Writes a short WAV whose sample bytes are all 0x80, so playback has something to pause. The
// expected captions show what a press does next, not the current state.
TEST(WindowStates, ThePauseButtonShowsPlayWhilePaused)
{
    FormRig rig;
    TForm1& f = *rig.form;
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(test::WavBytes(2, 8, 44100, std::string(2 * 44100 * 3, '\x80'))));
    file.close();
    // WatchFile must succeed and start playback, because the first check expects the playing
    // caption.
    ASSERT_TRUE(f.WatchFile(path));
    QToolButton* pause = f.fileControls->PauseButton();
    EXPECT_EQ(pause->text(), QString::fromUtf8("\u275A\u275A")) << "playing: a press pauses";
    f.playback->TogglePause();
    EXPECT_EQ(pause->text(), QString::fromUtf8("\u25B6")) << "paused: a press plays on";
    EXPECT_EQ(pause->accessibleName(), "Play on");
    // A second toggle must bring back the playing caption, so the button follows each press and
    // not only the first one.
    f.playback->TogglePause();
    EXPECT_EQ(pause->text(), QString::fromUtf8("\u275A\u275A"));
    // Stops playback while the temporary file still exists, since dir is destroyed at the end of
    // the test.
    f.playback->Stop();
}

TEST(WindowStates, TheRecCaptionLooksTheSameAfterARecordingAndSavedReadsInTheUsualColour)
{
    FormRig rig;
    TForm1& f = *rig.form;
    QToolButton* rec = f.recordToggle->button;
    // Pending events are handled first so that the baseline image is the button as drawn at rest.
    test::PumpEvents();
    const QImage before = rec->grab().toImage();
    const QString caption = rec->text();
    QTemporaryDir dir;
    // StartTo returns an empty string when the recording begins. Any other text fails the test and
    // is shown.
    ASSERT_EQ(f.recordToggle->StartTo(dir.filePath("take.wav")), "");
    EXPECT_NE(rec->text(), caption) << "the recording's clock";
    EXPECT_EQ(rec->accessibleName(), "Stop recording");
    f.recordToggle->Stop();
    test::PumpEvents();
    EXPECT_EQ(rec->text(), caption);
    EXPECT_EQ(rec->accessibleName(), "Record");
    // The font and pixel checks catch a caption whose text is restored but which is still drawn
    // differently, such as in another font.
    EXPECT_EQ(rec->font(), f.Panel1->font());
    EXPECT_EQ(rec->grab().toImage(), before) << "drawn otherwise after the recording";
    const QLabel* note = f.notes->Label(NoteSlot::Recording);
    ASSERT_TRUE(note->text().startsWith("Saved ")) << note->text().toStdString();
    EXPECT_EQ(note->palette().color(QPalette::WindowText), f.palette().color(QPalette::WindowText))
        << "a success in the errors' red";
}

} // namespace
} // namespace korvane
