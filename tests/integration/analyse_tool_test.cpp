// korvane-analyse on generated audio files and on broken ones.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/signals.h"

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AnalyseTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-analyse-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ToolRun Analyse(std::vector<std::string> args)
    {
        args.insert(args.begin(), KORVANE_ANALYSE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ToolRun run;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = Slurp(outPath);
        run.err = Slurp(errPath);
        return run;
    }

    // Writes frames (channel-interleaved, 0..255 with 128 silence) in the given format.
    fs::path Write(const std::string& name, int format, int channels, int rate, const std::vector<uint8_t>& interleaved)
    {
        const fs::path p = dir / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (!f) return p;
        std::vector<int> samples;
        for (uint8_t v : interleaved) samples.push_back((static_cast<int>(v) - 128) << 24);
        sf_writef_int(f, samples.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
        sf_close(f);
        return p;
    }

    fs::path dir;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// The 192 numbers of array `key` in the n-th object (0 left, 1 right) that has it.
std::vector<int> Array(const std::string& line, const std::string& key, int nth = 0)
{
    size_t at = 0;
    for (int i = 0; i <= nth; ++i) {
        at = line.find("\"" + key + "\":[", at);
        if (at == std::string::npos) return {};
        at += key.size() + 4;
    }
    std::vector<int> values;
    std::stringstream ss(line.substr(at, line.find(']', at) - at));
    for (std::string item; std::getline(ss, item, ',');) values.push_back(std::stoi(item));
    return values;
}

std::vector<uint8_t> Interleave(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < left.size(); ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

TEST_F(AnalyseTool, FullScaleSineInBin37)
{
    const auto sine = test::Sine(3 * 384 + 100, 37);
    const auto file = Write("sine.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(sine, sine));
    const ToolRun run = Analyse({"--timescale", "1", "--no-boost", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << "three full blocks and a short one";
    EXPECT_EQ(lines[0].rfind("{\"frame\":1,\"timeScale\":1,\"boost\":false,\"ch\":[{\"specNow\":[", 0), 0u);
    EXPECT_EQ(lines[3].rfind("{\"frame\":4,", 0), 0u);
    for (int c = 0; c < 2; ++c) {
        const auto now = Array(lines[0], "specNow", c);
        ASSERT_EQ(now.size(), 192u);
        EXPECT_EQ(now[36], 416) << "bin 37 of channel " << c;
        for (int b = 1; b <= 192; ++b) {
            if (b == 37) continue;
            EXPECT_LT(now[static_cast<size_t>(b - 1)], 416) << "bin " << b;
        }
        for (const char* key : {"specDecay", "specAverage", "specPeak", "peakAge"})
            EXPECT_EQ(Array(lines[0], key, c).size(), 192u) << key;
    }
    EXPECT_EQ(Array(lines[0], "specMono").size(), 192u);
    EXPECT_NE(lines[0].find("\"frameSum\":"), std::string::npos);
    EXPECT_NE(lines[0].find("\"levelSum\":"), std::string::npos);
    EXPECT_NE(lines[0].find("\"levelDelta\":"), std::string::npos);
}

TEST_F(AnalyseTool, MonoFlacGoesToBothChannelsAndMatchesTheSameWav)
{
    const auto signal = test::Sine(2000, 11.5, 384, 90);
    const auto flac = Write("mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, signal);
    const auto wav = Write("stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(signal, signal));
    const ToolRun fromFlac = Analyse({flac.string()});
    const ToolRun fromWav = Analyse({wav.string()});
    ASSERT_EQ(fromFlac.exitCode, 0) << fromFlac.err;
    ASSERT_EQ(fromWav.exitCode, 0) << fromWav.err;
    EXPECT_EQ(fromFlac.out, fromWav.out);
    const auto lines = Lines(fromFlac.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5].rfind("{\"frame\":6,\"timeScale\":3,\"boost\":true,", 0), 0u);
    EXPECT_EQ(Array(lines[5], "specDecay", 0), Array(lines[5], "specDecay", 1));
}

TEST_F(AnalyseTool, KeepsTheFirstTwoOfMoreChannels)
{
    const auto loud = test::Sine(384, 20), quiet = test::Constant(384, 128), noise = test::RandomBytes(384, 3);
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < 384; ++i) frames.insert(frames.end(), {loud[i], quiet[i], noise[i]});
    const auto file = Write("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 3, 44100, frames);
    const ToolRun run = Analyse({"--timescale=1", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GT(Array(lines[0], "specNow", 0)[19], 400);
    for (int v : Array(lines[0], "specNow", 1)) EXPECT_EQ(v, 0);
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
        samples.push_back(static_cast<short>(v * 256 + (i % 2 ? 127 : -127)));
        samples.push_back(static_cast<short>(v == 127 ? 32767 : v * 256 + (i % 2 ? 129 : -129) - (i % 2 ? 256 : -256)));
    }
    sf_writef_short(f, samples.data(), 384);
    sf_close(f);
    const auto exact = Write("exact.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(sine, sine));
    const ToolRun wide = Analyse({p.string()}), reference = Analyse({exact.string()});
    ASSERT_EQ(wide.exitCode, 0) << wide.err;
    EXPECT_EQ(wide.out, reference.out);
}

TEST_F(AnalyseTool, OtherSampleRatesWarnOnce)
{
    const auto file = Write("rate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 48000, test::RandomBytes(2 * 500, 5));
    const ToolRun run = Analyse({file.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Lines(run.err).size(), 1u);
    EXPECT_NE(run.err.find("48000"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u);
}

TEST_F(AnalyseTool, BadInputFailsWithOneLine)
{
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "This is not audio, just some words in a text file.\n";
    const fs::path empty = dir / "empty.wav";
    std::ofstream(empty).close();
    const auto noFrames = Write("silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, {});
    const auto whole = Write("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, test::RandomBytes(2 * 4000, 8));
    const fs::path truncated = dir / "truncated.wav";
    fs::copy_file(whole, truncated);
    fs::resize_file(truncated, fs::file_size(whole) / 2);
    const std::string unreadableDir = dir.string();

    const std::vector<std::vector<std::string>> cases = {
        {(dir / "missing.wav").string()},
        {text.string()},
        {empty.string()},
        {noFrames.string()},
        {truncated.string()},
        {unreadableDir},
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
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty()) << "no JSON at all on failure, got " << run.out.size() << " bytes";
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("korvane-analyse: ", 0), 0u) << run.err;
    }
}

} // namespace
} // namespace korvane
