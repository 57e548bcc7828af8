// korvane-analyse: runs an audio file through the analyser, block by block,
// and prints the analysis state after each frame as one JSON line.
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "analysis/sample_window.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"

namespace {

using namespace korvane;

constexpr const char* kUsage = "usage: korvane-analyse [--timescale T] [--no-boost] FILE";

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "korvane-analyse: %s\n", what.c_str());
    std::exit(2);
}

struct Options {
    int32_t timeScale = kDefaultTimeScale;
    bool boost = true;
    std::string file;
};

int32_t ParseTimeScale(std::string_view text)
{
    if (text.empty() || text.size() > 2) Fail("--timescale takes a whole number from 1 to 32, not '" + std::string(text) + "'");
    int32_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') Fail("--timescale takes a whole number from 1 to 32, not '" + std::string(text) + "'");
        v = v * 10 + (ch - '0');
    }
    if (v < kMinTimeScale || v > kMaxTimeScale) Fail("--timescale takes a whole number from 1 to 32, not '" + std::string(text) + "'");
    return v;
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--timescale") {
            if (i + 1 >= argc) Fail("--timescale needs a value; " + std::string(kUsage));
            o.timeScale = ParseTimeScale(argv[++i]);
        } else if (arg.starts_with("--timescale=")) {
            o.timeScale = ParseTimeScale(arg.substr(12));
        } else if (arg == "--no-boost") {
            o.boost = false;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", kUsage);
            std::exit(0);
        } else if (arg.size() > 1 && arg[0] == '-') {
            Fail("unknown option '" + std::string(arg) + "'; " + kUsage);
        } else if (haveFile) {
            Fail("only one FILE, please; " + std::string(kUsage));
        } else {
            o.file = arg;
            haveFile = true;
        }
    }
    if (!haveFile) Fail(std::string("no FILE given; ") + kUsage);
    return o;
}

// libsndfile reads a file cut short as far as it goes, noting in its log a
// chunk whose stated length is larger than what the file holds, as in
// "data : 32000 (should be 9956)". A stated length of 0xFFFFFFFF is the
// streaming writers' "unknown", not a promise.
bool HeaderPromisesMore(SNDFILE* f)
{
    char log[8192] = {};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* at = std::strstr(log, "(should be "); at; at = std::strstr(at + 1, "(should be ")) {
        const char* lineStart = at;
        while (lineStart > log && lineStart[-1] != '\n') --lineStart;
        const char* colon = std::strchr(lineStart, ':');
        if (!colon || colon > at) continue;
        const unsigned long long stated = std::strtoull(colon + 1, nullptr, 10);
        const unsigned long long actual = std::strtoull(at + 11, nullptr, 10);
        if (stated > actual && stated != 0xFFFFFFFFull) return true;
    }
    return false;
}

// The analyser's input: interleaved left/right unsigned 8-bit, 128 silence.
std::vector<uint8_t> ReadAsStereo8(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) Fail(path + " is a directory, not an audio file");
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        // libsndfile words a missing file as a system error; say it plainly.
        if (FILE* probe = std::fopen(path.c_str(), "rb")) {
            std::fclose(probe);
            Fail("cannot read " + path + ": " + sf_strerror(nullptr));
        }
        Fail("cannot open " + path + ": " + std::strerror(errno));
    }
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(f, sf_close);
    if (info.channels < 1) Fail(path + " has no channels");
    if (HeaderPromisesMore(f)) Fail(path + " is truncated: its header promises more audio than the file holds");
    if (info.frames <= 0) Fail(path + " holds no audio frames");
    if (info.samplerate != 44100)
        std::fprintf(stderr, "korvane-analyse: warning: %s is %d Hz; analysed as if it were 44100 Hz\n",
                     path.c_str(), info.samplerate);

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(info.frames) * 2);
    constexpr sf_count_t kChunk = 4096;
    std::vector<double> buf(static_cast<size_t>(kChunk * info.channels));
    sf_count_t total = 0;
    for (;;) {
        const sf_count_t got = sf_readf_double(f, buf.data(), kChunk);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const double* frame = &buf[static_cast<size_t>(i * info.channels)];
            for (int c = 0; c < 2; ++c) {
                // Normalised to [-1, 1): x * 128 is exact for every integer
                // format up to 32 bits; round to the nearest 8-bit step, clip.
                const double x = frame[info.channels > 1 ? c : 0] * 128;
                double v = std::isnan(x) ? 0 : std::nearbyint(x);
                if (v < -128) v = -128;
                if (v > 127) v = 127;
                out.push_back(static_cast<uint8_t>(static_cast<int>(v) + 128));
            }
        }
        total += got;
    }
    if (sf_error(f) != SF_ERR_NO_ERROR) Fail("cannot read " + path + ": " + sf_strerror(f));
    if (total < info.frames)
        Fail(path + " is truncated: its header promises " + std::to_string(info.frames) +
             " frames, it holds " + std::to_string(total));
    return out;
}

void AppendRow(std::string& line, const char* name, const uint16_t* row, bool comma = true)
{
    line += '"';
    line += name;
    line += "\":[";
    char num[8];
    for (int b = 1; b <= kBins; ++b) {
        const int n = std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(row[b]));
        if (b > 1) line += ',';
        line.append(num, static_cast<size_t>(n));
    }
    line += ']';
    if (comma) line += ',';
}

void AppendChannel(std::string& line, const AnalysisState& s, int c)
{
    line += '{';
    AppendRow(line, "specNow", s.specNow[c]);
    AppendRow(line, "specDecay", s.specDecay[c]);
    AppendRow(line, "specAverage", s.specAverage[c]);
    AppendRow(line, "specPeak", s.specPeak[c]);
    AppendRow(line, "peakAge", s.peakAge[c]);
    line += "\"frameSum\":" + std::to_string(s.frameSum[c]);
    line += ",\"levelSum\":" + std::to_string(s.levelSum[c]);
    line += ",\"levelDelta\":" + std::to_string(s.levelDelta[c]);
    line += '}';
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    const std::vector<uint8_t> stereo = ReadAsStereo8(o.file);

    auto s = std::make_unique<AnalysisState>();
    InitAnalysis(*s);
    FillBinX(s->binX);
    s->window.timeScale = o.timeScale;

    const size_t frames = stereo.size() / 2;
    uint8_t left[kWindowSlots], right[kWindowSlots];
    std::string line;
    long frameNo = 0;
    for (size_t at = 0; at < frames; at += kWindowSlots) {
        const size_t n = std::min<size_t>(kWindowSlots, frames - at);
        for (size_t i = 0; i < n; ++i) {
            left[i] = stereo[2 * (at + i)];
            right[i] = stereo[2 * (at + i) + 1];
        }
        MergeBlock(s->window, left, right, static_cast<uint16_t>(n));

        BeginFrameAnalysis(*s);
        for (int c = 0; c < 2; ++c) {
            AnalyseChannel(*s, c, o.boost);
            UpdateLevelSum(*s, c);
        }

        line.clear();
        line += "{\"frame\":" + std::to_string(++frameNo);
        line += ",\"timeScale\":" + std::to_string(o.timeScale);
        line += o.boost ? ",\"boost\":true" : ",\"boost\":false";
        line += ",\"ch\":[";
        AppendChannel(line, *s, 0);
        line += ',';
        AppendChannel(line, *s, 1);
        line += "],";
        AppendRow(line, "specMono", s->specMono, false);
        line += "}\n";
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) Fail("cannot write the output");
    }
    if (std::fflush(stdout) != 0) Fail("cannot write the output");
    return 0;
}
