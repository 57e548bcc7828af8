// What the window tells of the sound device: overruns for a while, a lost
// device until recording is back, a device that gives nothing while it does.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include <memory>
#include <vector>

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
        // The seconds are the test's.
        form->findChild<QTimer*>("statsTimer")->stop();
        test::PumpEvents();
    }
    QString Note() const { return form->audioNote->text(); }
    // A second of the statistics, with a block from the device in it or not.
    void Second(bool withBlock = true)
    {
        if (withBlock) {
            wave->script.push_back({std::vector<uint8_t>(768, 128)});
            ASSERT_TRUE(test::PumpUntil([&] { return wave->ReturnNext(); }, 20000)) << wave->Queued();
        }
        test::PumpEvents();
        form->StatsTick();
    }
};

TEST(FormAudioNote, OverrunsShowForAFewSecondsThenGo)
{
    NoteRig rig;
    ASSERT_TRUE(rig.form->Audio1->Recorder->DeviceOpen);
    EXPECT_EQ(rig.Note(), "");
    rig.wave->ReportOverrun();
    rig.wave->ReportOverrun();
    rig.Second();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost");
    for (int second = 0; second < 4; ++second) rig.Second();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost") << "still within five seconds";
    rig.Second();
    EXPECT_EQ(rig.Note(), "") << "gone once quiet for five seconds";
    EXPECT_TRUE(rig.form->Audio1->Recorder->DeviceOpen);
}

TEST(FormAudioNote, ADeviceThatGivesNothingIsNotedWhileRecordingGoesOn)
{
    NoteRig rig;
    rig.Second();
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "") << "one quiet second is no news";
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "No sound has come from the device for 2 s");
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "No sound has come from the device for 3 s");
    EXPECT_TRUE(rig.form->Audio1->Recorder->DeviceOpen) << "recording goes on";
    rig.Second();
    EXPECT_EQ(rig.Note(), "") << "sound again";
    // Overruns say more than silence.
    rig.wave->ReportOverrun();
    rig.Second();
    rig.Second(false);
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "1 overrun: sound was lost");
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
