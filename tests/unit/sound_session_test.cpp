// The window's sound with no window: the device list as data, choosing and
// waiting for a device, and what its note tells each second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/sample_window.h"
#include "audio/audio.h"
#include "shell/sound_session.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane {
namespace {

// Runs a SoundSession with no window over a scripted service. samples is declared before session
// because session is built from it, and members are constructed in declaration order.
struct SessionRig {
    // Taken before the service is moved into Start, so tests can still script and inspect it.
    test::ScriptedWaveService* wave = nullptr;
    SampleWindow samples;
    SoundSession session{nullptr, samples};
    int listed = 0;   // how often the list was told to change

    // devices sets how many capture devices the service reports. With choose false, the test sets
    // up failures before the first open.
    explicit SessionRig(uint32_t devices = 1, bool choose = true)
    {
        auto s = std::make_unique<test::ScriptedWaveService>();
        s->numDevs = devices;
        // Error code 77 is used by Fail and Lose below, and this text appears in the lost-device
        // note.
        s->errorText[77] = "the server went away";
        wave = s.get();
        // Connected before Start, so list changes made while starting are counted too.
        QObject::connect(&session, &SoundSession::entriesChanged, [this] { ++listed; });
        session.Start(std::move(s), kWindowSlots);
        if (choose) session.Choose(0);
        test::PumpEvents();
    }
    TRecorder& Recorder() const { return *session.Audio()->Recorder; }
    QString Note() const { return session.Note(); }
    // A second, with a block from the device in it or not.
    void Second(bool withBlock = true)
    {
        if (withBlock) {
            // 768 bytes of 128, the level the tests below treat as silence.
            wave->script.push_back({std::vector<uint8_t>(768, 128)});
            ASSERT_TRUE(test::PumpUntil([&] { return wave->ReturnNext(); }, 20000)) << wave->Queued();
        }
        test::PumpEvents();
        // One Tick stands for one second; the notes below count seconds by it.
        session.Tick();
    }
};

TEST(SoundSession, TheListIsTheNineNumberedEntriesEachKnownByNumberNameAndCaption)
{
    SessionRig rig(3);
    const QList<DeviceEntry>& entries = rig.session.Entries();
    // There are nine entries even though only three devices exist.
    ASSERT_EQ(entries.size(), 9);
    for (int n = 0; n < 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(entries[n].number, n);
        EXPECT_EQ(entries[n].Caption(), QString("soundDev #%1").arg(n));
    }
    // What each opens, told from its own name, never read back from the text.
    EXPECT_FALSE(entries[1].name.isEmpty());
    EXPECT_TRUE(entries[1].Tip().startsWith(entries[1].name));
    EXPECT_EQ(entries[7].Tip(), "No capture device number 7");
    EXPECT_EQ(rig.session.Find("2"), 2);
    EXPECT_EQ(rig.session.Find(entries[1].name), 1);
    EXPECT_EQ(rig.session.Find("soundDev #2"), 2);
    // Entry 4 is listed, but with no device behind it, so its number finds nothing.
    EXPECT_EQ(rig.session.Find("4"), -1) << "a number with no device behind it names nothing";
    EXPECT_EQ(rig.session.Find("soundDev #4"), -1);
    EXPECT_EQ(rig.session.Find(entries[1].Tip()), 1);
    EXPECT_EQ(rig.session.Find("nothing of that name"), -1);
    EXPECT_EQ(rig.session.Find("12"), -1) << "past the nine, only what is listed";
    EXPECT_EQ(rig.session.CurrentEntry(), 0);
}

TEST(SoundSession, ADeviceChosenByANameNotListedWaitsAndAnotherChoiceEndsTheWait)
{
    SessionRig rig(2);
    // The name is not listed, so the session waits and opens nothing.
    rig.session.Await("a-device-not-here");
    EXPECT_FALSE(rig.Recorder().DeviceOpen) << "nothing records meanwhile";
    EXPECT_EQ(rig.Note(), "Waiting for a-device-not-here, which is not listed now");
    EXPECT_EQ(rig.session.Chosen(), "a-device-not-here") << "the settings keep the user's choice";
    const DeviceEntry& waiting = rig.session.Entries().back();
    EXPECT_EQ(waiting.state, DeviceEntry::State::Awaited);
    EXPECT_EQ(waiting.number, DeviceEntry::kAwaited);
    // The awaited entry is appended last and becomes current.
    EXPECT_EQ(rig.session.CurrentEntry(), rig.session.Entries().size() - 1);
    rig.session.Retry();   // still not there
    EXPECT_EQ(rig.session.Entries().back().state, DeviceEntry::State::Awaited);

    // Kept so the test can show that choosing a listed device re-announces the list.
    const int listed = rig.listed;
    rig.session.Choose(1);
    EXPECT_TRUE(rig.Recorder().DeviceOpen);
    EXPECT_EQ(rig.session.Audio()->AudioDeviceID(), 1);
    EXPECT_EQ(rig.Note(), "");
    EXPECT_EQ(rig.session.Entries().size(), 9) << "the waiting entry is gone";
    EXPECT_EQ(rig.session.CurrentEntry(), 1);
    EXPECT_EQ(rig.session.Chosen(), rig.session.Entries()[1].name);
    EXPECT_GT(rig.listed, listed);
}

TEST(SoundSession, ADeviceThatCannotOpenIsTriedAgainUntilItRecords)
{
    SessionRig rig(1, false);
    // Makes opening fail with code 77 before the first Choose.
    rig.wave->Fail("open", 77);
    rig.session.Choose(0);
    EXPECT_FALSE(rig.Recorder().DeviceOpen);
    EXPECT_TRUE(rig.session.Lost());
    EXPECT_TRUE(rig.Note().startsWith("Cannot record: ")) << rig.Note().toStdString();
    EXPECT_TRUE(rig.Note().endsWith(" (trying again)")) << rig.Note().toStdString();
    // This retry succeeds, so the scripted failure does not carry over to the second open.
    rig.session.Retry();
    EXPECT_TRUE(rig.Recorder().DeviceOpen);
    EXPECT_FALSE(rig.session.Lost());
    EXPECT_EQ(rig.Note(), "");
}

TEST(SoundSession, RecordedSoundAboveTheTimeScalesBandNeverReachesTheWindow)
{
    // 10 kHz at scale 3 (bins up to 7.35 kHz), in blocks as the device gives them.
    SessionRig rig;
    rig.samples.timeScale = 3;
    int worst = 0;
    for (int block = 0; block < 12; ++block) {
        // Two bytes per slot, with both channels given the same sample.
        std::vector<uint8_t> bytes(2 * kWindowSlots);
        for (int k = 0; k < kWindowSlots; ++k) {
            // The sample index runs on across blocks, so the tone has no jumps. An amplitude of
            // 120 around 128 stays within 8 to 248.
            const double v = 128 + 120 * std::sin(2 * M_PI * 10000 * (block * kWindowSlots + k) / 44100.0);
            bytes[2 * static_cast<size_t>(k)] = bytes[2 * static_cast<size_t>(k) + 1] = static_cast<uint8_t>(std::lround(v));
        }
        rig.wave->script.push_back({bytes});
        ASSERT_TRUE(test::PumpUntil([&] { return rig.wave->ReturnNext(); }, 20000));
        if (block < 4) continue;   // the window still holds its start
        uint8_t rows[2 * kWindowSlots];
        // worst tracks the largest distance from 128 in any byte of the window.
        CopyWindow(rig.samples, rows);
        for (uint8_t v : rows) worst = std::max(worst, std::abs(int(v) - 128));
    }
    EXPECT_LE(worst, 1) << "in 8-bit steps from silence; the tone's own amplitude is 120";
}

TEST(SoundSession, OverrunsShowForAFewSecondsThenGo)
{
    SessionRig rig;
    ASSERT_TRUE(rig.Recorder().DeviceOpen);
    EXPECT_EQ(rig.Note(), "");
    rig.wave->ReportOverrun();
    rig.wave->ReportOverrun();
    rig.Second();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost");
    // Four more seconds with blocks keep the note; the fifth below clears it.
    for (int second = 0; second < 4; ++second) rig.Second();
    EXPECT_EQ(rig.Note(), "2 overruns: sound was lost") << "still within five seconds";
    rig.Second();
    EXPECT_EQ(rig.Note(), "") << "gone once quiet for five seconds";
    EXPECT_TRUE(rig.Recorder().DeviceOpen);
}

TEST(SoundSession, ADeviceThatGivesNothingIsNotedWhileRecordingGoesOn)
{
    SessionRig rig;
    rig.Second();
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "") << "one quiet second is no news";
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "No sound has come from the device for 2 s");
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "No sound has come from the device for 3 s");
    EXPECT_TRUE(rig.Recorder().DeviceOpen) << "recording goes on";
    rig.Second();
    EXPECT_EQ(rig.Note(), "") << "sound again";
    // Overruns say more than silence.
    rig.wave->ReportOverrun();
    rig.Second();
    rig.Second(false);
    rig.Second(false);
    EXPECT_EQ(rig.Note(), "1 overrun: sound was lost");
}

TEST(SoundSession, ALostDeviceIsShownUntilRecordingIsBack)
{
    SessionRig rig;
    // The lost-device note below carries the text given for code 77.
    rig.wave->Lose(77);
    test::PumpEvents();
    EXPECT_FALSE(rig.Recorder().DeviceOpen);
    EXPECT_EQ(rig.Note(), "Recording stopped: The input device was lost: the server went away (trying again)");
    // The scripted device opens again: the next try, a second later, resumes.
    ASSERT_TRUE(test::PumpUntil([&] { return rig.Recorder().DeviceOpen; }, 20000)) << "no retry";
    EXPECT_EQ(rig.Note(), "");
    EXPECT_EQ(rig.wave->Queued(), 4u) << "recording again";
}

// A lost device listed again (its server back, the card plugged in) is
// recorded at once, not at the next of the timer's tries.
TEST(SoundSession, ALostDeviceListedAgainIsRecordedAtOnce)
{
    SessionRig rig;
    rig.wave->Lose(77);
    // Waits until the session has noticed the loss before announcing the changed list.
    ASSERT_TRUE(test::PumpUntil([&] { return rig.session.Lost(); }, 20000));
    ASSERT_FALSE(rig.Recorder().DeviceOpen);
    TAudio* audio = rig.session.Audio();
    // Calls the handler directly, with the audio object as the sender.
    audio->OnDevicesChanged(audio);   // as the notice of a changed list does
    EXPECT_TRUE(rig.Recorder().DeviceOpen) << "waits for the timer";
    EXPECT_FALSE(rig.session.Lost());
    EXPECT_EQ(rig.Note(), "");
}

TEST(SoundSession, BlocksGoIntoTheSampleWindowUntilTheSessionCloses)
{
    SessionRig rig;
    rig.wave->script.push_back({std::vector<uint8_t>(768, 200)});
    ASSERT_TRUE(rig.wave->ReturnNext());
    // The block's bytes land at the very end of the window, its newest slot.
    EXPECT_EQ(rig.samples.sampleWindow[2 * kWindowSlots - 1], 200);
    EXPECT_NE(rig.samples.newestAt, 0);
    rig.session.Close();
    // After Close, the session no longer exposes any audio object.
    EXPECT_EQ(rig.session.Audio(), nullptr);
}

} // namespace
} // namespace korvane
