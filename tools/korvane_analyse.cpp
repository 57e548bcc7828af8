// korvane-analyse: runs an audio file through the analyser, block by block,
// and prints the analysis state after each frame as one JSON line, or the
// mono spectrum as CSV rows, or draws the file's sonogram into a PNG picture.
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "analysis/sample_window.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"
#include "frame_text.h"
#include "sonogram_columns.h"
#include "sonogram_picture.h"
#include "media/stereo8_reader.h"

namespace {

using namespace korvane;

constexpr const char* kUsage = "usage: korvane-analyse [--timescale T] [--no-boost] [--csv | --png PICTURE] FILE";
constexpr const char* kOptions =
    "Analyses FILE as Korvane does and prints each frame as a JSON line.\n"
    "\n"
    "Options:\n"
    "  --timescale T    Time scale, 1 to 32 (default 3).\n"
    "  --no-boost       Turn off the high-frequency weighting.\n"
    "  --csv            Print CSV: a header of bin frequencies, then each frame's mono spectrum.\n"
    "  --png PICTURE    Print nothing; draw the file's sonogram into the PNG file PICTURE.\n"
    "  -h, --help       Print this help and exit.\n";

// About 4 3/4 minutes of frames; longer files merge columns (SonogramColumns).
constexpr size_t kMaxPictureColumns = 32768;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "korvane-analyse: %s\n", what.c_str());
    std::exit(2);
}

struct CannotWrite : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Output { Json, Csv, Png };

struct Options {
    int32_t timeScale = kDefaultTimeScale;
    bool boost = true;
    Output output = Output::Json;
    std::string picture;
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

void SetOutput(Options& o, Output output)
{
    if (o.output == Output::Png && output == Output::Png) Fail(std::string("only one --png, please; ") + kUsage);
    if (o.output != Output::Json && o.output != output) Fail(std::string("--csv and --png do not go together; ") + kUsage);
    o.output = output;
}

std::string PicturePath(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '-'))
        Fail("--png needs the picture's file name, not '" + std::string(text) + "'; " + kUsage);
    return std::string(text);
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
        } else if (arg == "--csv") {
            SetOutput(o, Output::Csv);
        } else if (arg == "--png") {
            if (i + 1 >= argc) Fail("--png needs the picture's file name; " + std::string(kUsage));
            SetOutput(o, Output::Png);
            o.picture = PicturePath(argv[++i]);
        } else if (arg.starts_with("--png=")) {
            SetOutput(o, Output::Png);
            o.picture = PicturePath(arg.substr(6));
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n\n%s", kUsage, kOptions);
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

// frame (from 1), the time in the file at the end of its block, the analysis after it.
using FrameHandler = std::function<void(long, double, const AnalysisState&)>;

// Hands over each frame as its block is read: output begins at once and
// memory stays bounded however long the input runs.
void AnalyseStream(const Options& o, const FrameHandler& onFrame)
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
    long frameNo = 0;
    double samples = 0;
    while (const size_t n = in.Read(left, right, kWindowSlots)) {
        MergeBlock(s->window, left, right, static_cast<uint16_t>(n));

        BeginFrameAnalysis(*s);
        for (int c = 0; c < 2; ++c) {
            AnalyseChannel(*s, c, o.boost);
            UpdateLevelSum(*s, c);
        }
        samples += static_cast<double>(n);
        onFrame(++frameNo, samples / in.SampleRate(), *s);
    }
}

// A line as soon as its block is in, for readers of a live stream.
void Emit(const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        Fail("cannot write the output");
}

void PrintLines(const Options& o)
{
    std::string line;
    AnalyseStream(o, [&](long frame, double seconds, const AnalysisState& s) {
        line.clear();
        if (o.output == Output::Csv) {
            if (frame == 1) line = CsvHeader(o.timeScale);
            AppendCsvRow(line, frame, seconds, s.specMono);
        } else {
            AppendJsonLine(line, frame, o.timeScale, o.boost, s);
        }
        Emit(line);
    });
}

// Qt's notes about the session (no XDG_RUNTIME_DIR and the like) are not the
// tool's to print; only a fatal one ends it, with one line.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) Fail("cannot draw the picture: " + message.toStdString());
}

// The picture appears whole or not at all: QSaveFile writes a temporary file
// beside it and renames it into place only once complete.
void WritePicture(const Options& o)
{
    // The labels' text needs a QGuiApplication; the tool shows no window.
    qInstallMessageHandler(QuietQt);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "korvane-analyse";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    QSaveFile out(QFile::decodeName(o.picture.c_str()));
    const auto why = [&] { return o.picture + ": " + out.errorString().toStdString(); };
    if (!out.open(QIODevice::WriteOnly)) throw CannotWrite(why());
    SonogramColumns columns(kMaxPictureColumns);
    AnalyseStream(o, [&](long, double, const AnalysisState& s) { columns.Add(s.specMono); });
    if (!SonogramPicture(columns, o.timeScale).save(&out, "PNG") || !out.commit()) throw CannotWrite(why());
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    try {
        if (o.output == Output::Png)
            WritePicture(o);
        else
            PrintLines(o);
    } catch (const BadInput& e) {
        std::fflush(stdout);
        Fail(e.what());
    } catch (const CannotWrite& e) {
        Fail(std::string("cannot write ") + e.what());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Fail("cannot analyse " + o.file + ": " + e.what());
    }
    if (std::fflush(stdout) != 0) Fail("cannot write the output");
    return 0;
}
