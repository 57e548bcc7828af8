/*
 * Checks TAudio and its recorder and player settings through AudioRig. The tests cover the
 * defaults after construction, when each side's ring is built for given counts of input and output
 * devices, which device numbers are stored, how recorder settings reach the player, and the
 * refusals of a buffer at or above 64 KiB and of changes while a device is open. Each test builds
 * its own rig and reads the results back through the public fields and accessors.
 */
#include <gtest/gtest.h>

#include "support/audio_rig.h"

namespace korvane {
namespace {

using test::AudioRig;

TEST(TAudio, StartsAsBuilt)
{
    AudioRig rig;
    TAudio& a = *rig.audio;
    EXPECT_EQ(a.Version(), "4.0 (32bit)");
    EXPECT_EQ(a.AudioDeviceID(), -1);
    EXPECT_EQ(a.MixerDeviceID(), 0);
    EXPECT_FALSE(a.SeparateCtrls);
    EXPECT_EQ(a.FormatRecordSize, 18u);
    EXPECT_EQ(a.LastError, "");
    // Both sides start with the same defaults; the loop views the recorder and the player through
    // their common TAudioSettings type.
    for (TAudioSettings* side : {static_cast<TAudioSettings*>(a.Recorder), static_cast<TAudioSettings*>(a.Player)}) {
        EXPECT_EQ(side->Channels(), Mono);
        EXPECT_EQ(side->BitsPerSample(), _8);
        EXPECT_EQ(side->SampleRate(), 11025);
        EXPECT_EQ(side->NoSamples(), 8192);
        EXPECT_FALSE(side->Active);
        EXPECT_FALSE(side->DeviceOpen);
    }
    EXPECT_NE(a.Recorder->WaveFormat, nullptr) << "one input device: the recorder's ring is built";
    // 8192 samples of mono 8-bit make 8192 x 1 x 1 = 8192 bytes a buffer.
    EXPECT_EQ(a.Recorder->BufferBytes, 8192);
    EXPECT_EQ(a.Recorder->TrigLevel(), 0);
    EXPECT_FALSE(a.Recorder->Triggered);
    EXPECT_FALSE(a.Recorder->SplitChannels());
    EXPECT_FALSE(a.Recorder->Paused);
    EXPECT_FALSE(a.Recorder->Capturing);
}

TEST(TAudio, ThePlayersRingNeedsAnInputAndAnOutputDevice)
{
    struct Case { uint32_t in, out; bool playerRing; };
    // Only one input and one output together give the player a ring; lacking either leaves its
    // WaveFormat null.
    for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}}) {
        AudioRig rig(c.in, c.out);
        EXPECT_EQ(rig.audio->Player->WaveFormat != nullptr, c.playerRing) << c.in << " in, " << c.out << " out";
        EXPECT_FALSE(rig.audio->MixerAvailable) << "no mixer";
    }
}

TEST(TAudio, WithoutInputDevicesNothingIsBuiltAndRecordingFails)
{
    AudioRig rig(0);
    EXPECT_EQ(rig.rec->WaveFormat, nullptr);
    EXPECT_EQ(rig.audio->Player->WaveFormat, nullptr);
    EXPECT_FALSE(rig.rec->StartRecording());
    // rfind at position 0 checks that LastError starts with this prefix; what follows it is not
    // checked.
    EXPECT_EQ(rig.audio->LastError.rfind("Could not open the input device for recording: ", 0), 0u);
}

TEST(TAudio, VersionCannotBeChanged)
{
    AudioRig rig;
    rig.audio->SetVersion("5.0");
    EXPECT_EQ(rig.audio->Version(), "4.0 (32bit)");
}

TEST(TAudio, DeviceNumbers)
{
    AudioRig rig;
    // The first buffer's address shows whether setting the same number rebuilt the ring.
    char* const before = rig.rec->Buffers[0];
    rig.audio->SetAudioDeviceID(-1);
    EXPECT_EQ(rig.rec->Buffers[0], before) << "the same number rebuilds nothing";
    struct Case { int32_t given, stored; };
    // Of the numbers given, 9, 0 and 3 are stored while 12 and 10 become -1; each case starts from
    // what the one before stored.
    for (const Case c : {Case{12, -1}, Case{9, 9}, Case{10, -1}, Case{0, 0}, Case{3, 3}}) {
        rig.audio->SetAudioDeviceID(c.given);
        EXPECT_EQ(rig.audio->AudioDeviceID(), c.stored) << c.given;
    }
    EXPECT_NE(rig.audio->Player->WaveFormat, nullptr) << "a new number rebuilds both rings";
}

TEST(TAudioSettings, FormatOfTheProgram)
{
    AudioRig rig;
    rig.ConfigureAsTheProgram();
    const WAVEFORMATEX& f = *rig.rec->WaveFormat;
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    // Stereo 8-bit at 44100 Hz: a block align of 2 x 8 / 8 = 2 bytes, so 88200 bytes a second.
    EXPECT_EQ(f.nAvgBytesPerSec, 2u * 44100);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 8);
    EXPECT_EQ(f.cbSize, 0);
    // 384 samples a block times 2 bytes a frame give 768 bytes.
    EXPECT_EQ(rig.rec->BufferBytes, 768);
    // Every ring slot has a buffer and a split buffer, and its header's lpData points at its own
    // buffer.
    for (int i = 0; i < kRingSize; ++i) {
        ASSERT_NE(rig.rec->Buffers[i], nullptr);
        ASSERT_NE(rig.rec->SplitBuffers[i], nullptr);
        EXPECT_EQ(rig.rec->Headers[i]->lpData, rig.rec->Buffers[i]);
    }
    EXPECT_TRUE(rig.rec->SplitChannels());
}

TEST(TAudioSettings, SeparateControls)
{
    // The same changes are made with SeparateCtrls off and on: off, the player follows the
    // recorder's channels, bits and rate; on, it keeps its defaults.
    for (bool separate : {false, true}) {
        AudioRig rig;
        rig.audio->SeparateCtrls = separate;
        rig.rec->SetChannels(Stereo);
        rig.rec->SetBitsPerSample(_16);
        rig.rec->SetSampleRate(22050);
        EXPECT_EQ(rig.rec->Channels(), Stereo);
        EXPECT_EQ(rig.rec->WaveFormat->nBlockAlign, 4);
        const TPlayer& p = *rig.audio->Player;
        EXPECT_EQ(p.Channels(), separate ? Mono : Stereo) << "separate " << separate;
        EXPECT_EQ(p.BitsPerSample(), separate ? _8 : _16);
        EXPECT_EQ(p.SampleRate(), separate ? 11025 : 22050);
        ASSERT_NE(p.WaveFormat, nullptr);
        EXPECT_EQ(p.WaveFormat->nChannels, separate ? 1 : 2) << "the player's ring is rebuilt only with it";
        // NoSamples always goes to both sides.
        rig.rec->SetNoSamples(1000);
        EXPECT_EQ(p.NoSamples(), 1000);
        // 1000 samples x 4 bytes (stereo 16-bit) = 4000 bytes.
        EXPECT_EQ(rig.rec->BufferBytes, 4000);
    }
}

TEST(TAudioSettings, MonoClearsSplitChannels)
{
    AudioRig rig;
    // Asked while mono, splitting is refused; it only takes hold after stereo is set, and going
    // back to mono clears it.
    rig.rec->SetSplitChannels(true);
    EXPECT_FALSE(rig.rec->SplitChannels()) << "a mono recorder never splits";
    rig.rec->SetChannels(Stereo);
    rig.rec->SetSplitChannels(true);
    EXPECT_TRUE(rig.rec->SplitChannels());
    rig.rec->SetChannels(Mono);
    EXPECT_FALSE(rig.rec->SplitChannels());
    rig.rec->SetChannels(Stereo);
    EXPECT_FALSE(rig.rec->SplitChannels()) << "switching back leaves it off";
}

TEST(TAudioSettings, RingsOf64KiBOrMoreAreRefused)
{
    AudioRig rig;
    rig.rec->SetChannels(Stereo);
    rig.rec->SetBitsPerSample(_16);
    // 16383 x 4 = 65532 is the largest stereo 16-bit count below 65536; 16384 x 4 would be exactly
    // 65536.
    rig.rec->SetNoSamples(16383);
    EXPECT_EQ(rig.rec->BufferBytes, 65532);
    // Cleared so the message checked below can only come from the refused call.
    rig.audio->LastError.clear();
    rig.rec->SetNoSamples(16384);
    EXPECT_EQ(rig.rec->NoSamples(), 16383) << "refused";
    EXPECT_EQ(rig.audio->Player->NoSamples(), 16383) << "on both sides";
    EXPECT_EQ(rig.rec->BufferBytes, 65532);
    EXPECT_EQ(rig.audio->LastError, "Wave buffer too large: NoSamples times the frame size must stay below 65536");

    rig.rec->SetNoSamples(20000);   // mono 8-bit sides fit; not here
    EXPECT_EQ(rig.rec->NoSamples(), 16383);
}

TEST(TAudioSettings, NoRingIsRebuiltUnderAnOpenDevice)
{
    AudioRig rig;
    rig.ConfigureAsTheProgram();
    // With the device open, the three changes below are refused and the values stay as
    // ConfigureAsTheProgram set them: stereo, 384 samples, device -1.
    ASSERT_TRUE(rig.rec->StartRecording());
    char* const buffer = rig.rec->Buffers[0];
    rig.rec->SetChannels(Mono);
    rig.rec->SetNoSamples(100);
    rig.audio->SetAudioDeviceID(3);
    EXPECT_EQ(rig.rec->Channels(), Stereo);
    EXPECT_EQ(rig.rec->NoSamples(), 384);
    EXPECT_EQ(rig.audio->AudioDeviceID(), -1);
    EXPECT_EQ(rig.rec->Buffers[0], buffer);
    EXPECT_EQ(rig.audio->LastError, "Cannot change the device while it is open");
    rig.rec->StopRecording();
    // The same change that was refused while recording ran is accepted once the device is closed.
    rig.rec->SetChannels(Mono);
    EXPECT_EQ(rig.rec->Channels(), Mono) << "allowed once stopped";
}

} // namespace
} // namespace korvane
