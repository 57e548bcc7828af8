// korvane-analyse on generated audio files and on broken ones.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "integration/analyse_tool_rig.h"
#include "support/signals.h"

namespace korvane {
namespace {

using namespace test;

TEST_F(AnalyseTool, FullScaleSineInBin37)
{
    // 3 * 384 + 100 = 1252 frames: three full 384-frame blocks plus 100 left over, which is why
    // four lines are expected below.
    const auto sine = test::Sine(3 * 384 + 100, 37);
    const auto file = Write("sine.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(sine, sine));
    // Scale 1 and no boost keep the sine's bin at 37 and its level unchanged, so the exact value
    // 416 can be checked.
    const ToolRun run = Analyse({"--timescale", "1", "--no-boost", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << "three full blocks and a short one";
    // rfind with position 0 only matches at the start, so comparing with 0 is a prefix test on the
    // line.
    EXPECT_EQ(lines[0].rfind("{\"frame\":1,\"timeScale\":1,\"boost\":false,\"ch\":[{\"specNow\":[", 0), 0u);
    EXPECT_EQ(lines[3].rfind("{\"frame\":4,", 0), 0u);
    for (int c = 0; c < 2; ++c) {
        const auto now = Array(lines[0], "specNow", c);
        ASSERT_EQ(now.size(), 192u);
        // Bins are numbered from 1 and the array from 0, so index 36 holds bin 37.
        EXPECT_EQ(now[36], 416) << "bin 37 of channel " << c;
        for (int b = 1; b <= 192; ++b) {
            if (b == 37) continue;
            EXPECT_LT(now[static_cast<size_t>(b - 1)], 416) << "bin " << b;
        }
        // The other per-channel arrays only need their full 192 entries here; their values are not
        // checked.
        for (const char* key : {"specDecay", "specAverage", "specPeak", "peakAge"})
            EXPECT_EQ(Array(lines[0], key, c).size(), 192u) << key;
    }
    // specMono occurs once per line, so the default nth of 0 finds it.
    EXPECT_EQ(Array(lines[0], "specMono").size(), 192u);
    EXPECT_NE(lines[0].find("\"frameSum\":"), std::string::npos);
    EXPECT_NE(lines[0].find("\"levelSum\":"), std::string::npos);
    EXPECT_NE(lines[0].find("\"levelDelta\":"), std::string::npos);
}

// The highest level any bin reaches once the window is full, over both channels.
int HighestLevel(const std::vector<std::string>& lines)
{
    // Starting at 0 keeps the result at 0 when no line reaches the window, for example when the
    // output has 40 lines or fewer.
    int high = 0;
    for (size_t i = 40; i < lines.size(); ++i)
        for (int c = 0; c < 2; ++c)
            for (int v : Array(lines[i], "specNow", c)) high = std::max(high, v);
    return high;
}

TEST_F(AnalyseTool, AToneAboveTheTimeScalesBandLightsNoBin)
{
    struct Case {
        int T;
        double above, inside;   // Hz
    };
    // For each time scale, one tone lies above the band that scale draws and one lies inside it.
    for (const Case c : {Case{2, 15000, 4000}, Case{3, 10000, 1000}, Case{7, 5000, 1000}, Case{32, 2000, 300}}) {
        SCOPED_TRACE(c.T);
        const auto tone = [&](double hz) {
            // 120 * 384 frames give 120 blocks; hz * 384 / 44100 is the number of cycles in 384
            // frames at 44100, so 1000 Hz gives about 8.71.
            return test::Sine(120 * 384, hz * 384 / 44100, 384, 120);
        };
        const auto high = tone(c.above), low = tone(c.inside);
        const auto args = [&](const fs::path& f) {
            return std::vector<std::string>{"--timescale", std::to_string(c.T), f.string()};
        };
        const ToolRun in = Analyse(args(Write("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(low, low))));
        const ToolRun out = Analyse(args(Write("out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(high, high))));
        ASSERT_EQ(in.exitCode, 0) << in.err;
        ASSERT_EQ(out.exitCode, 0) << out.err;
        const int inBand = HighestLevel(Lines(in.out));
        EXPECT_GT(inBand, 300);
        // The tone above the band may reach at most a tenth of the level the in-band tone reached
        // at the same scale.
        EXPECT_LE(HighestLevel(Lines(out.out)), inBand / 10);
    }
}

TEST_F(AnalyseTool, MonoFlacGoesToBothChannelsAndMatchesTheSameWav)
{
    // 2000 frames are five full blocks (1920) plus 80, which gives the six lines expected below.
    const auto signal = test::Sine(2000, 11.5, 384, 90);
    // FLAC takes no 8-bit samples. Write puts each 8-bit step in the top byte, so the 16-bit
    // values are exact multiples of 256 and decode back to the same steps.
    const auto flac = Write("mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, signal);
    const auto wav = Write("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(signal, signal));
    const ToolRun fromFlac = Analyse({flac.string()});
    const ToolRun fromWav = Analyse({wav.string()});
    ASSERT_EQ(fromFlac.exitCode, 0) << fromFlac.err;
    ASSERT_EQ(fromWav.exitCode, 0) << fromWav.err;
    // Byte-equal output shows that the one mono channel feeds both sides exactly like the
    // duplicated stereo file.
    EXPECT_EQ(fromFlac.out, fromWav.out);
    const auto lines = Lines(fromFlac.out);
    ASSERT_EQ(lines.size(), 6u);
    // With no options given, the header shows time scale 3 and boost on.
    EXPECT_EQ(lines[5].rfind("{\"frame\":6,\"timeScale\":3,\"boost\":true,", 0), 0u);
    EXPECT_EQ(Array(lines[5], "specDecay", 0), Array(lines[5], "specDecay", 1));
}

TEST_F(AnalyseTool, MoreChannelsAreMixedDownWithTheCentreAndSurroundsInBothSides)
{
    // 5.1 in the usual order, a tone of its own in each channel (bins 10 to 60
    // at scale 1): L and R their own sides, the centre both, the surrounds
    // their sides, the LFE neither.
    const int bins[6] = {10, 20, 30, 40, 50, 60};
    std::vector<std::vector<uint8_t>> tones;
    // Each tone is one 384-frame block, so the file yields a single line.
    for (int b : bins) tones.push_back(test::Sine(384, b, 384, 100));
    std::vector<uint8_t> frames;
    // Frames are interleaved in channel order L, R, C, LFE, Ls, Rs, one sample of each tone per
    // frame.
    for (size_t i = 0; i < 384; ++i)
        for (const auto& t : tones) frames.push_back(t[i]);
    const auto file = Write("six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 44100, frames);
    const ToolRun run = Analyse({"--timescale=1", "--no-boost", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const auto left = Array(lines[0], "specNow", 0), right = Array(lines[0], "specNow", 1);
    // A bin counts as lit above 200, well below the 416 of a full-scale sine.
    const auto lit = [](const std::vector<int>& row, int bin) { return row[static_cast<size_t>(bin - 1)] > 200; };
    EXPECT_TRUE(lit(left, 10));
    EXPECT_FALSE(lit(right, 10));
    EXPECT_TRUE(lit(right, 20));
    EXPECT_FALSE(lit(left, 20));
    EXPECT_TRUE(lit(left, 30) && lit(right, 30)) << "the centre, its dialogue, on both sides";
    EXPECT_FALSE(lit(left, 40) || lit(right, 40)) << "the LFE is left out";
    EXPECT_TRUE(lit(left, 50));
    EXPECT_FALSE(lit(right, 50));
    EXPECT_TRUE(lit(right, 60));
    EXPECT_FALSE(lit(left, 60));
    // Index 29 is the centre's bin 30 and index 9 is the left's bin 10.
    EXPECT_LT(left[29], left[9]) << "the centre at -3 dB";
}

TEST_F(AnalyseTool, WiderSamplesRoundToTheNearest8BitStep)
{
    // 16-bit values 256 * v + 127 round down to v, + 129 round up; +32767 clips.
    const fs::path p = dir / "wide.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const auto sine = test::Sine(384, 30);
    std::vector<short> samples;
    for (size_t i = 0; i < 384; ++i) {
        const int v = sine[i] - 128;
        // The left channel sits 127 off a step and must round to v: for v = 5 and odd i, 1407
        // becomes 5.
        samples.push_back(static_cast<short>(v * 256 + (i % 2 ? 127 : -127)));
        // The right channel sits 129 past the step on the far side and must round back to v: for v
        // = 5 and odd i, 4 * 256 + 129 = 1153 becomes 5. At v = 127 the largest 16-bit value is
        // written instead.
        samples.push_back(static_cast<short>(v == 127 ? 32767 : v * 256 + (i % 2 ? 129 : -129) - (i % 2 ? 256 : -256)));
    }
    // 384 frames, the same single block as the exact file.
    sf_writef_short(f, samples.data(), 384);
    sf_close(f);
    const auto exact = Write("exact.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(sine, sine));
    const ToolRun wide = Analyse({p.string()}), reference = Analyse({exact.string()});
    ASSERT_EQ(wide.exitCode, 0) << wide.err;
    // If rounding works, the 16-bit file and the exact 8-bit file give the same output, byte for
    // byte.
    EXPECT_EQ(wide.out, reference.out);
}

TEST_F(AnalyseTool, EveryRateIsDrawnAtItsOwnFrequencies)
{
    // 1 kHz peaks in the bin of 1 kHz, bin 26 (995 Hz) at scale 3, at every
    // rate; in the 96 kHz file a 40 kHz component beside it, far above what
    // 44100 holds, lights nothing.
    for (const int rate : {8000, 22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        // Two thirds of a second at each rate, for example 5333 frames at 8000.
        const int n = rate * 2 / 3;
        std::vector<uint8_t> frames;
        for (int k = 0; k < n; ++k) {
            double v = 80 * std::sin(2 * M_PI * 1000.0 * k / rate);
            // 40 kHz is below 96000's Nyquist limit of 48 kHz, so the file really holds it, yet it
            // is above 22050.
            if (rate == 96000) v += 40 * std::sin(2 * M_PI * 40000.0 * k / rate);
            const auto s = static_cast<uint8_t>(std::lround(128 + v));
            frames.insert(frames.end(), {s, s});
        }
        // 16-bit storage keeps the rounded 8-bit values exact, as in the FLAC test.
        const auto file = Write("rate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, frames);
        const ToolRun run = Analyse({"--no-boost", file.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "nothing to warn of";
        const auto lines = Lines(run.out);
        // 44100 * 2 / 3 = 29400 frames, or about 76.6 blocks of 384, so the line count follows
        // 44100 time whatever the file's rate.
        EXPECT_NEAR(static_cast<double>(lines.size()), 44100 * 2 / 3 / 384.0, 1.5) << "two thirds of a second at 44100";
        ASSERT_GT(lines.size(), 20u);
        const auto row = Array(lines[20], "specNow", 0);
        const auto peak = std::max_element(row.begin(), row.end());
        // Subtracting the iterator from begin gives the 0-based index; adding 1 turns it into the
        // bin number.
        EXPECT_EQ(peak - row.begin() + 1, 26);
        for (size_t b = 0; b < row.size(); ++b)
            if (b + 1 < 23 || b + 1 > 29) EXPECT_LT(row[b], *peak / 2) << "bin " << b + 1;
    }
}

TEST_F(AnalyseTool, BadInputFailsWithOneLine)
{
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "This is not audio, just some words in a text file.\n";
    const fs::path empty = dir / "empty.wav";
    std::ofstream(empty).close();
    const auto noFrames = Write("silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, {});
    // 2 * 4000 bytes are 4000 stereo frames; this valid file sits behind every bad option below,
    // so only the option is at fault.
    const auto whole = Write("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, test::RandomBytes(2 * 4000, 8));
    // Cut in half: each format's header states its audio chunk's full length.
    std::vector<std::string> truncated;
    for (const auto& [name, format] : {std::pair{"truncated.wav", SF_FORMAT_WAV}, {"truncated.aiff", SF_FORMAT_AIFF},
                                       {"truncated.au", SF_FORMAT_AU}}) {
        const auto full = Write(std::string("full-") + name, format | SF_FORMAT_PCM_16, 2, 44100,
                                test::RandomBytes(2 * 4000, 8));
        fs::copy_file(full, dir / name);
        // Halving the file leaves a header that claims twice the audio that is left.
        fs::resize_file(dir / name, fs::file_size(full) / 2);
        truncated.push_back((dir / name).string());
    }
    const fs::path fifo = dir / "nobody-writes.fifo";
    // Nothing ever writes to this FIFO. Finish's deadline turns a tool that blocks on it into a
    // failure rather than a stuck test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The test's own folder is passed where a file is expected.
    const std::string unreadableDir = dir.string();

    // Scales 0 and 33 lie just outside 1 and 32, the smallest and largest scales used elsewhere in
    // these tests.
    const std::vector<std::vector<std::string>> cases = {
        {(dir / "missing.wav").string()},
        {text.string()},
        {empty.string()},
        {noFrames.string()},
        {truncated[0]},
        {truncated[1]},
        {truncated[2]},
        {unreadableDir},
        {fifo.string()},
        {"/dev/zero"},
        {"--timescale", "0", whole.string()},
        {"--timescale", "33", whole.string()},
        {"--timescale", "abc", whole.string()},
        {"--timescale"},
        {"--loud", whole.string()},
        {},
        {whole.string(), whole.string()},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ToolRun run = Analyse(args);
        // Every bad input must exit with 2, print nothing on stdout and write exactly one stderr
        // line with the tool's prefix.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty()) << "no JSON at all on failure, got " << run.out.size() << " bytes";
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("korvane-analyse: ", 0), 0u) << run.err;
    }
}

TEST_F(AnalyseTool, VersionAndHelpPrintAndExit)
{
    const std::string version = std::string("korvane-analyse ") + KORVANE_VERSION + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string printed;   // all of stdout, or a line of it when `whole` is false
        bool whole;
    };
    const std::vector<Case> cases = {
        {{"--version"}, version, true},
        {{"--timescale", "5", "--version", "any.wav"}, version, true},
        {{"--help"}, "  --version        Print the version and exit.", false},
        {{"--help"}, "FILE - reads standard input.", false},
    };
    for (const auto& c : cases) {
        // Every case has at least one argument, so args[0] exists.
        SCOPED_TRACE(c.args[0] + " " + c.printed);
        const ToolRun run = Analyse(c.args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        if (c.whole) {
            EXPECT_EQ(run.out, c.printed);
        } else {
            const auto lines = Lines(run.out);
            // Help text is matched by whole lines, so the layout and spacing must be exact.
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.printed), lines.end()) << run.out;
        }
    }
}

// Nothing at all is said to be empty, however it comes.
TEST_F(AnalyseTool, AnEmptyInputSaysSo)
{
    const fs::path empty = dir / "empty.wav";
    std::ofstream(empty).close();
    struct Case {
        const char* how;
        std::function<ToolRun()> run;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a file", [&] { return Analyse({empty.string()}); }, empty.string() + " is empty"},
        {"a file as stdin",
         [&] {
             // O_CLOEXEC does not stop the child from getting it: dup2 onto descriptor 0 gives the
             // copy no close-on-exec flag.
             const int fd = ::open(empty.c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_GE(fd, 0);
             // The designated initializer sets only the tool's stdin; stdout and stderr still go
             // to files in dir.
             const ToolRun run = Analyse({"-"}, {.in = fd});
             ::close(fd);
             return run;
         },
         "standard input is empty"},
        {"a pipe as stdin",
         [&] {
             PipedInput in;
             // Start comes before Send, so the read end is still open when the file actions copy
             // it into the child.
             const pid_t pid = Start({"--csv", "-"}, {.in = in.ReadEnd()});
             // An empty string makes the writer thread close the write end at once, so the tool
             // sees end of input with no bytes.
             in.Send("");
             // PipedInput's destructor joins the writer thread after Finish returns.
             return Finish(pid);
         },
         "standard input is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const ToolRun run = c.run();
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // The whole of stderr is compared, so the message must be exactly one line.
        EXPECT_EQ(run.err, "korvane-analyse: " + c.says + "\n");
    }
}

} // namespace
} // namespace korvane
