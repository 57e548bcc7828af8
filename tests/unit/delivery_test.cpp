// The way of a returned buffer: trigger, capture, split, the handler, re-queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <chrono>
#include <thread>
#include <vector>

#include "support/audio_rig.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

using test::AudioRig;
using Bytes = std::vector<uint8_t>;

// Writes each sample as two bytes, low byte first, keeping the low 16 bits; for example -5 gives
// 0xFB, 0xFF.
std::vector<uint8_t> Le16(std::initializer_list<int> samples)
{
    Bytes out;
    for (int s : samples) {
        out.push_back(static_cast<uint8_t>(s & 0xFF));
        out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return out;
}

// The buffers are returned one at a time; delivered[i] says whether buffer i must reach the
// handler.
struct TriggerCase {
    const char* name;
    TBPS bits;
    uint16_t level;
    std::vector<Bytes> buffers;
    std::vector<bool> delivered;
};

TEST(Delivery, Trigger)
{
    // Trace of the first case: 199 is below 200, so the first two buffers are held back. The third
    // holds 200 and fires. After that, the all-zero buffer is delivered too. A level of 40000 read
    // as signed 16-bit is 40000 - 65536 = -25536, so -30000 stays below it.
    const TriggerCase cases[] = {
        {"8-bit below then at 200", _8, 200, {{10, 199, 150}, {0, 199}, {5, 200, 1}, {0, 0}}, {false, false, true, true}},
        {"8-bit level 0 fires at once", _8, 0, {{0}, {0}}, {true, true}},
        {"8-bit level 40000 counts as negative", _8, 40000, {{0, 0}}, {true}},
        {"16-bit 99 and -5 do not reach 100", _16, 100, {Le16({99, -5}), Le16({-5, 100})}, {false, true}},
        {"16-bit level 40000 counts as -25536", _16, 40000, {Le16({-30000}), Le16({-25536})}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRig rig;
        rig.rec->SetBitsPerSample(c.bits);
        rig.rec->SetNoSamples(64);
        rig.rec->SetTrigLevel(c.level);
        test::RecordLog log;
        rig.audio->SetOnRecord(log.Handler());
        ASSERT_TRUE(rig.rec->StartRecording());
        for (size_t i = 0; i < c.buffers.size(); ++i) {
            const size_t before = log.Count();
            rig.wave->script.push_back({c.buffers[i]});
            ASSERT_TRUE(rig.wave->ReturnNext());
            test::PumpEvents();
            // Counts only the calls that this buffer caused.
            EXPECT_EQ(log.Count() - before, c.delivered[i] ? 1u : 0u) << "buffer " << i;
            if (c.delivered[i]) {
                EXPECT_EQ(log.calls.back().left, c.buffers[i]) << "delivered whole, from its first byte";
            }
            // Whether it was delivered or not, the buffer goes back, so four stay queued.
            EXPECT_EQ(rig.wave->Queued(), 4u) << "re-queued either way";
        }
        EXPECT_TRUE(rig.rec->Triggered);
    }
}

// recorded holds interleaved frames; left and right are the halves the handler must get.
struct SplitCase {
    const char* name;
    TBPS bits;
    Bytes recorded;
    Bytes left, right;
};

TEST(Delivery, StereoSplit)
{
    const SplitCase cases[] = {
        {"8-bit", _8, {1, 2, 3, 4, 5, 6}, {1, 3, 5}, {2, 4, 6}},
        {"8-bit odd count", _8, {1, 2, 3, 4, 5, 6, 7}, {1, 3, 5}, {2, 4, 6}},
        {"16-bit", _16, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 5, 6}, {3, 4, 7, 8}},
        {"16-bit part of a frame", _16, {1, 2, 3, 4, 5, 6}, {1, 2, 3}, {3, 4, 0xBB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRig rig;
        rig.ConfigureAsTheProgram();
        rig.rec->SetBitsPerSample(c.bits);
        test::RecordLog log;
        rig.audio->SetOnRecord(log.Handler());
        ASSERT_TRUE(rig.rec->StartRecording());
        // Fills the split buffer with 0xBB, so a byte the split never writes shows as 0xBB.
        std::memset(rig.rec->SplitBuffers[0], 0xBB, rig.rec->BufferBytes / 2);
        Bytes fill = c.recorded;
        // Bytes past the recorded count are 0xAA; the count passed with them limits the split, so
        // 0xAA must never reach the handler.
        fill.resize(64, 0xAA);   // what lies beyond the recorded bytes
        rig.wave->script.push_back({fill, static_cast<int32_t>(c.recorded.size())});
        ASSERT_TRUE(rig.wave->ReturnNext());
        ASSERT_EQ(log.Count(), 1u);
        const auto& got = log.calls[0];
        EXPECT_EQ(got.size, c.left.size());
        EXPECT_EQ(got.left, c.left);
        EXPECT_EQ(got.right, c.right);
    }
}

TEST(Delivery, MonoNeverSplits)
{
    AudioRig rig;
    rig.rec->SetNoSamples(64);
    rig.rec->SetSplitChannels(true);
    // Set as already triggered, so the trigger cannot hold the buffer back.
    rig.rec->Triggered = true;
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    ASSERT_TRUE(rig.rec->StartRecording());
    rig.wave->script.push_back({{1, 2, 3, 4, 5}});
    ASSERT_TRUE(rig.wave->ReturnNext());
    ASSERT_EQ(log.Count(), 1u);
    // Asking for split channels on this rig still gives one whole buffer of 5 bytes and a null
    // right side.
    EXPECT_TRUE(log.calls[0].rightIsNull);
    EXPECT_EQ(log.calls[0].size, 5);
}

TEST(Delivery, PausedBuffersKeepCyclingUnread)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    rig.rec->Triggered = false;
    rig.rec->SetTrigLevel(0);
    rig.rec->Paused = true;
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    // A string stream as the capture target, so tellp gives the number of bytes written.
    rig.rec->CaptureStream = std::make_unique<std::stringstream>();
    rig.rec->Capturing = true;
    for (int i = 0; i < 6; ++i) {
        rig.wave->script.push_back({Bytes(768, 200)});
        ASSERT_TRUE(rig.wave->ReturnNext());
        test::PumpEvents();
    }
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_FALSE(rig.rec->Triggered) << "not scanned while paused";
    EXPECT_EQ(rig.rec->CaptureStream->tellp(), 0) << "nothing captured";
    // 4 buffers queued at the start plus 6 re-queues makes 10 adds: paused buffers still go back.
    EXPECT_EQ(rig.wave->Added().size(), 10u);
}

TEST(Delivery, WithoutAHandlerTheBufferIsCapturedNotSplit)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    rig.rec->CaptureStream = std::make_unique<std::stringstream>();
    rig.rec->Capturing = true;
    rig.wave->script.push_back({{1, 2, 3, 4}});
    ASSERT_TRUE(rig.wave->ReturnNext());
    test::PumpEvents();
    EXPECT_EQ(rig.rec->CaptureStream->tellp(), 4);
    // With no handler, the buffer stays in its interleaved order.
    EXPECT_EQ(Bytes(rig.rec->Buffers[0], rig.rec->Buffers[0] + 4), (Bytes{1, 2, 3, 4})) << "no split";
    EXPECT_EQ(rig.wave->Queued(), 4u);
}

TEST(Delivery, AnEmptyBufferIsDeliveredButNotQueuedAgain)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    test::RecordLog log;
    rig.audio->SetOnRecord(log.Handler());
    // A count of 0 makes an empty buffer.
    rig.wave->script.push_back({{}, 0});
    ASSERT_TRUE(rig.wave->ReturnNext());
    test::PumpEvents();
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.calls[0].size, 0);
    EXPECT_EQ(rig.rec->DoneIndex, 0) << "stays on the empty buffer";
    // The empty buffer is not added again, so only three stay queued.
    EXPECT_EQ(rig.wave->Queued(), 3u);
}

TEST(Delivery, AStaleFailureFromBeforeAStopIsIgnored)
{
    // The program stops and starts again when the user picks another device;
    // news of a failed re-queue still waiting from the old open must not stop
    // the new one.
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    // Makes the next re-queue fail with code 77.
    rig.wave->Fail("add", 77);
    rig.wave->script.push_back({Bytes(768, 1)});
    ASSERT_TRUE(rig.wave->ReturnNext());   // its re-queue fails
    rig.rec->StopRecording();
    ASSERT_TRUE(rig.rec->StartRecording());
    // Events are pumped only after the restart, so the stale failure arrives while the new open is
    // running.
    test::PumpEvents();
    EXPECT_TRUE(rig.rec->DeviceOpen) << rig.audio->LastError;
    EXPECT_EQ(rig.wave->Queued(), 4u);
    rig.wave->script.push_back({Bytes(768, 2)});
    ASSERT_TRUE(rig.wave->ReturnNext());
    // On the new open, a returned buffer is re-queued as usual.
    EXPECT_EQ(rig.wave->Queued(), 4u);
}

TEST(Delivery, StopWaitsForADeliveryUnderWay)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    std::atomic<bool> inHandler{false}, finished{false};
    // The handler sleeps 50 ms, so StopRecording is called while it is still running.
    rig.audio->SetOnRecord([&](TAudio*, const uint8_t*, const uint8_t*, uint16_t) {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    rig.wave->script.push_back({Bytes(768, 1)});
    std::thread device([&] { rig.wave->ReturnNext(); });
    while (!inHandler) std::this_thread::yield();
    rig.rec->StopRecording();
    EXPECT_TRUE(finished) << "StopRecording returned while the handler still ran";
    device.join();
}

TEST(Delivery, TheHandlerCanBeReplacedWhileRecording)
{
    AudioRig rig;
    ASSERT_TRUE(rig.StartAsTheProgram());
    test::RecordLog first, second;
    rig.audio->SetOnRecord(first.Handler());
    std::atomic<int> returned{0};
    std::thread device([&] {
        for (int i = 0; i < 200; ++i) {
            rig.wave->script.push_back({Bytes(768, 1)});
            while (!rig.wave->ReturnNext()) std::this_thread::yield();
            ++returned;
        }
    });
    for (int i = 0; returned < 200; ++i) {
        // The handler is swapped between two logs while the device thread keeps returning buffers.
        rig.audio->SetOnRecord(i % 2 ? first.Handler() : second.Handler());
        test::PumpEvents();
    }
    device.join();
    rig.rec->StopRecording();
    // Each of the 200 buffers reaches exactly one of the two handlers: none is lost and none is
    // delivered twice.
    EXPECT_EQ(first.Count() + second.Count(), 200u);
}

} // namespace
} // namespace korvane
