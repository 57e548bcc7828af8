// Recording to a capture stream while recording runs: the header the
// recorder writes, finishing the file without closing the device, and a
// write that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/audio_rig.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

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
    ~FullBuf() override { *out_ = str(); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const auto end = static_cast<size_t>(pubseekoff(0, std::ios::cur, std::ios::out));
        if (end + static_cast<size_t>(n) > room_ && end + static_cast<size_t>(n) > str().size()) {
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
    FullStream(std::string* out, size_t room) : std::iostream(nullptr), buf(out, room) { rdbuf(&buf); }
    FullBuf buf;
};

struct CaptureRig : test::AudioRig {
    std::string kept;
    int stopped = 0;
    CaptureRig()
    {
        ConfigureAsTheProgram();
        audio->OnCaptureStopped = [this](TAudio*) { ++stopped; };
    }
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
    EXPECT_EQ(rig.rec->CaptureBytes(), 868u);
    ASSERT_TRUE(rig.rec->StopCapture()) << rig.audio->LastError;
    rig.Return(4);   // after it: not in the file either

    EXPECT_TRUE(rig.rec->DeviceOpen) << "recording goes on";
    EXPECT_EQ(rig.wave->Queued(), 4u);
    EXPECT_FALSE(rig.rec->Capturing);
    EXPECT_EQ(rig.rec->CaptureStream, nullptr);
    const std::string& f = rig.kept;
    ASSERT_EQ(f.size(), 44u + 868);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(f.substr(36, 4), "data");
    const std::vector<uint32_t> fields = {Le(f, 4), Le(f, 16), Le(f, 20, 2), Le(f, 22, 2), Le(f, 24),
                                          Le(f, 28), Le(f, 32, 2), Le(f, 34, 2), Le(f, 40)};
    EXPECT_EQ(fields, (std::vector<uint32_t>{868 + 36, 16, 1, 2, 44100, 88200, 2, 8, 868}));
    EXPECT_EQ(f.substr(44, 768), std::string(768, 2));
    EXPECT_EQ(f.substr(44 + 768), std::string(100, 3));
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
    EXPECT_EQ(Le(f, 4), 36u + 2 * 768);
    EXPECT_EQ(Le(f, 40), 2u * 768);
    EXPECT_EQ(f.substr(44 + 768, 768), std::string(768, 2));
    rig.Return(6);
    EXPECT_TRUE(rig.rec->DeviceOpen) << "recording goes on";
    EXPECT_EQ(rig.wave->Queued(), 4u);
    test::PumpEvents();
    EXPECT_EQ(rig.stopped, 1) << "reported once";
}

TEST(Capture, AFailureNoticeOfAnEarlierCaptureLeavesTheNextOneAlone)
{
    CaptureRig rig;
    ASSERT_TRUE(rig.rec->StartRecording());
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&rig.kept, 44)));
    rig.Return(1);   // fails; its notice is still on its way
    ASSERT_TRUE(rig.rec->StopCapture());
    std::string second;
    ASSERT_TRUE(rig.rec->StartCapture(std::make_unique<FullStream>(&second, 1 << 20)));
    test::PumpEvents();
    EXPECT_TRUE(rig.rec->Capturing) << "the stale notice stopped the new capture";
    rig.Return(2);
    EXPECT_EQ(rig.rec->CaptureBytes(), 768u);
    ASSERT_TRUE(rig.rec->StopRecording());   // finishes the file while `second` is still here
}

} // namespace
} // namespace korvane
