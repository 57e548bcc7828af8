// korvane-analyse's picture and CSV outputs against its own JSON lines, and
// the option combinations and write failures it refuses.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QColor>
#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "analysis/freq_axis.h"
#include "integration/analyse_tool_rig.h"
#include "render/level_colour.h"
#include "support/signals.h"

namespace korvane {
namespace {

using namespace test;

// A sine whose frequency climbs evenly from fromBin to toBin cycles per
// 384 samples: bin fromBin to bin toBin at time scale 1.
std::vector<uint8_t> Sweep(int blocks, double fromBin, double toBin, double amplitude)
{
    const int n = blocks * 384;
    std::vector<uint8_t> out(static_cast<size_t>(n));
    double phase = 0;
    for (int k = 0; k < n; ++k) {
        phase += 2 * std::numbers::pi * (fromBin + (toBin - fromBin) * k / n) / 384;
        out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::lround(128 + amplitude * std::sin(phase)));
    }
    return out;
}

std::vector<std::string> Fields(const std::string& row)
{
    std::vector<std::string> fields;
    std::stringstream ss(row);
    for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
    return fields;
}

// The folder's files, but for the tool's stdout and stderr.
std::set<fs::path> Entries(const fs::path& dir)
{
    std::set<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "stdout" && e.path().filename() != "stderr") names.insert(e.path().filename());
    return names;
}

constexpr int kSweepBlocks = 200;
constexpr double kFromBin = 4, kToBin = 184;

TEST_F(AnalyseTool, PictureOfASweepClimbsAndHasTheWaterfallsColours)
{
    // Quiet enough, without the high-frequency boost, that the sweep's bin stays
    // below the ramp's top, where every level shows the same pale yellow.
    const auto sweep = Sweep(kSweepBlocks, kFromBin, kToBin, 20);
    const auto file = Write("sweep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, Interleave(sweep, sweep));
    const fs::path picture = dir / "sweep.png";
    const ToolRun drawn = Analyse({"--timescale", "1", "--no-boost", "--png", picture.string(), file.string()});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_EQ(drawn.out, "");
    EXPECT_EQ(drawn.err, "");
    const ToolRun json = Analyse({"--timescale", "1", "--no-boost", file.string()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto lines = Lines(json.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kSweepBlocks));

    // The plot is the right-hand column per frame, 192 rows between equal margins.
    const QImage image(QString::fromStdString(picture.string()), "PNG");
    ASSERT_FALSE(image.isNull());
    const int frames = static_cast<int>(lines.size());
    const int left = image.width() - frames, top = (image.height() - 192) / 2;
    ASSERT_GT(left, 0);
    ASSERT_GT(top, 0);
    ASSERT_EQ(image.height(), 192 + 2 * top);

    // The margins: one dark grey but for the axis, a light line beside the
    // plot's rows only, and the labels left of it.
    const QColor margin(24, 24, 24), axis(200, 200, 200);
    for (int y = 0; y < image.height(); ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        const bool plotRow = y >= top && y < top + 192;
        ASSERT_EQ(QColor(image.pixel(left - 1, y)), plotRow ? axis : margin);
        if (!plotRow)
            for (int x = 0; x < image.width(); x += 97) ASSERT_EQ(QColor(image.pixel(x, y)), margin) << "column " << x;
    }
    int labelPixels = 0;
    for (int y = top; y < top + 192; ++y)
        for (int x = 0; x < left - 7; ++x) labelPixels += QColor(image.pixel(x, y)) != margin;
    EXPECT_GT(labelPixels, 100) << "the frequency labels";

    int previousY = image.height();
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        const auto mono = Array(lines[static_cast<size_t>(f)], "specMono");
        ASSERT_EQ(mono.size(), 192u);
        int brightestY = -1, brightest = -1;
        for (int b = 1; b <= 192; ++b) {
            const int y = top + 192 - b;
            const QRgb pixel = image.pixel(left + f, y);
            const Rgb want = LevelColourBytes(static_cast<uint32_t>(mono[static_cast<size_t>(b - 1)]));
            ASSERT_EQ(QColor(pixel), QColor(want.r, want.g, want.b)) << "bin " << b;
            if (qGray(pixel) > brightest) brightest = qGray(pixel), brightestY = y;
        }
        // Where the sweep was in the middle of the frame's block.
        const double sweepBin = kFromBin + (kToBin - kFromBin) * (f + 0.5) / kSweepBlocks;
        EXPECT_NEAR(top + 192 - brightestY, sweepBin, 1.5);
        EXPECT_LE(brightestY, previousY + 1) << "the brightest row never drops back";
        previousY = brightestY;
    }
}

TEST_F(AnalyseTool, CsvRowsAreTheJsonFramesMonoSpectrum)
{
    struct Case {
        int rate;
        std::vector<std::string> options;
        int32_t timeScale;
    };
    const std::vector<Case> cases = {
        {44100, {}, 3},
        {44100, {"--timescale", "7", "--no-boost"}, 7},
        {48000, {"--timescale=1"}, 1},
    };
    // 12 whole blocks and a short one at 44100.
    const auto signal = Interleave(Sine(12 * 384 + 100, 37.25, 384, 100), RandomBytes(12 * 384 + 100, 17));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, time scale " + std::to_string(c.timeScale));
        const auto file = Write("signal-" + std::to_string(c.rate) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2,
                                c.rate, signal);
        auto args = c.options;
        args.push_back(file.string());
        const ToolRun json = Analyse(args);
        args.insert(args.begin(), "--csv");
        const ToolRun csv = Analyse(args);
        ASSERT_EQ(json.exitCode, 0) << json.err;
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        EXPECT_EQ(csv.err, json.err) << "the same warnings";

        // The analysis reads the file at 44100, whatever its rate.
        const double samples = std::round((12 * 384 + 100) * 44100.0 / c.rate);
        const auto frames = Lines(json.out), rows = Lines(csv.out);
        ASSERT_EQ(frames.size(), static_cast<size_t>(std::ceil(samples / 384)));
        ASSERT_EQ(rows.size(), frames.size() + 1) << "a header, then a row per frame";
        const auto header = Fields(rows[0]);
        ASSERT_EQ(header.size(), 194u);
        EXPECT_EQ(header[0], "frame");
        EXPECT_EQ(header[1], "seconds");
        for (int b = 1; b <= 192; ++b)
            EXPECT_EQ(std::stof(header[static_cast<size_t>(b + 1)]), BinToHz(b, c.timeScale)) << "bin " << b;

        for (size_t f = 0; f < frames.size(); ++f) {
            const auto fields = Fields(rows[f + 1]);
            ASSERT_EQ(fields.size(), 194u) << "row " << f + 1;
            EXPECT_EQ(fields[0], std::to_string(f + 1));
            const double samplesSoFar = std::min<double>(384.0 * static_cast<double>(f + 1), samples);
            EXPECT_NEAR(std::stod(fields[1]), samplesSoFar / 44100, 0.00005) << "row " << f + 1;
            std::vector<int> values;
            for (size_t i = 2; i < fields.size(); ++i) values.push_back(std::stoi(fields[i]));
            EXPECT_EQ(values, Array(frames[f], "specMono")) << "row " << f + 1;
        }
    }
}

TEST_F(AnalyseTool, BadOptionsAndUnwritablePicturesFailWithOneLineAndLeaveNoPicture)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 2000, 4));
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "This is not audio, just some words in a text file.\n";
    const fs::path kept = dir / "kept.png";
    std::ofstream(kept) << "an earlier picture";
    const std::string a = audio.string(), pic = (dir / "new.png").string();

    const std::vector<std::vector<std::string>> cases = {
        {"--csv", "--png", pic, a},
        {"--png", pic, "--csv", a},
        {"--png", pic, "--png", (dir / "other.png").string(), a},
        {"--png"},
        {"--png", "--csv", a},
        {"--png=", a},
        {"--png", pic},
        {"--csv"},
        {"--png", (dir / "no-such-folder" / "x.png").string(), a},
        {"--png", (audio / "x.png").string(), a},
        {"--png", dir.string(), a},
        {"--png", pic, (dir / "missing.wav").string()},
        {"--png", pic, text.string()},
        {"--png", kept.string(), text.string()},
        {"--csv", text.string()},
    };
    const auto before = Entries(dir);
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const ToolRun run = Analyse(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("korvane-analyse: ", 0), 0u) << run.err;
        EXPECT_EQ(Entries(dir), before) << "no picture, no temporary file";
        EXPECT_EQ(Slurp(kept), "an earlier picture");
    }
}

// A FIFO and a device are written, never replaced; a file size limit and a
// full device fail with the system's reason in one line of ours.
TEST_F(AnalyseTool, APictureOntoWhatIsNotAFileIsWrittenThereOrRefusedWithTheReason)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 20000, 5));
    const std::string a = audio.string();

    // A FIFO: its reader gets the whole picture and the FIFO stays one. The
    // test holds a writer's end of its own until the tool is done, so the
    // reader ends then, whether the tool wrote there or not.
    const fs::path fifo = dir / "picture.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    const int heldOpen = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(heldOpen, 0);
    ASSERT_EQ(::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = ::read(readEnd, chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(n));
    });
    const ToolRun piped = Analyse({"--png", fifo.string(), a});
    ::close(heldOpen);
    reader.join();
    ::close(readEnd);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the FIFO was replaced";
    QImage fromFifo;
    EXPECT_TRUE(fromFifo.loadFromData(reinterpret_cast<const uchar*>(received.data()), static_cast<int>(received.size()),
                                      "PNG"))
        << received.size() << " bytes";

    // A link to a picture: the picture it names is written, in its mode,
    // and the link stays a link.
    const fs::path target = dir / "target.png", link = dir / "link.png";
    std::ofstream(target) << "an earlier picture";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target.filename(), link);
    const ToolRun linked = Analyse({"--png", link.string(), a});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    QImage throughLink;
    EXPECT_TRUE(throughLink.load(QString::fromStdString(target.string()), "PNG")) << "the target is not the picture";
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A full device: refused with its reason, and still a device.
    const ToolRun full = Analyse({"--png", "/dev/full", a});
    EXPECT_EQ(full.exitCode, 2);
    EXPECT_EQ(full.err, "korvane-analyse: cannot write /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // A file size limit: the earlier picture stays, no temporary file, the reason once.
    const fs::path kept = dir / "kept.png";
    std::ofstream(kept) << "an earlier picture";
    const auto before = Entries(dir);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 2000;   // the picture is larger; the tool's two lines of output are not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = Start({"--png", kept.string(), a});
    setrlimit(RLIMIT_FSIZE, &old);
    const ToolRun limited = Finish(pid);
    EXPECT_EQ(limited.exitCode, 2);
    EXPECT_EQ(limited.err, "korvane-analyse: cannot write " + kept.string() + ": File too large\n");
    EXPECT_EQ(Slurp(kept), "an earlier picture");
    EXPECT_EQ(Entries(dir), before);
}

TEST_F(AnalyseTool, LinesOntoAFullDeviceFailWithTheReason)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 4000, 6));
    std::string tool = KORVANE_ANALYSE;
    std::string csv = "--csv", file = audio.string();
    char* argv[] = {tool.data(), csv.data(), file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(Slurp(dir / "stderr"), "korvane-analyse: cannot write the output: No space left on device\n");
}

// The reader of the lines takes one and goes, as head -1 does: the tool
// stops there and ends as if done, with nothing to say.
TEST_F(AnalyseTool, LinesStopQuietlyWhenTheirReaderGoes)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 384 * 100, 7));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--csv", audio.string()}, std::vector<std::string>{audio.string()}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun whole = Analyse(args);
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The smallest pipe, so that most of the output is still to be written when the reader goes.
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        const int pipeSize = ::fcntl(fds[0], F_GETPIPE_SZ);
        ASSERT_GT(whole.out.size(), 4 * static_cast<size_t>(pipeSize));

        const pid_t pid = Start(args, {.out = fds[1]});
        ::close(fds[1]);
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        const ToolRun run = Finish(pid);
        ASSERT_NE(got.find('\n'), std::string::npos) << "no first line";
        EXPECT_EQ(got.substr(0, got.find('\n')), Lines(whole.out)[0]);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
    }
}

// A bad input is said before anything happens where the picture goes: a
// FIFO nobody reads is not waited on, no file is made, and a picture's place
// that would fail is not what is reported.
TEST_F(AnalyseTool, ABadInputIsSaidBeforeThePictureIsOpened)
{
    const fs::path text = dir / "notes.txt", empty = dir / "empty.wav", missing = dir / "missing.wav";
    std::ofstream(text) << "This is not audio, just some words in a text file.\n";
    std::ofstream(empty).close();
    const fs::path fifo = dir / "nobody-reads.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::pair<fs::path, std::string>> inputs = {
        {missing, "cannot open " + missing.string() + ": No such file or directory"},
        {empty, empty.string() + " is empty"},
        {text, "cannot read " + text.string() + ": "},
    };
    const std::vector<fs::path> pictures = {fifo, dir / "new.png", dir / "no-such-folder" / "x.png"};
    const auto before = Entries(dir);
    for (const auto& [input, says] : inputs) {
        for (const auto& picture : pictures) {
            SCOPED_TRACE(input.filename().string() + " into " + picture.string());
            const ToolRun run = Finish(Start({"--png", picture.string(), input.string()}), std::chrono::seconds(20));
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.err.rfind("korvane-analyse: " + says, 0), 0u) << run.err;
            EXPECT_EQ(Entries(dir), before);
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        }
    }
}

// A link as the picture, even one to a file yet to be made: the file at the
// end of its chain is written, relative links read from their own folder,
// and every link stays a link. A link into a folder that is not there is
// refused, saying so.
TEST_F(AnalyseTool, APictureThroughALinkIsWrittenWhereTheLinkLeads)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 4000, 9));
    const fs::path pictures = dir / "pictures";
    fs::create_directory(pictures);
    std::ofstream(pictures / "earlier.png") << "an earlier picture";
    struct Case {
        const char* what;
        std::vector<std::pair<fs::path, fs::path>> links;   // each link, and what it holds
        fs::path lands;
    };
    const std::vector<Case> cases = {
        {"to a picture", {{dir / "existing.png", "pictures/earlier.png"}}, pictures / "earlier.png"},
        {"to a picture yet to be made", {{pictures / "link.png", "made.png"}}, pictures / "made.png"},
        {"a chain, one absolute",
         {{dir / "first.png", pictures / "second.png"}, {pictures / "second.png", "../chained.png"}},
         dir / "chained.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        const ToolRun run = Analyse({"--png", c.links[0].first.string(), audio.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(link)) << link << " was replaced";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.lands)));
        QImage picture;
        EXPECT_TRUE(picture.load(QString::fromStdString(c.lands.string()), "PNG")) << c.lands;
    }

    const fs::path astray = dir / "astray.png";
    fs::create_symlink("no-such-folder/x.png", astray);
    const auto before = Entries(dir);
    const ToolRun refused = Analyse({"--png", astray.string(), audio.string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "korvane-analyse: cannot write " + astray.string() + ": it links to " +
                               (dir / "no-such-folder" / "x.png").string() + ", whose folder does not exist\n");
    EXPECT_TRUE(fs::is_symlink(astray));
    EXPECT_EQ(Entries(dir), before);
}

// A picture has no name until it is whole; a hidden temporary that a run
// which is gone left beside it is removed, one of a live run is not.
TEST_F(AnalyseTool, APictureRunRemovesWhatARunThatIsGoneLeft)
{
    const auto audio = Write("audio.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100, RandomBytes(2 * 4000, 9));
    const pid_t gone = Start({"--version"});
    ASSERT_EQ(Finish(gone).exitCode, 0);
    const std::string dead = ".p.png." + std::to_string(gone) + ".3.tmp";
    const std::string live = ".p.png." + std::to_string(::getpid()) + ".0.tmp";
    for (const std::string& name : {dead, live}) std::ofstream(dir / name) << "unfinished";
    const ToolRun run = Analyse({"--png", (dir / "p.png").string(), audio.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Entries(dir), (std::set<fs::path>{"audio.wav", "p.png", live}));
}

} // namespace
} // namespace korvane
