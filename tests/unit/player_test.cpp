// The player on the scripted wave service: the buffer cycle, loops, stop,
// close, format hand-over and every LastError text.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "audio/audio.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/wav_bytes.h"

namespace korvane {
namespace {

using test::AudioRig;
using Bytes = std::vector<uint8_t>;

// Wraps the bytes in an owning string stream, the form StartPlaying takes.
std::unique_ptr<std::istream> Stream(const std::string& bytes)
{
    return std::make_unique<std::istringstream>(bytes);
}


// Adds to AudioRig the player under test and counts of the OnBufferPlayed and OnPlayed calls.
struct PlayerRig : AudioRig {
    TPlayer* player = nullptr;
    int buffersPlayed = 0, played = 0;

    // Mono, 8 bits: `blockBytes` bytes a buffer.
    explicit PlayerRig(uint16_t blockBytes = 4)
    {
        player = audio->Player;
        // The recorder's block size sets the bytes per buffer, 4 by default, so the cases below
        // count one buffer for every 4 bytes.
        rec->SetNoSamples(blockBytes);
        audio->OnBufferPlayed = [this](TAudio*) { ++buffersPlayed; };
        audio->OnPlayed = [this](TPlayer* p) {
            // OnPlayed must name this rig's player.
            EXPECT_EQ(p, player);
            ++played;
        };
    }

    // Plays what is written until the device closes (or nothing moves).
    void PlayToTheEnd()
    {
        // Each step plays one written buffer and pumps events so its return is handled; the cap of
        // 1000 ends the loop when nothing moves.
        for (int guard = 0; guard < 1000 && player->DeviceOpen; ++guard) {
            wave->PlayNext();
            test::PumpEvents();
        }
    }

    std::string Played() const
    {
        const auto& p = wave->Played();
        return std::string(p.begin(), p.end());
    }
};

TEST(Player, PlaysTheStreamWithItsLoopsThenClosesTheDevice)
{
    struct Case {
        std::string data;
        uint16_t loops;
        std::string played;
        int buffers;
    };
    // With 4-byte blocks, "ABCDEF" looped once plays ABCD, EF, ABCD, EF, four buffers; 20 bytes
    // make five.
    const Case cases[] = {
        {"ABCD", 0, "ABCD", 1},
        {"ABCD", 2, "ABCDABCDABCD", 3},   // one block, three times, each from the start
        {"ABCDEF", 1, "ABCDEFABCDEF", 4}, // a short last block, then again from the start
        {"ABCDEFGHIJKLMNOPQRST", 0, "ABCDEFGHIJKLMNOPQRST", 5},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        ASSERT_TRUE(rig.player->StartPlaying(Stream(c.data), c.loops)) << rig.audio->LastError;
        EXPECT_TRUE(rig.player->DeviceOpen);
        EXPECT_LE(rig.wave->Written(), 3u) << "fewer than four headers to begin";
        rig.PlayToTheEnd();
        EXPECT_EQ(rig.Played(), c.played) << c.data << " loops " << c.loops;
        EXPECT_EQ(rig.buffersPlayed, c.buffers);
        EXPECT_EQ(rig.played, 1) << "OnPlayed once, when the device closed";
        EXPECT_FALSE(rig.player->DeviceOpen);
        EXPECT_FALSE(rig.player->Active);
        EXPECT_FALSE(rig.wave->OutputOpen());
        EXPECT_EQ(rig.player->SourceStream, nullptr);
        EXPECT_EQ(rig.wave->Count("out close"), 1);
    }
}

TEST(Player, AnEmptyStreamOpensAndClosesTheDevice)
{
    PlayerRig rig;
    // Even an empty stream with three loops returns true and opens the device, which then closes
    // with nothing played.
    EXPECT_TRUE(rig.player->StartPlaying(Stream(""), 3));
    test::PumpUntil([&] { return rig.played == 1; });
    EXPECT_FALSE(rig.player->DeviceOpen);
    EXPECT_EQ(rig.Played(), "");
}

TEST(Player, StopWhilePlayingClosesOnceHoweverManyHeadersComeBack)
{
    PlayerRig rig;
    // 400 bytes make 100 blocks, but only three are written when playing starts.
    ASSERT_TRUE(rig.player->StartPlaying(Stream(std::string(400, 'x'))));
    ASSERT_EQ(rig.wave->Written(), 3u);
    // A stale LastError shows that StopPlaying clears it.
    rig.audio->LastError = "left over";
    rig.player->StopPlaying();
    EXPECT_EQ(rig.player->SourceStream, nullptr);
    EXPECT_EQ(rig.audio->LastError, "") << "a dropped stream clears LastError";
    EXPECT_EQ(rig.wave->Written(), 0u) << "the reset returned every header";
    // The close arrives through the event loop; three headers come back, yet the reset and the
    // close each happen once.
    test::PumpUntil([&] { return !rig.player->DeviceOpen; });
    test::PumpEvents();
    EXPECT_EQ(rig.wave->Count("out reset"), 1);
    EXPECT_EQ(rig.wave->Count("out close"), 1);
    EXPECT_EQ(rig.played, 1);
    EXPECT_EQ(rig.Played(), "") << "nothing reached the speakers";
}

TEST(Player, StopWhileDrainingStillCloses)
{
    PlayerRig rig;
    ASSERT_TRUE(rig.player->StartPlaying(Stream("ABCDEFGH")));
    // Both blocks are written: the stream runs out at the next refill.
    rig.wave->PlayNext();
    test::PumpEvents();
    ASSERT_EQ(rig.player->SourceStream, nullptr);
    ASSERT_TRUE(rig.player->DeviceOpen);
    // StopPlaying while the last written blocks drain must still lead to one close and one
    // OnPlayed.
    rig.player->StopPlaying();
    test::PumpUntil([&] { return !rig.player->DeviceOpen; });
    EXPECT_EQ(rig.played, 1);
    EXPECT_EQ(rig.wave->Count("out close"), 1);
}

TEST(Player, StopOnAPlayerThatNeverOpened)
{
    PlayerRig rig;
    // The log is kept to show that StopPlaying on a player that never opened makes no service
    // call.
    const auto before = rig.wave->Log();
    rig.player->StopPlaying();
    EXPECT_EQ(rig.audio->LastError, "Player already closed");
    EXPECT_EQ(rig.wave->Log(), before) << "no call reaches the service";
    rig.player->CloseOutput();
    EXPECT_EQ(rig.audio->LastError, "Player already closed");
    EXPECT_EQ(rig.played, 0);
}

TEST(Player, AWavFilePlaysInItsFormatWhichIsPutBackAfterwards)
{
    PlayerRig rig;
    const std::string data = "ABCDEFGHIJKLMNOP";
    // A stereo, 16-bit, 22050 Hz file switches the output to its format and sets RestoreSettings.
    ASSERT_TRUE(rig.player->StartPlaying(Stream(test::WavBytes(2, 16, 22050, data))));
    EXPECT_EQ(rig.wave->OutFormat().channels, 2);
    EXPECT_EQ(rig.wave->OutFormat().bits, 16);
    EXPECT_EQ(rig.wave->OutFormat().rate, 22050u);
    EXPECT_TRUE(rig.player->RestoreSettings);
    EXPECT_EQ(rig.rec->Channels(), Stereo) << "without SeparateCtrls the recorder follows";
    rig.PlayToTheEnd();
    EXPECT_EQ(rig.Played(), data) << "the data chunk alone";
    // Once the device closes, the format from before the file, mono 8-bit 11025 Hz, is back and
    // nothing is owed.
    EXPECT_EQ(rig.player->Channels(), Mono);
    EXPECT_EQ(rig.player->BitsPerSample(), _8);
    EXPECT_EQ(rig.player->SampleRate(), 11025);
    EXPECT_EQ(rig.rec->Channels(), Mono);
    EXPECT_FALSE(rig.player->RestoreSettings);
}

TEST(Player, ARefusedRestoreIsKeptUntilTheFormatComesBack)
{
    PlayerRig rig;
    const std::string wav = test::WavBytes(2, 16, 22050, "ABCDEFGHIJKLMNOP");
    ASSERT_TRUE(rig.player->StartPlaying(Stream(wav)));
    // The open recorder holds the shared format, so the restore at the end of the file is refused
    // and stays owed.
    ASSERT_TRUE(rig.rec->StartRecording()) << rig.audio->LastError;   // holds the shared format
    rig.PlayToTheEnd();
    EXPECT_EQ(rig.player->Channels(), Stereo) << "refused while the recorder is open";
    EXPECT_TRUE(rig.player->RestoreSettings) << "still owed";
    ASSERT_TRUE(rig.rec->StopRecording());
    // The same file plays again after recording stops; at its end the restore succeeds with the
    // format from before the first file, not with the file's own.
    ASSERT_TRUE(rig.player->StartPlaying(Stream(wav)));
    rig.PlayToTheEnd();
    EXPECT_EQ(rig.player->Channels(), Mono);
    EXPECT_EQ(rig.player->BitsPerSample(), _8);
    EXPECT_EQ(rig.player->SampleRate(), 11025) << "the format from before the first file";
    EXPECT_FALSE(rig.player->RestoreSettings);
}

TEST(Player, CloseOutputWithAStreamStillPresentKeepsTheFormat)
{
    PlayerRig rig;
    ASSERT_TRUE(rig.player->StartPlaying(Stream(test::WavBytes(2, 16, 22050, std::string(400, 'x')))));
    // Plays every written buffer without pumping events, so no refill runs and the stream is still
    // held when CloseOutput is called.
    while (rig.wave->PlayNext()) {
    }
    ASSERT_NE(rig.player->SourceStream, nullptr);
    rig.player->CloseOutput();
    EXPECT_FALSE(rig.player->DeviceOpen);
    EXPECT_EQ(rig.player->Channels(), Stereo);
    EXPECT_EQ(rig.player->SampleRate(), 22050);
    EXPECT_TRUE(rig.player->RestoreSettings);
    EXPECT_EQ(rig.played, 1);
    test::PumpEvents();   // the returns still on their way find the device closed
    // The returns handled after the close write nothing more, so there are three writes in all.
    EXPECT_EQ(rig.wave->Count("out write"), 3);
}

TEST(Player, OnlyTheCloseRequestClosesTheDevice)
{
    PlayerRig rig;
    ASSERT_TRUE(rig.player->StartPlaying(Stream(std::string(400, 'x'))));
    // Neither a playing-done message nor an unknown one posted to CloseWindow closes the device.
    rig.player->CloseWindow->post(MM_WOM_DONE);
    rig.player->CloseWindow->post(1234);
    test::PumpEvents();
    EXPECT_TRUE(rig.player->DeviceOpen);
    EXPECT_EQ(rig.wave->Count("out close"), 0);
}

TEST(Player, WavFilesItCannotPlayAreRefused)
{
    struct Case {
        std::string file, error;
    };
    std::string badTag = test::WavBytes(1, 8, 8000, "ab");
    // Byte 20 of the canonical header is the format tag; 3 is not PCM.
    badTag[20] = 3;   // IEEE float
    // The cases cover a float tag, 24 bits, a rate above 65535, a file cut to its first 36 bytes
    // so that the data chunk is gone, and a bare RIFF/WAVE header with no chunks.
    const Case cases[] = {
        {badTag, "The WAV file is not 8- or 16-bit PCM with 1 or 2 channels up to 65535 Hz"},
        {test::WavBytes(1, 24, 8000, "abc"), "The WAV file is not 8- or 16-bit PCM with 1 or 2 channels up to 65535 Hz"},
        {test::WavBytes(1, 8, 96000, "ab"), "The WAV file is not 8- or 16-bit PCM with 1 or 2 channels up to 65535 Hz"},
        {test::WavBytes(1, 8, 8000, "ab").substr(0, 36), "The WAV file has no data chunk"},
        {std::string("RIFF\x04\0\0\0WAVE", 12), "The WAV file has no format chunk"},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        EXPECT_FALSE(rig.player->StartPlaying(Stream(c.file)));
        EXPECT_EQ(rig.audio->LastError, c.error);
        // Each refusal leaves the device unopened and never calls the service's open.
        EXPECT_FALSE(rig.player->DeviceOpen);
        EXPECT_EQ(rig.wave->Count("out open"), 0);
        EXPECT_EQ(rig.player->Channels(), Mono) << "the format is left alone";
    }
    PlayerRig rig;
    EXPECT_FALSE(rig.player->StartPlaying(nullptr));
    EXPECT_EQ(rig.audio->LastError, "No stream to play");
}

TEST(Player, EveryOutputErrorText)
{
    // An error code made up for the scripted service; errorText gives it the text the messages
    // quote.
    constexpr MMRESULT kCode = 0x1234;
    struct Case {
        const char* call;
        int nth;
        bool withText;
        std::string error;
        bool starts, endsClosed;
    };
    // Fail makes the nth call of that name return kCode. The open message ends in a space before
    // the service text, so with no text it ends in that space. A failed second write is passed
    // over: playing starts and LastError stays empty. A failed close leaves the device open.
    const Case cases[] = {
        {"out open", 1, true, "Could not open the output device for playing:  the device exploded", false, true},
        {"out open", 1, false, "Could not open the output device for playing: ", false, true},
        {"out prepare", 1, true, " the device exploded", false, true},
        {"out write", 1, true, " the device exploded", false, true},
        {"out write", 2, false, "", true, true},   // the second block is skipped
        {"out unprepare", 2, true, "Error unpreparing header for playing:  the device exploded", true, true},
        {"out close", 1, true, "Error closing output device:  the device exploded", true, false},
        {"out reset", 1, true, "Error in waveOutReset", true, true},
    };
    for (const Case& c : cases) {
        PlayerRig rig;
        if (c.withText) rig.wave->errorText[kCode] = "the device exploded";
        rig.wave->Fail(c.call, kCode, c.nth);
        const bool started = rig.player->StartPlaying(Stream("ABCDEFGH"));
        // These tests reach the reset only through StopPlaying, so the reset case stops playing
        // first.
        if (std::string(c.call) == "out reset") rig.player->StopPlaying();
        rig.PlayToTheEnd();
        test::PumpEvents();
        EXPECT_EQ(rig.audio->LastError, c.error) << c.call << " " << c.nth;
        EXPECT_EQ(started, c.starts) << c.call << " " << c.nth;
        EXPECT_EQ(!rig.player->DeviceOpen, c.endsClosed) << c.call << " " << c.nth;
    }
}

} // namespace
} // namespace korvane
