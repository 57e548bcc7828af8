// korvane-analyse: runs an audio file through the analyser, block by block,
// and prints the analysis state after each frame as one JSON line, or the
// mono spectrum as CSV rows, or draws the file's sonogram into a PNG picture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "png_bytes.h"
#include "sonogram_columns.h"
#include "sonogram_picture.h"
#include "shell/heap_tuning.h"
#include "offscreen_qt.h"
#include "stop_signals.h"
#include "video_mode.h"
#include "media/stereo8_reader.h"
#include "media/unnamed_file.h"

namespace {

using namespace korvane;

constexpr const char* kUsage =
    "usage: korvane-analyse [--timescale T] [--no-boost] [--csv | --png PICTURE | --video VIDEO [VIDEO OPTIONS]] FILE";
constexpr const char* kOptions =
    "Analyses FILE as Korvane does and prints each frame as a JSON line.\n"
    "FILE - reads standard input.\n"
    "\n"
    "Options:\n"
    "  --timescale T    Time scale, 1 to 32 (default 3).\n"
    "  --no-boost       Turn off the high-frequency weighting.\n"
    "  --csv            Print CSV: a header of bin frequencies, then each frame's mono spectrum.\n"
    "  --png PICTURE    Print nothing; draw the file's sonogram into the PNG file PICTURE.\n"
    "  --video VIDEO    Print nothing; make a video of the window's 3-D picture as FILE plays,\n"
    "                   with FILE's sound: VIDEO.mp4 (H.264, AAC) or VIDEO.webm (VP9, Opus).\n"
    "                   Needs no display. Shows its progress when stderr is a terminal.\n"
    "\n"
    "Video options:\n"
    "  --size WxH       The picture's size, even numbers up to 3840x2160 (default 1920x1080).\n"
    "  --fps N          Frames a second, 24 to 120 (default 60).\n"
    "  --view-from-settings\n"
    "                   The camera, check boxes and time scale Korvane's window remembers\n"
    "                   (read, never written); --timescale and --no-boost still win.\n"
    "                   Without it, the view of a fresh start.\n"
    "  --quality STEP   small, good (default) or best: smaller files, or pictures\n"
    "                   closer to the drawing.\n"
    "  --turn DEGREES   Turn the scene about its upright, as dragging with the left\n"
    "                   mouse button sideways does (-360 to 360).\n"
    "  --zoom Z         Move the camera in (more) or out (less), as dragging with the\n"
    "                   left button up and down does (-20 to 20; 0 as at a fresh start).\n"
    "  --pan SHIFT      Move the scene by SHIFT, X:Y, as dragging with the right\n"
    "                   button does (-10 to 10 each; 0:0 as at a fresh start).\n"
    "  --start T        Begin the video at T in FILE, seconds or M:SS (the picture\n"
    "                   shows what came before, as the window would).\n"
    "  --end T          End the video at T in FILE (default: FILE's end).\n"
    "  --overwrite      Replace VIDEO if it exists (else it is refused).\n"
    "\n"
    "  -h, --help       Print this help and exit.\n"
    "  --version        Print the version and exit.\n";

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

// Ctrl+C, SIGTERM or SIGHUP while a picture is being made.
struct Stopped {};

enum class Output { Json, Csv, Png, Video };

struct Options {
    int32_t timeScale = kDefaultTimeScale;
    bool boost = true;
    Output output = Output::Json;
    std::string picture;
    std::string file;
    VideoArgs video;
    std::string videoOnly;   // the first option given that only --video takes
};

// After a failed write, with errno from it. A reader that has gone (EPIPE: head, a
// closed pager) wanted no more: the tool stops writing and ends with 0 and
// nothing on stderr, as yes | head does. Any other failure is an error.
[[noreturn]] void CannotWriteOutput()
{
    if (errno == EPIPE) std::exit(0);
    Fail(std::string("cannot write the output") + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

// A line as soon as its block is in, for readers of a live stream.
void Emit(const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        CannotWriteOutput();
}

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
    if (o.output == Output::Video && output == Output::Video) Fail(std::string("only one --video, please; ") + kUsage);
    if (o.output == Output::Video || (output == Output::Video && o.output != Output::Json))
        Fail(std::string("only one of --csv, --png and --video, please; ") + kUsage);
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

// "WxH": even sides, from 64x64 up to 3840x2160.
void ParseSize(std::string_view text, VideoJob& job)
{
    const auto bad = [&] {
        Fail("--size takes WIDTHxHEIGHT, even numbers from 64x64 to 3840x2160, not '" + std::string(text) + "'");
    };
    const size_t x = text.find('x');
    if (x == std::string_view::npos) bad();
    const auto side = [&](std::string_view digits, int most) {
        if (digits.empty() || digits.size() > 4) bad();
        int v = 0;
        for (char ch : digits) {
            if (ch < '0' || ch > '9') bad();
            v = v * 10 + (ch - '0');
        }
        if (v < kMinVideoSide || v > most || v % 2 != 0) bad();
        return v;
    };
    job.width = side(text.substr(0, x), kMaxVideoWidth);
    job.height = side(text.substr(x + 1), kMaxVideoHeight);
}

int ParseFps(std::string_view text)
{
    int v = 0;
    bool ok = !text.empty() && text.size() <= 3;
    for (char ch : text) {
        ok = ok && ch >= '0' && ch <= '9';
        v = v * 10 + (ch - '0');
    }
    if (!ok || v < kMinVideoFps || v > kMaxVideoFps)
        Fail("--fps takes a whole number from 24 to 120, not '" + std::string(text) + "'");
    return v;
}

// "SECONDS" or "M:SS", each with a fraction if wanted: 90, 90.5, 1:30, 1:30.5.
double ParseTime(std::string_view option, std::string_view text)
{
    const auto bad = [&] {
        Fail(std::string(option) + " takes a time in the file, seconds or M:SS (90, 1:30.5), not '" + std::string(text) + "'");
    };
    const auto number = [&](std::string_view digits, bool fraction) {
        if (digits.empty() || digits.size() > 12) bad();
        double v = 0, scale = 0;
        for (char ch : digits) {
            if (ch == '.' && fraction && scale == 0) {
                scale = 1;
            } else if (ch >= '0' && ch <= '9') {
                if (scale > 0) v += (ch - '0') * (scale /= 10);
                else v = v * 10 + (ch - '0');
            } else {
                bad();
            }
        }
        if (digits.back() == '.' || digits.front() == '.') bad();
        return v;
    };
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return number(text, true);
    const std::string_view seconds = text.substr(colon + 1);
    if (seconds.size() < 2 || seconds[0] < '0' || seconds[0] > '5' || seconds[1] < '0' || seconds[1] > '9') bad();
    return number(text.substr(0, colon), false) * 60 + number(seconds, true);
}

// A number from `least` to `most`, as --turn, --zoom and --pan take.
float ParseNumber(std::string_view option, std::string_view text, float least, float most)
{
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= least && v <= most)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", least, most);
        Fail(std::string(option) + " takes a number from " + range + ", not '" + std::string(text) + "'");
    }
    return v;
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    bool haveFile = false;
    // An option's value, after it or after its "=".
    const auto value = [&](int& i, std::string_view arg, std::string_view name, const char* what) -> std::string_view {
        if (arg.size() > name.size()) return arg.substr(name.size() + 1);
        if (i + 1 >= argc) Fail(std::string(name) + " needs " + what + "; " + kUsage);
        return argv[++i];
    };
    const auto is = [](std::string_view arg, std::string_view name) {
        return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    };
    const auto videoOnly = [&](std::string_view arg) {
        if (o.videoOnly.empty()) o.videoOnly = std::string(arg.substr(0, arg.find('=')));
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--timescale") {
            if (i + 1 >= argc) Fail("--timescale needs a value; " + std::string(kUsage));
            o.timeScale = ParseTimeScale(argv[++i]);
            o.video.timeScaleGiven = true;
        } else if (arg.starts_with("--timescale=")) {
            o.timeScale = ParseTimeScale(arg.substr(12));
            o.video.timeScaleGiven = true;
        } else if (arg == "--no-boost") {
            o.boost = false;
            o.video.boostGiven = true;
        } else if (is(arg, "--video")) {
            SetOutput(o, Output::Video);
            const std::string_view out = value(i, arg, "--video", "the video's file name");
            if (out.empty() || (out.size() > 1 && out[0] == '-'))
                Fail("--video needs the video's file name, not '" + std::string(out) + "'; " + kUsage);
            o.video.job.output = std::string(out);
        } else if (is(arg, "--size")) {
            videoOnly(arg);
            ParseSize(value(i, arg, "--size", "WIDTHxHEIGHT"), o.video.job);
        } else if (is(arg, "--fps")) {
            videoOnly(arg);
            o.video.job.fps = ParseFps(value(i, arg, "--fps", "a number of frames a second"));
        } else if (is(arg, "--turn")) {
            videoOnly(arg);
            o.video.turn = ParseNumber("--turn", value(i, arg, "--turn", "degrees"), -360, 360);
        } else if (is(arg, "--zoom")) {
            videoOnly(arg);
            o.video.zoom = ParseNumber("--zoom", value(i, arg, "--zoom", "a number"), -20, 20);
        } else if (is(arg, "--pan")) {
            videoOnly(arg);
            const std::string_view xy = value(i, arg, "--pan", "X:Y");
            const size_t comma = xy.find(':');
            if (comma == std::string_view::npos) Fail("--pan takes X:Y, two numbers from -10 to 10, not '" + std::string(xy) + "'");
            o.video.panX = ParseNumber("--pan", xy.substr(0, comma), -10, 10);
            o.video.panY = ParseNumber("--pan", xy.substr(comma + 1), -10, 10);
        } else if (is(arg, "--quality")) {
            videoOnly(arg);
            const std::string_view q = value(i, arg, "--quality", "small, good or best");
            if (q == "small") o.video.job.quality = VideoEncoder::Quality::Small;
            else if (q == "good") o.video.job.quality = VideoEncoder::Quality::Good;
            else if (q == "best") o.video.job.quality = VideoEncoder::Quality::Best;
            else Fail("--quality takes small, good or best, not '" + std::string(q) + "'");
        } else if (is(arg, "--start")) {
            videoOnly(arg);
            o.video.job.start = ParseTime("--start", value(i, arg, "--start", "a time in the file"));
        } else if (is(arg, "--end")) {
            videoOnly(arg);
            o.video.job.end = ParseTime("--end", value(i, arg, "--end", "a time in the file"));
        } else if (arg == "--overwrite") {
            videoOnly(arg);
            o.video.job.overwrite = true;
        } else if (arg == "--view-from-settings") {
            videoOnly(arg);
            o.video.viewFromSettings = true;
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
            Emit(std::string(kUsage) + "\n\n" + kOptions);
            std::exit(0);
        } else if (arg == "--version") {
            Emit(std::string("korvane-analyse ") + KORVANE_VERSION + "\n");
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
    if (!o.videoOnly.empty() && o.output != Output::Video) Fail(o.videoOnly + " goes with --video; " + kUsage);
    if (o.output == Output::Video) {
        if (o.video.job.end >= 0 && o.video.job.end <= o.video.job.start)
            Fail("--end must come after --start; " + std::string(kUsage));
        if (o.file == "-") Fail("--video reads a FILE, not standard input; " + std::string(kUsage));
        o.video.job.input = o.file;
        o.video.job.view.timeScale = o.timeScale;
        o.video.job.view.switches.boostHi = o.boost;
    }
    return o;
}

// libmpg123, under libsndfile, prints its own notes about a damaged MP3 on
// stderr ("[src/libmpg123/layer3.c:...] error: ...", "Note: Trying to
// resync..."), and neither library lets a program turn them off or take
// them. The tool says what matters in one line of its own, so while a file
// is being decoded stderr goes nowhere.
class QuietDecoding {
public:
    QuietDecoding()
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && nowhere >= 0) ::dup2(nowhere, 2);
        if (nowhere >= 0) ::close(nowhere);
    }
    ~QuietDecoding()
    {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QuietDecoding(const QuietDecoding&) = delete;
    QuietDecoding& operator=(const QuietDecoding&) = delete;

private:
    int saved_ = -1;
};

// What the input is called in messages.
std::string InputName(const Options& o)
{
    return o.file == "-" ? "standard input" : o.file;
}

// Closes a descriptor of the tool's own on the way out.
struct OwnFd {
    int fd = -1;
    ~OwnFd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// libsndfile seeks in some formats (FLAC, CAF, RF64) and reads them from a
// pipe wrongly or not at all, so standard input that is not a file is first
// kept whole in a temporary file, unlinked at once so that nothing is left
// behind. Standard input that is a file is read where it is.
int StandardInput(OwnFd& copy)
{
    struct stat st{};
    if (::fstat(0, &st) != 0) throw BadInput(std::string("cannot read standard input: ") + std::strerror(errno));
    if (S_ISREG(st.st_mode) && ::lseek(0, 0, SEEK_CUR) == 0) return 0;

    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    const auto cannotKeep = [&](int error) {
        return BadInput("cannot keep standard input in " + folder + ": " + std::strerror(error));
    };
    std::string name = folder + "/korvane-analyse-stdin.XXXXXX";
    copy.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (copy.fd < 0) throw cannotKeep(errno);
    ::unlink(name.c_str());
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw BadInput(std::string("cannot read standard input: ") + std::strerror(errno));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy.fd, chunk + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw cannotKeep(w == 0 ? ENOSPC : errno);
            done += w;
        }
    }
    if (::lseek(copy.fd, 0, SEEK_SET) != 0) throw cannotKeep(errno);
    return copy.fd;
}

std::unique_ptr<Stereo8Reader> OpenInput(const Options& o)
{
    if (o.file != "-") {
        QuietDecoding quiet;
        return std::make_unique<Stereo8Reader>(o.file);
    }
    OwnFd copy;
    const int fd = StandardInput(copy);
    QuietDecoding quiet;
    return std::make_unique<Stereo8Reader>(fd, InputName(o));
}

size_t ReadBlock(Stereo8Reader& in, uint8_t* left, uint8_t* right)
{
    // Only MP3 goes through libmpg123: other reads keep stderr as it is.
    if ((in.Format() & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) return in.Read(left, right, kWindowSlots);
    QuietDecoding quiet;
    return in.Read(left, right, kWindowSlots);
}

// frame (from 1), the time in the file at the end of its block, the analysis after it.
using FrameHandler = std::function<void(long, double, const AnalysisState&)>;

// Hands over each frame as its block is read: output begins at once and
// memory stays bounded however long the input runs.
void AnalyseStream(const Options& o, Stereo8Reader& in, const FrameHandler& onFrame)
{
    auto s = std::make_unique<AnalysisState>();
    InitAnalysis(*s);
    FillBinX(s->binX);
    s->window.timeScale = o.timeScale;

    uint8_t left[kWindowSlots], right[kWindowSlots];
    long frameNo = 0;
    double samples = 0;
    while (const size_t n = ReadBlock(in, left, right)) {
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

// A file that stops reading part-way is analysed up to there: one warning line.
void Warn(const Stereo8Reader& in, const char* what)
{
    if (!in.Damage().empty()) std::fprintf(stderr, "korvane-analyse: warning: %s; %s\n", in.Damage().c_str(), what);
}

void PrintLines(const Options& o)
{
    const std::unique_ptr<Stereo8Reader> in = OpenInput(o);
    std::string line;
    AnalyseStream(o, *in, [&](long frame, double seconds, const AnalysisState& s) {
        line.clear();
        if (o.output == Output::Csv) {
            if (frame == 1) line = CsvHeader(o.timeScale);
            AppendCsvRow(line, frame, seconds, s.specMono);
        } else {
            AppendJsonLine(line, frame, o.timeScale, o.boost, s);
        }
        Emit(line);
    });
    errno = 0;
    if (std::fflush(stdout) != 0) CannotWriteOutput();
    Warn(*in, "the analysis ends there");
}

// Qt's notes about the session (no XDG_RUNTIME_DIR and the like) are not the
// tool's to print; only a fatal one ends it, with one line.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) Fail("cannot draw the picture: " + message.toStdString());
}

[[noreturn]] void CannotWritePicture(const std::string& path, int error)
{
    throw CannotWrite(path + ": " + std::strerror(error));
}

// The file at the end of path's chain of links, whether or not it exists;
// path itself when it is no link.
std::string LinkedFile(const std::string& path)
{
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        if (hops == 40) CannotWritePicture(path, ELOOP);
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(at.c_str(), to.data(), to.size())) >= static_cast<ssize_t>(to.size()))
            to.resize(to.size() * 2);
        if (n < 0) CannotWritePicture(path, errno);
        to.resize(static_cast<size_t>(n));
        // A relative link is relative to the folder it is in.
        const size_t slash = at.rfind('/');
        at = to.starts_with('/') || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
}

// Where the picture goes, opened before the (long) analysis so that a place
// it cannot go is said at once. A regular file (or a new name) appears whole
// or not at all (UnnamedFile). Anything else (a device, a FIFO) is written
// directly and never replaced.
class PictureFile {
public:
    explicit PictureFile(const std::string& path) : path_(path)
    {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            direct_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (direct_ < 0) CannotWritePicture(path_, errno);
            return;
        }
        // Through a link, the file it names is replaced, not the link; so is
        // one it names that is yet to be made.
        target_ = LinkedFile(path);
        const bool exists = ::stat(target_.c_str(), &st) == 0;
        const size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        if (!exists && target_ != path && !folder.empty() && ::stat(folder.c_str(), &st) != 0 && errno == ENOENT)
            throw CannotWrite(path_ + ": it links to " + target_ + ", whose folder does not exist");
        std::string why;
        if (!file_.Make(target_, why)) throw CannotWrite(path_ + ": " + why);
        // A replaced picture keeps its permissions.
        if (exists && ::fchmod(file_.Fd(), st.st_mode & 07777) != 0) CannotWritePicture(path_, errno);
    }
    ~PictureFile()
    {
        if (direct_ >= 0) ::close(direct_);
    }

    void Write(const QByteArray& bytes)
    {
        const int fd = direct_ >= 0 ? direct_ : file_.Fd();
        const char* at = bytes.constData();
        for (qsizetype left = bytes.size(); left > 0;) {
            const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) CannotWritePicture(path_, n == 0 ? ENOSPC : errno);
            at += n;
            left -= n;
        }
        if (direct_ >= 0) {
            direct_ = -1;
            if (::close(fd) != 0) CannotWritePicture(path_, errno);
            return;
        }
        std::string why;
        if (!file_.PutInPlace(target_, true, why)) throw CannotWrite(path_ + ": " + why);
    }

private:
    std::string path_, target_;
    UnnamedFile file_;
    int direct_ = -1;
};

void WritePicture(const Options& o)
{
    const OffscreenQt qt(QuietQt);
    CatchStopSignals();

    // The input first: a bad one is said before anything is made at the
    // picture's place, and a FIFO there without a reader is never waited on.
    const std::unique_ptr<Stereo8Reader> in = OpenInput(o);
    PictureFile out(o.picture);
    SonogramColumns columns(kMaxPictureColumns);
    AnalyseStream(o, *in, [&](long, double, const AnalysisState& s) {
        if (StopAsked()) throw Stopped{};
        columns.Add(s.specMono);
    });
    // Encoded in memory: writing it is ours, with the system's reason when it fails.
    QByteArray png;
    const SonogramPicture picture(columns, o.timeScale);
    if (!EncodePng(picture.Width(), picture.Height(), [&](int y, uint8_t* rgb) { picture.Row(y, rgb); }, png))
        throw CannotWrite(o.picture + ": the picture could not be made");
    out.Write(png);
    Warn(*in, "the picture ends there");
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write fails with its reason instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const Options o = ParseOptions(argc, argv);
    try {
        if (o.output == Output::Video) {
            KeepHeapMapped();   // before the video's threads; Mesa's buffers come and go every frame
            return RunVideo(o.video);
        }
        if (o.output == Output::Png)
            WritePicture(o);
        else
            PrintLines(o);
    } catch (const Stopped&) {
        std::fputs(StoppedLine(o.picture).c_str(), stderr);
        return StoppedStatus();
    } catch (const BadInput& e) {
        std::fflush(stdout);
        Fail(e.what());
    } catch (const CannotWrite& e) {
        Fail(std::string("cannot write ") + e.what());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        Fail("cannot analyse " + InputName(o) + ": " + e.what());
    }
    errno = 0;
    if (std::fflush(stdout) != 0) CannotWriteOutput();
    return 0;
}
