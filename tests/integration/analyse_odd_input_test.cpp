// korvane-analyse on valid files with unusual headers, on headers that promise
// more than the file holds, and on FIFOs whose writer pauses or goes away.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "integration/analyse_tool_rig.h"
#include "support/signals.h"

namespace korvane {
namespace {

using namespace test;

void Put(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

uint32_t Le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

void SetLe32(std::string& b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// FLAC's STREAMINFO, the first block after "fLaC" and its 4-byte header: the
// 36-bit total sample count is the low nibble of byte 21 and bytes 22 to 25.
void SetFlacTotalSamples(std::string& b, uint64_t total)
{
    ASSERT_EQ(b.substr(0, 4), "fLaC");
    ASSERT_EQ(b[4] & 0x7F, 0) << "STREAMINFO first";
    b[21] = static_cast<char>((b[21] & 0xF0) | (total >> 32 & 0x0F));
    for (size_t i = 0; i < 4; ++i) b[22 + i] = static_cast<char>(total >> (24 - 8 * i) & 0xFF);
}

struct Opened {
    SF_INFO info{};
    std::string log;
};

// What libsndfile itself makes of a file: proof that a patch did what it meant.
Opened Probe(const fs::path& p)
{
    Opened o;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &o.info);
    if (!f) return o;
    char log[8192] = {};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    o.log = log;
    sf_close(f);
    return o;
}

std::vector<uint8_t> TestSignal(int blocks)
{
    return Interleave(Sine(blocks * 384, 37.25, 384, 100), RandomBytes(blocks * 384, 17));
}

// Valid files whose headers libsndfile comments on, or whose length it cannot
// know: every frame reads, so each is analysed exactly like the file before
// the patch.
TEST_F(AnalyseTool, ValidFilesWithOddHeadersAreAnalysedToTheEnd)
{
    struct Case {
        const char* name;
        int format;
        std::function<void(std::string&)> patch;
        std::function<void(const Opened&)> libsndfileSays;
    };
    const std::vector<Case> cases = {
        {"unknown-length.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         [](std::string& b) { SetFlacTotalSamples(b, 0); },
         [](const Opened& o) { EXPECT_EQ(o.info.frames, SF_COUNT_MAX) << "length unknown"; }},
        // As a common converter writes it: Bytes/sec one more than rate * block align / samples per block.
        {"ima-adpcm-bytes-per-sec.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM,
         [](std::string& b) {
             ASSERT_EQ(b.substr(12, 4), "fmt ");
             SetLe32(b, 28, Le32(b, 28) + 1);
         },
         [](const Opened& o) { EXPECT_NE(o.log.find("Bytes/sec"), std::string::npos) << o.log; }},
        // A writer that counted the RIFF header itself in the RIFF size.
        {"riff-size-too-large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         [](std::string& b) { SetLe32(b, 4, Le32(b, 4) + 8); },
         [](const Opened& o) { EXPECT_NE(o.log.find("RIFF"), std::string::npos) << o.log; }},
    };
    const auto signal = TestSignal(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path original = Write(std::string("original-") + c.name, c.format, 2, 44100, signal);
        const ToolRun reference = Analyse({original.string()});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        ASSERT_GE(Lines(reference.out).size(), 12u);

        std::string bytes = Slurp(original);
        c.patch(bytes);
        const fs::path patched = dir / c.name;
        Put(patched, bytes);
        const Opened o = Probe(patched);
        c.libsndfileSays(o);
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            EXPECT_NE(o.log.find("(should be "), std::string::npos) << o.log;
        }

        const ToolRun run = Analyse({patched.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, reference.out);
    }
}

// A header that promises 2^35 frames: the frames there are analysed in bounded
// memory, then the shortfall is reported.
TEST_F(AnalyseTool, AHeaderPromisingMoreFramesThanTheFileHoldsIsRefusedAtItsEnd)
{
    const fs::path original = Write("original.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, TestSignal(5));
    const ToolRun reference = Analyse({original.string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::string bytes = Slurp(original);
    SetFlacTotalSamples(bytes, uint64_t{1} << 35);
    Put(dir / "huge.flac", bytes);
    ASSERT_EQ(Probe(dir / "huge.flac").info.frames, sf_count_t{1} << 35);

    const ToolRun run = Analyse({(dir / "huge.flac").string()});
    EXPECT_EQ(run.exitCode, 2);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("korvane-analyse: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("truncated"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("34359738368"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, reference.out) << "every frame that reads is analysed";
}

// A FIFO the test writes through a read-write descriptor of its own, so that
// neither end's open waits for the other; closing it is the writer going away.
class Fifo {
public:
    explicit Fifo(const fs::path& p) : path(p)
    {
        EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
        fd_ = open(p.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~Fifo() { Close(); }

    // Whole writes stay within the pipe's 64 KiB, so they never wait for the reader.
    void Write(std::string_view bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    size_t Unread() const
    {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
    }
    void Close()
    {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    const fs::path path;

private:
    int fd_ = -1;
};

bool PollUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

constexpr int kStreamBlocks = 24, kFirstBlocks = 8;
constexpr size_t kBlockBytes = 384 * 2 * 2;   // 16-bit stereo

// WAV and AU state their audio's length; W64 on a pipe leaves libsndfile
// without one. Each is analysed as it arrives and ends like the file.
TEST_F(AnalyseTool, AFifoIsAnalysedAsItArrives)
{
    for (const auto& [name, format] : {std::pair{"stream.wav", SF_FORMAT_WAV}, {"stream.au", SF_FORMAT_AU},
                                       {"stream.w64", SF_FORMAT_W64}}) {
        SCOPED_TRACE(name);
        const fs::path file = Write(name, format | SF_FORMAT_PCM_16, 2, 44100, TestSignal(kStreamBlocks));
        const ToolRun reference = Analyse({file.string()});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        ASSERT_EQ(Lines(reference.out).size(), static_cast<size_t>(kStreamBlocks));
        const std::string bytes = Slurp(file);
        const size_t header = bytes.size() - kStreamBlocks * kBlockBytes, first = header + kFirstBlocks * kBlockBytes;

        Fifo fifo(dir / (std::string(name) + ".fifo"));
        fifo.Write(std::string_view(bytes).substr(0, first));
        const pid_t pid = Start({fifo.path.string()});
        // Lines come while the writer still holds the rest back.
        EXPECT_TRUE(PollUntil([&] { return std::ranges::count(Slurp(OutPath()), '\n') == kFirstBlocks; }))
            << Slurp(OutPath()).size() << " bytes of output";
        fifo.Write(std::string_view(bytes).substr(first));
        fifo.Close();
        const ToolRun run = Finish(pid);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, reference.out);
    }
}

TEST_F(AnalyseTool, AFifoWhoseWriterGoesAwayEarlyFailsAfterWhatArrived)
{
    const fs::path file = Write("stream.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, TestSignal(kStreamBlocks));
    const ToolRun reference = Analyse({file.string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const std::string bytes = Slurp(file);
    const size_t header = bytes.size() - kStreamBlocks * kBlockBytes;

    Fifo fifo(dir / "cut.fifo");
    fifo.Write(std::string_view(bytes).substr(0, header + kFirstBlocks * kBlockBytes));
    const pid_t pid = Start({fifo.path.string()});
    ASSERT_TRUE(PollUntil([&] { return fifo.Unread() == 0; })) << "the tool read nothing";
    fifo.Close();
    const ToolRun run = Finish(pid);
    EXPECT_EQ(run.exitCode, 2);
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find("truncated"), std::string::npos) << run.err;
    const auto expected = Lines(reference.out), got = Lines(run.out);
    ASSERT_EQ(got.size(), static_cast<size_t>(kFirstBlocks));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
}

// TMPDIR for the tools the test starts, as it was once the test is done.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const fs::path& p)
    {
        if (const char* v = std::getenv("TMPDIR")) saved_ = v;
        EXPECT_EQ(setenv("TMPDIR", p.c_str(), 1), 0);
    }
    ~ScopedTmpdir()
    {
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> saved_;
};

// "-" is standard input, a file there or a pipe, analysed like the file
// itself. FLAC, CAF and RF64 are among the formats libsndfile cannot read
// from a pipe as it comes; the temporary copy that takes their place is gone
// by the end.
TEST_F(AnalyseTool, StandardInputIsAnalysedLikeTheFile)
{
    const fs::path scratch = dir / "tmp";
    fs::create_directory(scratch);
    const ScopedTmpdir tmpdir(scratch);

    for (const auto& [name, format] : {std::pair{"in.wav", SF_FORMAT_WAV}, {"in.au", SF_FORMAT_AU},
                                       {"in.flac", SF_FORMAT_FLAC}, {"in.caf", SF_FORMAT_CAF},
                                       {"in.rf64", SF_FORMAT_RF64}}) {
        SCOPED_TRACE(name);
        const fs::path file = Write(name, format | SF_FORMAT_PCM_16, 2, 44100, TestSignal(12));
        const ToolRun reference = Analyse({"--csv", file.string()});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        ASSERT_EQ(Lines(reference.out).size(), 13u);

        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const ToolRun fromFile = Analyse({"--csv", "-"}, {.in = fd});
        ::close(fd);
        PipedInput piped;
        const pid_t pid = Start({"--csv", "-"}, {.in = piped.ReadEnd()});
        piped.Send(Slurp(file));
        const ToolRun fromPipe = Finish(pid);

        for (const auto& [how, run] : {std::pair{"from the file", fromFile}, {"from a pipe", fromPipe}}) {
            SCOPED_TRACE(how);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, reference.out);
        }
        EXPECT_TRUE(fs::is_empty(scratch)) << "a temporary file was left behind";
    }
}

// A damaged MP3: the decoder's own notes never reach the user; the tool
// says what is wrong in one line of its own.
TEST_F(AnalyseTool, ADamagedMp3GetsOneLineOfOursAndNoneOfTheDecoders)
{
    const fs::path mp3 = dir / "tone.mp3";
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        SNDFILE* f = sf_open(mp3.c_str(), SFM_WRITE, &info);
        if (!f) GTEST_SKIP() << "this libsndfile writes no MP3: " << sf_strerror(nullptr);
        std::vector<short> s(2 * 88200);
        for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<short>(10000 * std::sin(0.05 * static_cast<double>(k)));
        sf_write_short(f, s.data(), static_cast<sf_count_t>(s.size()));
        sf_close(f);
    }
    // Bytes of the frames overwritten here and there: the decoder complains of each.
    std::string bytes = Slurp(mp3);
    uint32_t noise = 3;
    for (size_t k = 2000; k < bytes.size(); k += 97) {
        noise = noise * 1103515245 + 12345;
        bytes[k] = static_cast<char>(noise >> 16);
    }
    Put(dir / "damaged.mp3", bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--csv", (dir / "damaged.mp3").string()},
          std::vector<std::string>{"--png", (dir / "damaged.png").string(), (dir / "damaged.mp3").string()}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = Analyse(args);
        EXPECT_EQ(run.exitCode, 2);
        ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("korvane-analyse: ", 0), 0u) << run.err;
    }
}

} // namespace
} // namespace korvane
