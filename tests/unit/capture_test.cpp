// Recording to a capture stream while recording runs: the header the
// recorder writes, finishing the file without closing the device, and a
// write that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/audio_rig.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

// Reads a little-endian unsigned field of 1 to 4 bytes at `at`; e.g. bytes 44 AC 00 00 give 0xAC44
// = 44100.
uint32_t Le(const std::string& s, size_t at, int bytes = 4)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// A seekable stream that takes at most `room` bytes, then fails as a full
// disk does; what it holds outlives it.
class FullBuf : public std::stringbuf {
public:
    FullBuf(std::string* out, size_t room) : out_(out), room_(room) {}
    // The contents are copied out on destruction, so the test still reads the file after the
    // recorder has destroyed the stream.
    ~FullBuf() override { *out_ = str(); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // The put position decides: a write that only overwrites bytes already held, as a header
        // rewrite after seeking back does, passes even beyond `room`.
        const auto end = static_cast<size_t>(pubseekoff(0, std::ios::cur, std::ios::out));
        if (end + static_cast<size_t>(n) > room_ && end + static_cast<size_t>(n) > str().size()) {
            // errno carries the reason into the recorder's message, and 0 bytes written makes the
            // stream's write fail.
            errno = ENOSPC;
            return 0;
        }
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::string* out_;
    size_t room_;
};

struct FullStream : std::iostream {
    // The base is built with no buffer and `buf` is attached afterwards, because the member is
    // constructed only after the base.
    FullStream(std::string* out, size_t room) : std::iostream(nullptr), buf(out, room) { rdbuf(&buf); }
    FullBuf buf;
};

struct CaptureRig : test::AudioRig {
    std::string kept;
    int stopped = 0;
    CaptureRig()
    {
        // Every capture test that uses this rig records stereo 8-bit at 44100 Hz in 768-byte
        // blocks.
        ConfigureAsTheProgram();
        audio->OnCaptureStopped = [this](TAudio*) { ++stopped; };
    }
    // Scripts one block of `bytes` bytes, each equal to `value`, and asserts that the scripted
    // wave device returns it.
    void Return(uint8_t value, int bytes = 768)
    {
        wave->script.push_back({std::vector<uint8_t>(static_cast<size_t>(bytes), value)});
        ASSERT_TRUE(wave->ReturnNext());
    }
};

TEST(Capture, TheHeaderIsTheRecordersFormatAndStopCaptureFinishesWhileRecordingGoesOn)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    rig.Return(1);   // before the capture: not in the file
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&rig.kept, 1 << 20))) << rig.audio->LastError;
    EXPECT_FALSE(rig.rec->StartCapture(std::make_unique<FullStream>(&rig.kept, 1 << 20)));
    EXPECT_EQ(rig.audio->LastError, "Already capturing");
    rig.Return(2);
    rig.Return(3, 100);
    // 768 + 100 bytes since the capture started; the block returned before it is not counted.
    EXPECT_EQ(rig.rec->CaptureBytes(), 868u);
    ASSERT_TRUE(rig.rec->StopCapture()) << rig.audio->LastError;
    rig.Return(4);   // after it: not in the file either

    EXPECT_TRUE(rig.rec->DeviceOpen) << "recording goes on";
    EXPECT_EQ(rig.wave->Queued(), 4u);
    EXPECT_FALSE(rig.rec->Capturing);
    EXPECT_EQ(rig.rec->CaptureStream, nullptr);
    const std::string& f = rig.kept;
    // The 44-byte header plus the two blocks written during the capture.
    ASSERT_EQ(f.size(), 44u + 868);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(f.substr(36, 4), "data");
    // In header order: RIFF size, fmt size, format tag, channels, rate, bytes a second, block
    // align, bits, data size; the RIFF size is the data size plus 36.
    const std::vector<uint32_t> fields = {Le(f, 4), Le(f, 16), Le(f, 20, 2), Le(f, 22, 2), Le(f, 24),
                                          Le(f, 28), Le(f, 32, 2), Le(f, 34, 2), Le(f, 40)};
    EXPECT_EQ(fields, (std::vector<uint32_t>{868 + 36, 16, 1, 2, 44100, 88200, 2, 8, 868}));
    EXPECT_EQ(f.substr(44, 768), std::string(768, 2));
    EXPECT_EQ(f.substr(44 + 768), std::string(100, 3));
    // Stopping the capture on purpose sends no stop notice.
    EXPECT_EQ(rig.stopped, 0);
}

TEST(Capture, AFailedWriteStopsTheCaptureWithTheReasonAndKeepsWhatWasWritten)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    // Room for the header and two blocks.
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&rig.kept, 44 + 2 * 768 + 500)));
    for (uint8_t v = 1; v <= 5; ++v) rig.Return(v);
    EXPECT_TRUE(rig.rec->Capturing) << "finished on the main thread, not in the delivery";
    ASSERT_TRUE(test::PumpUntil([&] { return rig.stopped == 1; })) << "the failure was not reported";
    EXPECT_EQ(rig.audio->LastError, "Error writing the capture file: No space left on device");
    EXPECT_FALSE(rig.rec->Capturing);
    EXPECT_EQ(rig.rec->CaptureStream, nullptr);
    const std::string& f = rig.kept;
    ASSERT_EQ(f.size(), 44u + 2 * 768);
    // The header is rewritten for the two blocks that went in; that rewrite only overwrites bytes
    // already held, which FullBuf lets through.
    EXPECT_EQ(Le(f, 4), 36u + 2 * 768);
    EXPECT_EQ(Le(f, 40), 2u * 768);
    EXPECT_EQ(f.substr(44 + 768, 768), std::string(768, 2));
    rig.Return(6);
    EXPECT_TRUE(rig.rec->DeviceOpen) << "recording goes on";
    EXPECT_EQ(rig.wave->Queued(), 4u);
    test::PumpEvents();
    // Blocks after the failure bring no second notice.
    EXPECT_EQ(rig.stopped, 1) << "reported once";
}

TEST(Capture, AFailureNoticeOfAnEarlierCaptureLeavesTheNextOneAlone)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    // Room for the header only, so writing the first block fails.
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&rig.kept, 44)));
    rig.Return(1);   // fails; its notice is still on its way
    ASSERT_TRUE(rig.rec->StopCapture());
    std::string second;
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&second, 1 << 20)));
    // Delivers the earlier capture's failure notice while the new capture runs; the new capture
    // has to survive it.
    test::PumpEvents();
    EXPECT_TRUE(rig.rec->Capturing) << "the stale notice stopped the new capture";
    rig.Return(2);
    EXPECT_EQ(rig.rec->CaptureBytes(), 768u);
    // The capture is finished while `second` is still in scope, because FullBuf writes into it
    // when destroyed.
    ASSERT_TRUE(rig.rec->StopRecording());   // finishes the file while `second` is still here
}

// A stream whose bytes the test can read while the recorder owns it.
struct OpenStream : std::iostream {
    // Wraps a buffer the test owns, so its bytes stay readable while the recorder holds the stream
    // and after it lets go.
    explicit OpenStream(std::streambuf* b) : std::iostream(b) {}
};

struct Parts {
    std::vector<std::unique_ptr<std::stringbuf>> bufs;
    int refuseFrom = 1 << 30;   // parts from this one cannot be made
    std::unique_ptr<std::iostream> Make(int part)
    {
        // A refused part sets errno as a full disk would and returns null.
        if (part >= refuseFrom) {
            errno = ENOSPC;
            return nullptr;
        }
        // Parts must be asked for in order from 1, each one once.
        EXPECT_EQ(part, static_cast<int>(bufs.size()) + 1);
        bufs.push_back(std::make_unique<std::stringbuf>(std::ios::in | std::ios::out | std::ios::binary));
        return std::make_unique<OpenStream>(bufs.back().get());
    }
    // Index i is part i + 1.
    std::string File(size_t i) const { return bufs[i]->str(); }
};

TEST(Capture, TheSizesFollowTheRecordingOnceASecondOfSound)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    Parts parts;
    ASSERT_TRUE(rig.rec->StartCapture(parts.Make(1)));
    // Before the first second a file left behind reads as empty, not endless.
    EXPECT_EQ(Le(parts.File(0), 4), 36u);
    // A RIFF size of 36 is the header after its first 8 bytes with no data following.
    EXPECT_EQ(Le(parts.File(0), 40), 0u);
    // 88200 bytes a second, 768 a block: the 115th block passes the first second.
    for (int i = 0; i < 114; ++i) rig.Return(static_cast<uint8_t>(i));
    EXPECT_EQ(Le(parts.File(0), 40), 0u) << "updated before a second was recorded";
    // 114 x 768 = 87552 falls short of 88200 and 115 x 768 = 88320 passes it, so this block brings
    // the first update.
    rig.Return(114);
    EXPECT_EQ(Le(parts.File(0), 40), 115u * 768);
    EXPECT_EQ(Le(parts.File(0), 4), 115u * 768 + 36);
    // Another 115 blocks reach 230 x 768 = 176640, past 2 x 88200 = 176400.
    for (int i = 0; i < 115; ++i) rig.Return(1);
    EXPECT_EQ(Le(parts.File(0), 40), 230u * 768) << "the second second";
    // Block 231 is written, but the header keeps saying 230 until the next second or the finish.
    rig.Return(1);
    EXPECT_EQ(parts.File(0).size(), 44u + 231 * 768) << "updates are in place, nothing appended";
    // The first block, all zeros, stays where it was after the header rewrites.
    EXPECT_EQ(parts.File(0).substr(44, 768), std::string(768, 0));
    EXPECT_EQ(Le(parts.File(0), 40), 230u * 768);
    ASSERT_TRUE(rig.rec->StopCapture());
    EXPECT_EQ(Le(parts.File(0), 40), 231u * 768) << "finished";
}

TEST(Capture, AFullFileGoesOnInTheNextWithEveryBlockOnceAndEachFileValid)
{
    CaptureRig rig;
    std::vector<int> continued;
    rig.audio->OnCaptureContinued = [&](TAudio*, int part) { continued.push_back(part); };
    ASSERT_TRUE(rig.rec->StartRecording());
    // Room for two blocks and a half: the third block would pass it.
    rig.rec->CaptureLimit = 44 + 2 * 768 + 384;
    Parts parts;
    // The second argument makes each following part, numbered from 2.
    ASSERT_TRUE(rig.rec->StartCapture(parts.Make(1), [&](int part) { return parts.Make(part); }));
    // The limit is 1964 bytes, so a part holds two blocks (1580 bytes): parts 1 to 3 take blocks
    // 1-2, 3-4 and 5-6, and part 4 takes block 7 and the 100-byte block.
    for (uint8_t v = 1; v <= 7; ++v) rig.Return(v);
    rig.Return(8, 100);
    ASSERT_TRUE(test::PumpUntil([&] { return continued.size() == 3; }));
    EXPECT_EQ(continued, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(rig.rec->CapturePart(), 4);
    EXPECT_EQ(rig.rec->CaptureBytes(), 7u * 768 + 100);
    ASSERT_TRUE(rig.rec->StopCapture());
    ASSERT_EQ(parts.bufs.size(), 4u);
    std::string sound;
    for (size_t i = 0; i < parts.bufs.size(); ++i) {
        const std::string f = parts.File(i);
        SCOPED_TRACE(i);
        ASSERT_GE(f.size(), 44u);
        EXPECT_LE(f.size(), rig.rec->CaptureLimit);
        EXPECT_EQ(f.substr(0, 4), "RIFF");
        EXPECT_EQ(f.substr(36, 4), "data");
        // Each part's header states its own length: RIFF size is the file minus 8, data size the
        // file minus 44.
        EXPECT_EQ(Le(f, 4), f.size() - 8);
        EXPECT_EQ(Le(f, 40), f.size() - 44);
        EXPECT_EQ(Le(f, 24), 44100u);
        sound += f.substr(44);
    }
    std::string expected;
    for (char v = 1; v <= 7; ++v) expected += std::string(768, v);
    expected += std::string(100, 8);
    EXPECT_EQ(sound, expected) << "a block lost, doubled or split";
    EXPECT_EQ(parts.File(3).size(), 44u + 768 + 100);
    EXPECT_EQ(rig.stopped, 0);
}

// Keeps the 44-byte header and counts the rest: a 4 GiB file without 4 GiB.
class HeaderOnlyBuf : public std::streambuf {
public:
    // Only the first 44 bytes are kept; writes past them just move the position forward.
    std::string head = std::string(44, '\0');
    // The furthest position ever written, the file's length as the recorder sees it.
    uint64_t end = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n && pos_ + static_cast<uint64_t>(i) < head.size(); ++i)
            head[pos_ + static_cast<uint64_t>(i)] = s[i];
        pos_ += static_cast<uint64_t>(n);
        end = std::max(end, pos_);
        return n;
    }
    // Single-character writes go through xsputn, so they are kept and counted the same way.
    int_type overflow(int_type c) override
    {
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        // Offsets from the current position or from the end resolve against pos_ and end.
        const auto base = static_cast<off_type>(dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? pos_ : end);
        return seekpos(pos_type(base + off), std::ios_base::out);
    }
    pos_type seekpos(pos_type at, std::ios_base::openmode) override
    {
        // Any position is accepted, so seeking back to rewrite the header works.
        pos_ = static_cast<uint64_t>(static_cast<off_type>(at));
        return at;
    }

private:
    uint64_t pos_ = 0;
};

TEST(Capture, AtTheRealLimitTheLastBlockThatFitsStaysAndTheNextGoesOn)
{
    test::AudioRig rig;
    // The largest blocks the ring takes: 64000 bytes, 67109 of them make 4 GiB.
    test::ConfigureAsTheProgram(*rig.rec, 32000);
    ASSERT_EQ(rig.rec->CaptureLimit, 0xFFFFFFFFu) << "what 32-bit sizes can state";
    ASSERT_TRUE(rig.rec->StartRecording());
    std::vector<std::unique_ptr<HeaderOnlyBuf>> files;
    auto make = [&](int) -> std::unique_ptr<std::iostream> {
        files.push_back(std::make_unique<HeaderOnlyBuf>());
        return std::make_unique<OpenStream>(files.back().get());
    };
    ASSERT_TRUE(rig.rec->StartCapture(make(1), make));
    // (4294967295 - 44) / 64000 rounds down to 67108 blocks; 44 + 67108 x 64000 = 4294912044, and
    // one more block would reach 4294976044.
    constexpr uint64_t kBlock = 64000, kFits = (0xFFFFFFFFull - 44) / kBlock;   // 67108
    for (uint64_t i = 0; i < kFits + 2; ++i) {
        // Each block is scripted with empty contents and a length of kBlock.
        rig.wave->script.push_back({{}, static_cast<int32_t>(kBlock)});
        ASSERT_TRUE(rig.wave->ReturnNext());
    }
    ASSERT_TRUE(rig.rec->StopCapture());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->end, 44 + kFits * kBlock);
    EXPECT_LE(files[0]->end, 0xFFFFFFFFull);
    EXPECT_GT(files[0]->end + kBlock, 0xFFFFFFFFull) << "one more block would not have fitted";
    // The data size in the first file's header counts only the blocks that fitted.
    EXPECT_EQ(Le(files[0]->head, 40), kFits * kBlock);
    EXPECT_EQ(Le(files[0]->head, 4), kFits * kBlock + 36);
    EXPECT_EQ(files[1]->end, 44 + 2 * kBlock);
    EXPECT_EQ(Le(files[1]->head, 40), 2 * kBlock);
    EXPECT_EQ(files[1]->head.substr(0, 4), "RIFF");
    EXPECT_EQ(rig.rec->CaptureBytes(), (kFits + 2) * kBlock) << "every block once, past 4 GiB in all";
}

TEST(Capture, WithoutANextFileAFullOneStopsTheCaptureWithTheReasonAndIsKeptValid)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    // Room for the header and exactly two blocks, 1580 bytes.
    rig.rec->CaptureLimit = 44 + 2 * 768;
    Parts parts;
    // Part 2 is refused, so the third block has nowhere to go.
    parts.refuseFrom = 2;
    ASSERT_TRUE(rig.rec->StartCapture(parts.Make(1), [&](int part) { return parts.Make(part); }));
    for (uint8_t v = 1; v <= 4; ++v) rig.Return(v);
    ASSERT_TRUE(test::PumpUntil([&] { return rig.stopped == 1; }));
    EXPECT_EQ(rig.audio->LastError, "Error writing the capture file: No space left on device");
    EXPECT_FALSE(rig.rec->Capturing);
    const std::string f = parts.File(0);
    ASSERT_EQ(f.size(), 44u + 2 * 768) << "exactly at the limit: both blocks stay";
    EXPECT_EQ(Le(f, 40), 2u * 768);
    EXPECT_EQ(Le(f, 4), 2u * 768 + 36);
}

TEST(Capture, ALostDeviceThatComesBackGoesOnInTheSameFileAndTellsTheGap)
{
    CaptureRig rig;
    int recordStopped = 0;
    std::vector<int64_t> gaps;
    rig.audio->OnRecordStopped = [&](TAudio*) { ++recordStopped; };
    rig.audio->OnCaptureGap = [&](TAudio*, int64_t ms) { gaps.push_back(ms); };
    ASSERT_TRUE(rig.rec->StartRecording());
    Parts parts;
    ASSERT_TRUE(rig.rec->StartCapture(parts.Make(1)));
    rig.Return(1);
    // Loses the device with a no-driver error; the recorder's stop is waited for through the event
    // loop.
    rig.wave->Lose(MMSYSERR_NODRIVER);
    ASSERT_TRUE(test::PumpUntil([&] { return recordStopped == 1; }));
    EXPECT_FALSE(rig.rec->DeviceOpen);
    EXPECT_TRUE(rig.rec->Capturing) << "the blip ended the capture";
    // Recording restarts with the same capture open, so the next block goes into the same file.
    ASSERT_TRUE(rig.rec->StartRecording()) << rig.audio->LastError;
    rig.Return(2);
    ASSERT_TRUE(test::PumpUntil([&] { return gaps.size() == 1; })) << "the gap went unsaid";
    // The reported gap is the time the device was away, in milliseconds, here under a minute.
    EXPECT_GE(gaps[0], 0);
    EXPECT_LT(gaps[0], 60'000);
    // Once only: a later start with no loss between says nothing.
    ASSERT_TRUE(rig.rec->StopCapture());
    EXPECT_EQ(parts.File(0).size(), 44u + 2 * 768);
    // Both blocks in order, with nothing added for the gap.
    EXPECT_EQ(parts.File(0).substr(44), std::string(768, 1) + std::string(768, 2));
    EXPECT_EQ(Le(parts.File(0), 40), 2u * 768);
    EXPECT_EQ(rig.stopped, 0);
    test::PumpEvents();
    EXPECT_EQ(gaps.size(), 1u);
}

TEST(Capture, StoppingRecordingOnPurposeFinishesTheCaptureEvenAfterALoss)
{
    CaptureRig rig;
    std::vector<int64_t> gaps;
    rig.audio->OnCaptureGap = [&](TAudio*, int64_t ms) { gaps.push_back(ms); };
    ASSERT_TRUE(rig.rec->StartRecording());
    Parts parts;
    ASSERT_TRUE(rig.rec->StartCapture(parts.Make(1)));
    rig.Return(1);
    rig.wave->Lose(MMSYSERR_NODRIVER);
    ASSERT_TRUE(test::PumpUntil([&] { return !rig.rec->DeviceOpen; }));
    ASSERT_TRUE(rig.rec->StopRecording());   // the user picked another device
    EXPECT_FALSE(rig.rec->Capturing);
    // Stopping finished the file with the one block written before the loss.
    EXPECT_EQ(Le(parts.File(0), 40), 768u);
    ASSERT_TRUE(rig.rec->StartRecording());
    test::PumpEvents();
    EXPECT_TRUE(gaps.empty()) << "a gap told of a capture that had ended";
}

} // namespace
} // namespace korvane
