// What the window tells of the sound device: overruns for a while, a lost
// device until recording is back.
#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

#include "audio/audio.h"
#include "shell/form1.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane {
namespace {

struct NoteRig {
    test::ScriptedWaveService* wave = nullptr;
    std::unique_ptr<TForm1> form;

    NoteRig()
    {
        TForm1::Options options;
        options.makeService = [this] {
            auto s = std::make_unique<test::ScriptedWaveService>();
            s->errorText[77] = "the server went away";
            wave = s.get();
            return s;
        };
        form = std::make_unique<TForm1>(options);
        form->show();
        test::PumpEvents();
    }
    QString Note() const { return form->audioNote->text(); }
};

TEST(FormAudioNote, OverrunsShowForAFewSecondsThenGo)
{
    NoteRig rig;
    ASSERT_TRUE(rig.form->Audio1->Recorder->DeviceOpen);
    EXPECT_EQ(rig.Note(), "");
    rig.wave->ReportOverrun();
    rig.wave->ReportOverrun();
    rig.form->StatsTick();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost");
    for (int second = 0; second < 4; ++second) rig.form->StatsTick();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost") << "still within five seconds";
    rig.form->StatsTick();
    EXPECT_EQ(rig.Note(), "") << "gone once quiet for five seconds";
    EXPECT_TRUE(rig.form->Audio1->Recorder->DeviceOpen);
}

TEST(FormAudioNote, ALostDeviceIsShownUntilRecordingIsBack)
{
    NoteRig rig;
    rig.wave->Lose(77);
    test::PumpEvents();
    EXPECT_FALSE(rig.form->Audio1->Recorder->DeviceOpen);
    EXPECT_EQ(rig.Note(), "Recording stopped: The input device was lost: the server went away (trying again)");
    // The scripted device opens again: the next try, a second later, resumes.
    ASSERT_TRUE(test::PumpUntil([&] { return rig.form->Audio1->Recorder->DeviceOpen; }, 20000)) << "no retry";
    EXPECT_EQ(rig.Note(), "");
    EXPECT_EQ(rig.wave->Queued(), 4u) << "recording again";
}

} // namespace
} // namespace korvane
