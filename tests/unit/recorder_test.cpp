/*
 * Drives the recorder through an AudioRig whose fake wave service logs each call, returns scripted
 * blocks, and can be made to fail a chosen call, lose the device or report overruns. Start must
 * prepare a ring of four headers and keep all of them queued. Each returned block is requeued at
 * once, in ring order. Stop resets, unprepares and closes, and drops the blocks the reset hands
 * back. The tests also check the exact LastError text for each failure, and the WAV length fields
 * written when a capture ends.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/audio_rig.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

using test::AudioRig;

// The expected log shows the first header is added before "start" and the other three after it.
// Four adds wrap AddIndex back to 0.
TEST(Recorder, StartQueuesTheWholeRing)
{
    AudioRig rig;
    rig.ConfigureAsTheProgram();
    ASSERT_TRUE(rig.rec->StartRecording()) << rig.audio->LastError;
    EXPECT_EQ(rig.wave->Log(), (std::vector<std::string>{"open 0", "prepare", "prepare", "prepare", "prepare", "add",
                                                         "start", "add", "add", "add"}));
    EXPECT_EQ(rig.rec->AddIndex, 0);
    EXPECT_EQ(rig.rec->DoneIndex, 0);
    EXPECT_EQ(rig.wave->Queued(), 4u);
    EXPECT_TRUE(rig.rec->Active) << "the open was reported";
    EXPECT_TRUE(rig.rec->DeviceOpen);
    // Header 2 shows that each header spans its own 768-byte buffer.
    const WAVEHDR& h = *rig.rec->Headers[2];
    EXPECT_EQ(h.dwBufferLength, 768u);
    EXPECT_EQ(h.lpData, rig.rec->Buffers[2]);
}

// Nine returns after the four initial adds give 13 adds in ring order. DoneIndex is 9 mod 4 = 1
// and AddIndex is 13 mod 4 = 1.
TEST(Recorder, EachReturnedBufferIsQueuedAgainOnceInRingOrder)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    for (int i = 0; i < 9; ++i) {
        rig.wave->script.push_back({std::vector<uint8_t>(768, static_cast<uint8_t>(i))});
        ASSERT_TRUE(rig.wave->ReturnNext());
        EXPECT_EQ(rig.wave->Queued(), 4u) << "back at once, without the main thread";
    }
    std::vector<int> order;
    for (const WAVEHDR* h : rig.wave->Added()) order.push_back(rig.IndexOf(h));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
    ASSERT_EQ(log.Count(), 9u);
    // Block 8 is 768 bytes of value 8, and its left channel arrives as 384 bytes, half the block.
    EXPECT_EQ(log.calls[8].left, std::vector<uint8_t>(384, 8));
    EXPECT_EQ(rig.rec->DoneIndex, 1);
    EXPECT_EQ(rig.rec->AddIndex, 1);
}

// Stopping a recorder that was never opened still succeeds, but it leaves a note in LastError.
TEST(Recorder, StopWithoutOpen)
{
    AudioRig rig;
    EXPECT_TRUE(rig.rec->StopRecording());
    EXPECT_EQ(rig.audio->LastError, "Recorder already closed");
}

// The reset hands back all four queued headers, and the handler must see none of them. The log
// must end with one reset, four unprepares and one close.
TEST(Recorder, BuffersReturnedByTheResetAreDropped)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    ASSERT_TRUE(rig.rec->StopRecording());
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_FALSE(rig.rec->DeviceOpen);
    EXPECT_FALSE(rig.rec->Active);
    const auto l = rig.wave->Log();
    EXPECT_EQ(std::vector<std::string>(l.end() - 6, l.end()),
              (std::vector<std::string>{"reset", "unprepare", "unprepare", "unprepare", "unprepare", "close"}));
}

// A call made to fail, and the LastError it leaves with and without a service text.
struct FailureCase {
    const char* call;
    // The 1-based occurrence of the call that fails. "add" 5 is the first requeue after the four
    // adds made at start.
    int nth;
    bool duringCycle;        // fail while buffers cycle, not at the start
    const char* prefix;      // LastError is prefix + " " + text, or prefix alone
    // Whether the service's text for the error code is appended to the prefix.
    bool appendsText;
    bool stillOpen;          // the device stays open afterwards
};

// An add that fails at start leaves only the prefix. The requeue failure, add 5, happens while
// buffers cycle and does append the text. No case leaves the device open.
const FailureCase kFailures[] = {
    {"open", 1, false, "Could not open the input device for recording: ", true, false},
    {"prepare", 1, false, "Error preparing header for recording: ", true, false},
    {"prepare", 3, false, "Error preparing header for recording: ", true, false},
    {"add", 1, false, "Error adding next input buffer", false, false},
    {"add", 3, false, "Error adding next input buffer", false, false},
    {"add", 5, true, "Error adding input buffer", true, false},
    {"start", 1, false, "Error starting wave record: ", true, false},
};

class RecorderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecorderFailure, LeavesItsText)
{
    const FailureCase& c = GetParam();
    for (bool withText : {true, false}) {
        SCOPED_TRACE(withText ? "with a service text" : "without one");
        AudioRig rig;
        rig.ConfigureAsTheProgram();
        // Code 77 gets a service text only in the first pass, so the second pass checks the
        // text-less form of every message.
        if (withText) rig.wave->errorText[77] = "the device said no";
        rig.wave->Fail(c.call, 77, c.nth);
        const bool started = rig.rec->StartRecording();
        if (c.duringCycle) {
            ASSERT_TRUE(started);
            rig.wave->script.push_back({std::vector<uint8_t>(768, 1)});
            ASSERT_TRUE(rig.wave->ReturnNext());
            // The requeue failure is only reported through the event loop, so LastError is set
            // after pumping.
            test::PumpEvents();
        } else {
            EXPECT_FALSE(started);
        }
        // For example, "prepare" gives "Error preparing header for recording: " followed by " the
        // device said no" when a text exists, and the prefix alone otherwise.
        const std::string expected = c.appendsText && withText ? std::string(c.prefix) + " the device said no" : c.prefix;
        EXPECT_EQ(rig.audio->LastError, expected);
        EXPECT_EQ(rig.rec->DeviceOpen, c.stillOpen);
        // A failed open never reaches close. Every later failure closes the device exactly once.
        EXPECT_EQ(rig.wave->Count("close"), c.call == std::string("open") ? 0 : 1);
    }
}

// Each instance is named after its call and occurrence, for example "prepare3".
INSTANTIATE_TEST_SUITE_P(Calls, RecorderFailure, ::testing::ValuesIn(kFailures), [](const auto& info) {
    return std::string(info.param.call) + std::to_string(info.param.nth);
});

// Each stop step fails once. Of the three, only the unprepare message carries the service text.
TEST(Recorder, CloseFailures)
{
    struct Case {
        const char* call;
        const char* expected;
    };
    for (const Case c : {Case{"reset", "Error in waveInReset"}, Case{"unprepare", "Error in waveInUnprepareHeader the device said no"},
                         Case{"close", "Error closing input device"}}) {
        SCOPED_TRACE(c.call);
        AudioRig rig;
        ASSERT_TRUE(rig.StartAsTheProgram());
        rig.wave->errorText[77] = "the device said no";
        rig.wave->Fail(c.call, 77);
        EXPECT_FALSE(rig.rec->StopRecording());
        EXPECT_EQ(rig.audio->LastError, c.expected);
        EXPECT_TRUE(rig.rec->DeviceOpen) << "a failed close leaves the device open";
        EXPECT_TRUE(rig.rec->StopRecording()) << "and the next stop tries again";
        EXPECT_FALSE(rig.rec->DeviceOpen);
    }
}

// Overruns are counted straight away, but the message only appears after pumping, and it shows the
// running total of 2.
TEST(Recorder, AnOverrunIsCountedAndNamedAndRecordingGoesOn)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    rig.wave->ReportOverrun();
    rig.wave->ReportOverrun();
    EXPECT_EQ(rig.rec->Overruns(), 2u) << "counted on the service thread";
    test::PumpEvents();
    EXPECT_EQ(rig.audio->LastError, "Input overrun: sound was lost (2 overruns so far)");
    EXPECT_TRUE(rig.rec->DeviceOpen);
    rig.wave->script.push_back({std::vector<uint8_t>(768, 1)});
    ASSERT_TRUE(rig.wave->ReturnNext());
    EXPECT_EQ(rig.wave->Queued(), 4u) << "still cycling";
}

// Three rounds show that the device can be opened again after each loss, and that OnRecordStopped
// fires once per loss.
TEST(Recorder, ALostDeviceStopsRecordingWithItsReasonAndCanBeOpenedAgain)
{
    AudioRig rig;
    rig.ConfigureAsTheProgram();
    rig.wave->errorText[77] = "the server went away";
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    int stopped = 0;
    rig.audio->OnRecordStopped = [&](TAudio*) { ++stopped; };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(rig.rec->StartRecording()) << rig.audio->LastError;
        rig.wave->script.push_back({std::vector<uint8_t>(768, 1)});
        ASSERT_TRUE(rig.wave->ReturnNext());
        // Lost with every header empty: nothing comes back with sound, and
        // the loss must still be seen.
        rig.wave->Lose(77);
        test::PumpEvents();
        EXPECT_EQ(stopped, round + 1);
        EXPECT_EQ(rig.audio->LastError, "The input device was lost: the server went away");
        EXPECT_FALSE(rig.rec->DeviceOpen);
        EXPECT_FALSE(rig.rec->Active);
        EXPECT_EQ(rig.wave->Queued(), 0u);
    }
    // Each round logs 5 calls: the one scripted block plus the four empty headers the loss
    // returns.
    EXPECT_EQ(log.Count(), 3u * 5u) << "each round: one block, then the four empty headers";
}

TEST(Recorder, DestructionReleasesTheRingWhateverTheServiceAnswers)
{
    // What fails here is the sanitizer run: its leak check sees a ring left
    // behind, and a callback into a freed recorder is a use after free.
    for (const char* call : {"reset", "unprepare", "close"}) {
        SCOPED_TRACE(call);
        AudioRig rig;
        ASSERT_TRUE(rig.StartAsTheProgram());
        // The first three calls of that name all fail, covering every attempt made while the
        // recorder is torn down.
        for (int n = 1; n <= 3; ++n) rig.wave->Fail(call, 77, n);
        rig.wave = nullptr;
        rig.audio.reset();
    }
}

// A capture stream that leaves its content behind when the recorder releases it.
struct KeptStream : std::stringstream {
    // The stream starts with 44 bytes, the size of a WAV header, and the recorder writes the
    // length fields into that header when the capture ends.
    explicit KeptStream(std::string* out) : out(out) { *this << std::string(44, 'H'); }
    // The contents are copied out on destruction, so the test can still read them after the
    // recorder frees the stream.
    ~KeptStream() override { *out = str(); }
    std::string* out;
};

// Reads a little-endian 32-bit value. For example, the bytes 0x64 0x03 0x00 0x00 read as 868.
uint32_t Le32(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(Recorder, CaptureFileIsFinishedOnStop)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    std::string kept;
    rig.rec->CaptureStream = std::make_unique<KeptStream>(&kept);
    rig.rec->Capturing = true;
    rig.wave->script.push_back({std::vector<uint8_t>(768, 5)});
    rig.wave->script.push_back({std::vector<uint8_t>(100, 6)});
    ASSERT_TRUE(rig.wave->ReturnNext());
    ASSERT_TRUE(rig.wave->ReturnNext());
    ASSERT_TRUE(rig.rec->StopRecording());
    EXPECT_FALSE(rig.rec->Capturing);
    EXPECT_EQ(rig.rec->CaptureStream, nullptr) << "released";
    // 768 + 100 bytes from the two scripted blocks.
    const uint32_t n = 868;   // the reset's buffers are not captured
    ASSERT_EQ(kept.size(), 44 + n);
    // The RIFF chunk size at offset 4 is the data length plus 36. The data chunk size at offset 40
    // is the data length itself.
    EXPECT_EQ(Le32(kept, 4), n + 36);
    EXPECT_EQ(Le32(kept, 40), n);
    EXPECT_EQ(kept.substr(44, 768), std::string(768, 5)) << "interleaved, as recorded";
    EXPECT_EQ(kept.substr(44 + 768), std::string(100, 6));
}

} // namespace
} // namespace korvane
