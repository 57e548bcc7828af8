// korvane-analyse: runs an audio file through the analyser, block by block,
// and prints the analysis state after each frame as one JSON line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "analysis/sample_window.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"
#include "stereo8_reader.h"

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

// Prints one JSON line per block as it is read: output begins at once and
// memory stays bounded however long the input runs.
void AnalyseStream(const Options& o)
{
    Stereo8Reader in(o.file);
    if (in.SampleRate() != 44100)
        std::fprintf(stderr, "korvane-analyse: warning: %s is %d Hz; analysed as if it were 44100 Hz\n",
                     o.file.c_str(), in.SampleRate());

    auto s = std::make_unique<AnalysisState>();
    InitAnalysis(*s);
    FillBinX(s->binX);
    s->window.timeScale = o.timeScale;

    uint8_t left[kWindowSlots], right[kWindowSlots];
    std::string line;
    long frameNo = 0;
    while (const size_t n = in.Read(left, right, kWindowSlots)) {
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
        // A line as soon as its block is in, for readers of a live stream.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
            Fail("cannot write the output");
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    try {
        AnalyseStream(o);
    } catch (const BadInput& e) {
        std::fflush(stdout);
        Fail(e.what());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Fail("cannot analyse " + o.file + ": " + e.what());
    }
    if (std::fflush(stdout) != 0) Fail("cannot write the output");
    return 0;
}
