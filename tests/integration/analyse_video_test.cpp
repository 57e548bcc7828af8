// korvane-analyse --video: what it writes, read back through libavformat,
// and how it refuses, fails and stops without leaving anything behind.
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

#include "integration/analyse_tool_rig.h"
#include "support/signals.h"
#include "support/video_probe.h"

namespace korvane::test {
namespace {

// Runs korvane-analyse --video through the AnalyseTool rig and checks what it leaves behind: the
// MP4 or WebM it writes, probed and decoded with the video_probe helpers, the exact lines on
// stderr, and the folder's contents. Each test makes its sound in the fixture's folder with
// ToneFile or libsndfile. It then calls Analyse for a run to completion, or Start then Finish to
// act while the tool runs, and ends with ExpectOnly so any stray output or temporary fails it.
// Differing and UnfinishedBytes are shared measures: one counts changed pixels between two decoded
// RGB pictures, the other finds how far an unfinished video has grown.
class AnalyseVideo : public AnalyseTool {
protected:
    void SetUp() override
    {
        AnalyseTool::SetUp();
        // The tool needs no display at all.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }

    // `seconds` of stereo 16-bit WAV at `rate`: silence, then from
    // `toneFrom` a 3 kHz tone on both channels.
    fs::path ToneFile(const std::string& name, double seconds, double toneFrom, int rate = 44100)
    {
        // The frame count truncates toward zero; at 44100 Hz and 3.0 s it is 132300, and a tone
        // from 2.0 s starts at index 88200.
        const auto frames = static_cast<int>(seconds * rate);
        // One byte per channel per frame, so two per frame, and every byte starts at 128, the
        // midpoint the silence sits on.
        std::vector<uint8_t> interleaved(2 * static_cast<size_t>(frames), 128);
        for (int i = static_cast<int>(toneFrom * rate); i < frames; ++i) {
            // The wave swings 100 either side of 128, so values stay within 28 to 228 and fit a
            // byte without wrapping.
            const double v = 128 + 100 * std::sin(2 * std::numbers::pi * 3000.0 * i / rate);
            // Both channels get the same byte, so the tone is identical left and right.
            interleaved[2 * i] = interleaved[2 * i + 1] = static_cast<uint8_t>(std::lround(v));
        }
        return Write(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, interleaved);
    }

    // The folder holds only these names: no video, no temporary file.
    void ExpectOnly(std::vector<std::string> names)
    {
        std::vector<std::string> found;
        // Lists only the folder's direct entries; what a subfolder such as ro holds is not seen
        // here.
        for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename());
        // Both lists are sorted, so the comparison ignores listing order; a name given twice must
        // appear twice to match.
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }
};

// Pixels of picture b that differ clearly from picture a.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int n = 0;
    // Steps three bytes, one RGB pixel, at a time; the i + 2 bound stops at the last whole pixel,
    // and b must be at least as long as a.
    for (size_t i = 0; i + 2 < a.size(); i += 3)
        n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 96;
    return n;
}

TEST_F(AnalyseVideo, BothContainersHoldTheSizeTheFramesAndTheSoundAndTheToneLightsOnTime)
{
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
    };
    // 3 s of sound with the tone from 2.0 s: at 30 fps that is 90 frames, with the tone starting
    // at frame 60.
    const fs::path sound = ToneFile("tone.wav", 3.0, 2.0);
    // The same checks run once per container, each with the codecs it is expected to carry.
    for (const Case& c : {Case{"out.mp4", "h264", "aac"}, Case{"out.webm", "vp9", "opus"}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        const ToolRun run = Analyse({"--video", out, "--size", "320x180", "--fps", "30", sound});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << "nothing on stderr when it is no terminal";
        EXPECT_EQ(run.out, "");
        const VideoFacts f = ProbeVideo(out);
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(f.videoCodec, c.video);
        EXPECT_EQ(f.audioCodec, c.audio);
        EXPECT_EQ(f.pixelFormat, "yuv420p");
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 180);
        // 3 s at 30 fps is 90 frames, with one frame of slack either way.
        EXPECT_NEAR(static_cast<double>(f.frames), 90, 1);
        // The sound must last as long as the file to within one frame's time, 1/30 s.
        EXPECT_NEAR(f.audioSeconds, 3.0, 1.0 / 30);
        if (std::string(c.name).ends_with(".mp4")) {
            // Only the MP4 is checked for its index ahead of the media data.
            EXPECT_TRUE(f.indexAtFront);
        }

        // Once the silence has settled, nothing moves until the tone comes.
        std::vector<uint8_t> settled;
        // Stays -1 unless some frame after 50 changes enough, and the EXPECT below then fails.
        int64_t lit = -1;
        std::string error;
        ASSERT_TRUE(ForEachPicture(
            out,
            [&](int64_t k, const uint8_t* rgb, int w, int h) {
                // Frame 50, about 1.67 s in, is the reference: well into the silence yet before
                // the tone at frame 60.
                if (k == 50) settled.assign(rgb, rgb + 3 * w * h);
                // Frames up to 50 and every frame after the first change are skipped, so lit holds
                // the first changed frame only.
                if (k <= 50 || lit >= 0) return;
                // More than 40 clearly changed pixels marks the frame where the picture answers
                // the tone.
                if (Differing(settled, std::vector<uint8_t>(rgb, rgb + 3 * w * h)) > 40) lit = k;
            },
            error))
            << error;
        EXPECT_NEAR(static_cast<double>(lit), 60, 1) << "the tone starts at 2.0 s, frame 60";
        // Checked before the remove below, so the listing holds this case's output and nothing
        // else.
        ExpectOnly({"tone.wav", c.name, "stdout", "stderr"});
        // Removed so the next container's run starts from the same folder and its ExpectOnly stays
        // exact.
        fs::remove(out);
    }
}

TEST_F(AnalyseVideo, AFileAtAnotherRateKeepsItsLengthAndItsToneLightsOnTime)
{
    // One rate above and one below the 44100 Hz of the first test; the frame count and the lit
    // frame must not depend on it.
    for (const int rate : {48000, 22050}) {
        SCOPED_TRACE(rate);
        // tone.wav is rewritten at each rate; at 22050 Hz the 3 s is 66150 frames and the tone
        // starts at index 44100.
        const fs::path sound = ToneFile("tone.wav", 3.0, 2.0, rate);
        const fs::path out = dir / "out.mp4";
        const ToolRun run = Analyse({"--video", out, "--size", "320x180", "--fps", "30", sound});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const VideoFacts f = ProbeVideo(out);
        ASSERT_EQ(f.error, "");
        EXPECT_NEAR(static_cast<double>(f.frames), 90, 1);
        EXPECT_NEAR(f.audioSeconds, 3.0, 1.0 / 30);
        std::vector<uint8_t> settled;
        int64_t lit = -1;
        std::string error;
        ASSERT_TRUE(ForEachPicture(
            out,
            [&](int64_t k, const uint8_t* rgb, int w, int h) {
                if (k == 50) settled.assign(rgb, rgb + 3 * w * h);
                if (k <= 50 || lit >= 0) return;
                if (Differing(settled, std::vector<uint8_t>(rgb, rgb + 3 * w * h)) > 40) lit = k;
            },
            error))
            << error;
        EXPECT_NEAR(static_cast<double>(lit), 60, 1) << "the tone starts at 2.0 s, frame 60";
        fs::remove(out);
    }
}

TEST_F(AnalyseVideo, RefusalsAndFaultsSayOneLineAndLeaveNothing)
{
    // 1 s with the tone from 0.5 s: short, since most runs here stop before making anything.
    const fs::path sound = ToneFile("tone.wav", 1.0, 0.5);
    fs::create_directories(dir / "ro");
    // The owner may list and enter ro but not add to it, so creating a file inside fails for any
    // user but root.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into any folder; /proc takes no new file from anyone.
    const std::string unwritable = ::geteuid() == 0 ? "/proc/korvane-video.mp4" : (dir / "ro" / "out.mp4").string();
    {
        // A file in the way; its contents are read back later to show a refused run left it as it
        // was.
        std::ofstream(dir / "taken.mp4") << "mine";
    }
    // A named pipe, to show that an input which is not a regular file is refused rather than read.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int status;
    };
    // Each case is one mistake on an otherwise workable command line; all must end with status 2,
    // one line and no output file.
    const Case cases[] = {
        {{"--video", dir / "out.mp4", dir / "missing.wav"}, "missing.wav", 2},
        {{"--video", dir / "out.mkv", sound}, "a video is .mp4 (H.264 with AAC) or .webm (VP9 with Opus), not '.mkv'", 2},
        {{"--video", dir / "taken.mp4", sound}, "taken.mp4 already exists; --overwrite replaces it", 2},
        {{"--video", unwritable, sound}, "cannot write " + unwritable + ":", 2},
        {{"--video", dir / "out.mp4", "--size", "321x180", sound}, "--size takes WIDTHxHEIGHT", 2},
        {{"--video", dir / "out.mp4", "--size", "7680x4320", sound}, "--size takes WIDTHxHEIGHT", 2},
        {{"--video", dir / "out.mp4", "--fps", "10", sound}, "--fps takes a whole number from 24 to 120", 2},
        {{"--size", "320x180", sound}, "--size goes with --video", 2},
        {{"--video", dir / "out.mp4", "--png", dir / "p.png", sound}, "only one of --csv, --png and --video", 2},
        {{"--video", dir / "out.mp4", "-"}, "--video reads a FILE, not standard input", 2},
        {{"--video", dir / "out.mp4", dir / "fifo"}, "fifo is not a file; a video is made of a file", 2},
        {{"--video", dir / "out.mp4", "--video", dir / "two.mp4", sound}, "only one --video, please", 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = Analyse(c.args);
        EXPECT_EQ(run.exitCode, c.status) << c.says;
        // Only a fragment of the message is matched, so paths and system text around it may vary.
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Exactly one newline: a single line, ended, with nothing after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Still the four bytes written above, so no refusal truncated or replaced it.
    EXPECT_EQ(Slurp(dir / "taken.mp4"), "mine");
    // None of the named outputs, nor any temporary, appeared during the refused runs.
    ExpectOnly({"tone.wav", "taken.mp4", "ro", "fifo", "stdout", "stderr"});
    EXPECT_TRUE(fs::is_empty(dir / "ro"));

    // Past a file size limit, as on a full disk.
    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    rlimit small = was;
    // A soft limit of 20000 bytes on any file the process writes; the hard limit stays as it was.
    small.rlim_cur = 20000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Started while the lower limit is in force, since a child inherits resource limits across
    // fork and exec.
    const pid_t pid = Start({"--video", dir / "out.mp4", "--size", "640x360", "--fps", "30", sound});
    ::setrlimit(RLIMIT_FSIZE, &was);
    // Reached after the test's own limit is restored, so only the tool ran under 20000 bytes.
    const ToolRun full = Finish(pid);
    EXPECT_EQ(full.exitCode, 2);
    // Writing past RLIMIT_FSIZE fails with EFBIG, whose system text is 'File too large'; the tool
    // must name the path with it.
    EXPECT_NE(full.err.find("cannot write " + (dir / "out.mp4").string() + ": File too large"), std::string::npos)
        << full.err;
    // The partial video is gone too: the folder is as it was before this run.
    ExpectOnly({"tone.wav", "taken.mp4", "ro", "fifo", "stdout", "stderr"});

    // --overwrite replaces a video already there.
    const ToolRun replaced = Analyse({"--video", dir / "taken.mp4", "--overwrite", "--size", "160x90", sound});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    // An H.264 stream shows taken.mp4 now holds a video instead of its four bytes.
    EXPECT_EQ(ProbeVideo(dir / "taken.mp4").videoCodec, "h264");

    // No settings saved yet: said, and the view of a fresh start.
    const ToolRun unsaved = Analyse({"--video", dir / "view.mp4", "--view-from-settings", "--size", "160x90", sound});
    EXPECT_EQ(unsaved.exitCode, 0) << unsaved.err;
    // With --view-from-settings and nothing saved, the run still succeeds, warns on stderr and
    // makes the video.
    EXPECT_NE(unsaved.err.find("warning: there are no saved settings in "), std::string::npos) << unsaved.err;
    EXPECT_TRUE(fs::exists(dir / "view.mp4"));
    // Gives the owner full access to ro again, undoing the read-only setting made at the start.
    fs::permissions(dir / "ro", fs::perms::owner_all);
}

TEST_F(AnalyseVideo, OnATerminalOneLineShowsTheProgressAndIsClearedAtTheEnd)
{
    // 2 s at 24 fps, so the progress line counts toward 48 frames.
    const fs::path sound = ToneFile("tone.wav", 2.0, 1.0);
    int terminal = -1, tool = -1;
    // terminal is the pty's master side, read here; tool is the slave side the tool will write to.
    ASSERT_EQ(::openpty(&terminal, &tool, nullptr, nullptr, nullptr), 0);
    // The pty's slave side is the third descriptor handed to Start, with -1 for the first two.
    const pid_t pid = Start({"--video", dir / "out.mp4", "--size", "160x90", "--fps", "24", sound}, {-1, -1, tool});
    ::close(tool);
    // What the terminal shows, until the tool's side closes.
    std::string shown;
    char chunk[4096];
    // Reads until end or an error: once every copy of the slave side is closed, a Linux pty
    // master's read fails with EIO and the loop ends, while EINTR only retries. The parent's own
    // copy of tool is closed first, or the reads would never end.
    for (ssize_t n; (n = ::read(terminal, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) shown.append(chunk, static_cast<size_t>(n));
    ::close(terminal);
    // Collected after the pty is drained, so a tool blocked writing to a full pty cannot stall
    // Finish.
    const ToolRun run = Finish(pid);
    EXPECT_EQ(run.exitCode, 0) << shown;
    // Fragments of the progress line: the frame count, the speed against real time and the time
    // left.
    EXPECT_NE(shown.find("of 48 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    // No newline anywhere: the line is rewritten in place rather than scrolled.
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line that overwrites itself: " << shown;
    // A carriage return then the ANSI erase-to-end-of-line sequence, leaving the terminal line
    // blank.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is wiped at the end: " << shown;
}

// Bytes of the tool's unfinished output in dir so far: a hidden temporary
// there, or a file with no name yet that the tool holds open.
uintmax_t UnfinishedBytes(pid_t pid, const fs::path& dir, const std::string& output)
{
    // Largest size seen across both searches; 0 when there is none or the process is gone.
    uintmax_t most = 0;
    // Receives errors instead of exceptions, so a file or process that vanishes between listing
    // and reading is simply skipped.
    std::error_code gone;
    for (const auto& e : fs::directory_iterator(dir, gone))
        if (e.path().filename().string().starts_with("." + output + "."))
            most = std::max(most, fs::file_size(e.path(), gone) * !gone);
    // Each entry in /proc/<pid>/fd is a symlink to something the process holds open.
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fds, gone)) {
        const fs::path to = fs::read_symlink(e.path(), gone);
        struct stat st{};
        // Linux shows an unlinked or not-yet-named file as a path ending in ' (deleted)'; stat
        // through the fd link follows it to the open file's size. The target's folder must be
        // spelled exactly as dir is.
        if (!gone && to.parent_path() == dir && to.string().ends_with(" (deleted)") && ::stat(e.path().c_str(), &st) == 0)
            most = std::max(most, static_cast<uintmax_t>(st.st_size));
    }
    return most;
}

// Stopped midway by each signal a user or the system sends: nothing is left
// in the folder; the three a job can catch say so in one line.
TEST_F(AnalyseVideo, ASignalMidwayLeavesNothingBehind)
{
    struct Case {
        int sig;
        const char* said;   // nullptr: the process is killed outright
    };
    // 60 s of sound, so the run lasts long enough to be caught midway.
    const fs::path sound = ToneFile("long.wav", 60.0, 1.0);
    // Three signals the tool can catch, each with the words it must print, and SIGKILL, which no
    // process can catch.
    for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "Ctrl+C"},
                          Case{SIGHUP, "SIGHUP (the terminal closed)"}, Case{SIGKILL, nullptr}}) {
        SCOPED_TRACE(c.sig);
        const pid_t pid = Start({"--video", dir / "out.mp4", "--size", "320x180", "--fps", "30", sound});
        // Midway: once the unfinished video has grown (slowly in a thread
        // sanitizer's build on a loaded machine).
        bool growing = false;
        // Waits up to 70 s for the unfinished output to pass 50000 bytes, polling every 20 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(70);
        while (!growing && std::chrono::steady_clock::now() < deadline) {
            growing = UnfinishedBytes(pid, dir, "out.mp4") > 50000;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Fails here rather than signalling a run that never started writing.
        ASSERT_TRUE(growing);
        ::kill(pid, c.sig);
        const ToolRun run = Finish(pid);
        // Only the caught signals are checked for status and message; after SIGKILL only the
        // folder is checked.
        if (c.said) {
            // 128 plus the signal's number, the status a shell reports for a process ended by that
            // signal.
            EXPECT_EQ(run.exitCode, 128 + c.sig);
            EXPECT_EQ(run.err, std::string("korvane-analyse: stopped by ") + c.said + "; nothing was written at " +
                                   (dir / "out.mp4").string() + "\n");
        }
        // Even after SIGKILL nothing remains, so the unfinished video cannot have been left under
        // any name in dir.
        ExpectOnly({"long.wav", "stdout", "stderr"});
    }
}

// A hidden temporary of a run that is gone (a file system without unnamed
// files, or an older version) is removed by the next run of that name; one
// of a live run, or of another name, is not.
TEST_F(AnalyseVideo, TheNextRunRemovesWhatARunThatIsGoneLeft)
{
    const fs::path sound = ToneFile("tone.wav", 0.5, 0.25);
    // Runs --version to completion only to get the pid of a process that has ended.
    const pid_t gone = Start({"--version"});
    ASSERT_EQ(Finish(gone).exitCode, 0);
    // Temporaries follow .<output>.<pid>.<n>.tmp; dead carries the ended pid.
    const std::string dead = ".out.mp4." + std::to_string(gone) + ".0.tmp";
    // This test's own pid, a process alive while the tool runs, so its temporary must be kept.
    const std::string live = ".out.mp4." + std::to_string(::getpid()) + ".0.tmp";
    // The same ended pid but another output name, so a run of out.mp4 must leave it alone.
    const std::string other = ".other.mp4." + std::to_string(gone) + ".0.tmp";
    for (const std::string& name : {dead, live, other}) std::ofstream(dir / name) << "unfinished";
    const ToolRun run = Analyse({"--video", dir / "out.mp4", "--size", "160x90", "--fps", "24", sound});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Only dead is gone; live and other remain beside the new out.mp4.
    ExpectOnly({"tone.wav", "out.mp4", live, other, "stdout", "stderr"});
}

// Every rate and size the help names is taken, written after the option or
// after its "=": the video has that many frames and that size.
TEST_F(AnalyseVideo, TheOptionsTakeTheirWholeRangeWrittenEitherWay)
{
    // 0.5 s of sound, so the frame count is half the rate: 120 fps gives 60, 24 gives 12.
    const fs::path sound = ToneFile("tone.wav", 0.5, 0.25);
    struct Case {
        std::vector<std::string> options;
        int width, height, frames;
    };
    // Both spellings, value after the option and after its '=', mixed as well, at each end of the
    // fps range and at several sizes.
    const Case cases[] = {
        {{"--size", "160x90", "--fps", "120"}, 160, 90, 60},
        {{"--size", "160x90", "--fps", "24"}, 160, 90, 12},
        {{"--size=128x72", "--fps=30"}, 128, 72, 15},
        {{"--size", "192x108", "--fps=60"}, 192, 108, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> args = {"--video", dir / "out.mp4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(sound);
        const ToolRun run = Analyse(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const VideoFacts f = ProbeVideo(dir / "out.mp4");
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_NEAR(static_cast<double>(f.frames), c.frames, 1);
        fs::remove(dir / "out.mp4");
    }
}

TEST_F(AnalyseVideo, AShortFileEndsTheVideoWhereItsSoundEndsAndSaysSo)
{
    // A WAV whose header promises 3 s and holds 1.5 s.
    const fs::path whole = ToneFile("whole.wav", 3.0, 0.5);
    std::string bytes = Slurp(whole);
    // Keeps the first 44 bytes plus 44100 × 4 × 3 / 2 = 264600, which at four bytes per stereo
    // 16-bit frame is 1.5 s, while the header still claims 3 s.
    bytes.resize(44 + 44100 * 4 * 3 / 2);
    std::ofstream(dir / "short.wav", std::ios::binary) << bytes;
    const ToolRun run = Analyse({"--video", dir / "out.webm", "--size", "160x90", "--fps", "24", dir / "short.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Exit 0 with a warning: the shortfall is reported, not refused.
    EXPECT_NE(run.err.find("is truncated"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the video ends where its sound does, at 1.50 s"), std::string::npos) << run.err;
    const VideoFacts f = ProbeVideo(dir / "out.webm");
    // 1.5 s at 24 fps is 36 frames.
    EXPECT_NEAR(static_cast<double>(f.frames), 36, 1);
    EXPECT_NEAR(f.audioSeconds, 1.5, 1.0 / 24);
}

// A file damaged in its middle (20 kB of noise, as a bad copy leaves): every
// output is made of the sound before the damage, with one warning line in
// the program's words saying where it ends.
TEST_F(AnalyseVideo, AFileDamagedInItsMiddleGivesEveryOutputUpToTheDamage)
{
    // 8 s of sound, written as WAV and converted to FLAC below, so the damage lands in compressed
    // data.
    ToneFile("whole.wav", 8.0, 0.5);
    {
        SF_INFO info{};
        SNDFILE* in = sf_open((dir / "whole.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        // One short per channel per frame, read whole and then written whole to the FLAC file.
        std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
        sf_read_short(in, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(in);
        // Only the format changes; rate, channels and frame count carry over from the WAV's info.
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open((dir / "tone.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(out);
    }
    // The WAV is removed so it is not in the folder during the runs.
    fs::remove(dir / "whole.wav");
    std::string bytes = Slurp(dir / "tone.flac");
    uint32_t noise = 7;
    // Overwrites up to 20000 bytes from the file's midpoint, stopping at its end if the file is
    // shorter.
    for (size_t k = bytes.size() / 2; k < bytes.size() / 2 + 20000 && k < bytes.size(); ++k) {
        // A fixed-seed linear congruential sequence, so every run damages the file with the same
        // bytes.
        noise = noise * 1103515245 + 12345;
        // Each byte written comes from the upper bits of the state.
        bytes[k] = static_cast<char>(noise >> 16);
    }
    std::ofstream(dir / "damaged.flac", std::ios::binary) << bytes;
    const fs::path damaged = dir / "damaged.flac";

    struct Case {
        std::vector<std::string> args;
        const char* ending;
    };
    // The same file through each output: rows on stdout, CSV, PNG and video, each with the ending
    // its warning must have.
    const Case cases[] = {
        {{damaged}, "; the analysis ends there\n"},
        {{"--csv", damaged}, "; the analysis ends there\n"},
        {{"--png", dir / "d.png", damaged}, "; the picture ends there\n"},
        {{"--video", dir / "d.mp4", "--size", "160x90", "--fps", "24", damaged}, " s\n"},
    };
    // Kept outside the loop; afterwards it holds the end reported by the last case, the video's.
    double endsAt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun run = Analyse(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Exactly one line is required before the text is parsed for the time.
        ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const std::string head = "korvane-analyse: warning: " + damaged.string() + " cannot be read past ";
        ASSERT_TRUE(run.err.starts_with(head)) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.ending)) << run.err;
        EXPECT_EQ(run.err.find("rror :"), std::string::npos) << "no bare libsndfile text: " << run.err;
        // std::stod reads the number that starts right after the head and stops at the first
        // character it cannot use.
        endsAt = std::stod(run.err.substr(head.size()));
        // The damage starts halfway through an 8 s file's bytes, so the readable part must end
        // after 2 s and before 6 s.
        EXPECT_GT(endsAt, 2.0);
        EXPECT_LT(endsAt, 6.0);
        // Only the plain run writes rows to stdout, one per 384 frames at 44100 Hz; an end at 4.0
        // s would give about 459 rows.
        if (c.args[0] == damaged.string()) EXPECT_NEAR(std::count(run.out.begin(), run.out.end(), '\n'), endsAt * 44100 / 384, 2);
    }
    EXPECT_TRUE(fs::exists(dir / "d.png"));
    const VideoFacts f = ProbeVideo(dir / "d.mp4");
    ASSERT_EQ(f.error, "");
    // The video stops where the reading did: an end at 4.0 s gives about 96 frames at 24 fps.
    EXPECT_NEAR(static_cast<double>(f.frames), endsAt * 24, 2);
    EXPECT_NEAR(f.audioSeconds, endsAt, 0.1);
}

// A header whose rate no sound is kept at (3 Hz: 106 KB would be 2 1/2 hours)
// is refused the same way by every output, at once, with one line.
TEST_F(AnalyseVideo, AnImplausibleHeaderRateIsRefusedByEveryOutput)
{
    // 53000 bytes of random data under a header claiming 3 Hz and two channels.
    const fs::path odd = Write("odd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 3, RandomBytes(2 * 26500, 5));
    ASSERT_FALSE(odd.empty());
    const std::vector<std::string> cases[] = {
        {odd},
        {"--csv", odd},
        {"--png", dir / "odd.png", odd},
        {"--video", dir / "odd.mp4", "--size", "160x90", "--fps", "24", odd},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = Analyse(args);
        // Every output refuses with status 2, nothing on stdout and the same exact message.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "korvane-analyse: " + odd.string() +
                               "'s header says 3 Hz, which is no sound file's rate (1000 to 768000 Hz); the header "
                               "is damaged\n");
    }
    // Neither odd.png nor odd.mp4 was made.
    ExpectOnly({"odd.wav", "stdout", "stderr"});
}

// A many-channel file's video carries every channel where it was, 5.1 in
// both containers (a film's centre, its LFE and its surrounds too); a file
// of more channels than the codecs carry is mixed down to stereo, said in
// one warning line.
TEST_F(AnalyseVideo, TheVideosSoundHoldsEveryChannelOfTheFile)
{
    // Makes 2 s of 48 kHz float WAV with a distinct sine per channel; EXPECT is used because
    // ASSERT cannot return from a lambda that returns a path.
    const auto write = [&](const std::string& name, int channels) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const fs::path path = dir / name;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<float> frames(static_cast<size_t>(channels) * 48000 * 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            const int c = static_cast<int>(i % channels);
            // Channel c plays 500 + 200c Hz except channel 3 at 60 Hz; channel 5, for example,
            // plays 1500 Hz.
            const double hz = c == 3 ? 60.0 : 500.0 + 200.0 * c;   // the LFE's is low
            // Amplitude 0.05 × (c + 1) gives each channel its own level; i / channels is the frame
            // index, divided as integers before the cast.
            frames[i] = static_cast<float>(0.05 * (c + 1) * std::sin(2 * std::numbers::pi * hz * double(i / channels) / 48000));
        }
        if (f) sf_write_float(f, frames.data(), static_cast<sf_count_t>(frames.size()));
        if (f) sf_close(f);
        return path;
    };
    // Six channels fit the codecs as 5.1; ten are more than the 8 the tool says a video's sound
    // carries.
    const fs::path six = write("six.wav", 6), ten = write("ten.wav", 10);
    for (const char* name : {"six.mp4", "six.webm"}) {
        SCOPED_TRACE(name);
        const ToolRun run = Analyse({"--video", dir / name, "--size", "160x90", "--fps", "24", six});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // A 5.1 file needs no warning.
        EXPECT_EQ(run.err, "");
        const VideoFacts f = ProbeVideo(dir / name);
        ASSERT_EQ(f.error, "");
        EXPECT_EQ(f.audioChannels, 6);
        EXPECT_TRUE(f.audioLayout.starts_with("5.1")) << f.audioLayout;
        ASSERT_EQ(f.channelRms.size(), 6u);
        for (int c = 0; c < 6; ++c) {
            // Each channel's own level, give or take the codec's loss and the ends' ramps.
            const double expected = 0.05 * (c + 1) / std::sqrt(2.0);
            // A ratio within 20% of 1 also shows each level stayed on its own channel rather than
            // being swapped with another.
            EXPECT_NEAR(f.channelRms[static_cast<size_t>(c)] / expected, 1.0, 0.2) << "channel " << c;
        }
    }
    const ToolRun run = Analyse({"--video", dir / "ten.mp4", "--size", "160x90", "--fps", "24", ten});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "korvane-analyse: warning: " + ten.string() +
                           " has 10 channels, more than a video's sound carries (8): mixed down to stereo\n");
    const VideoFacts f = ProbeVideo(dir / "ten.mp4");
    // Ten channels arrive as two; each side must still carry clear sound, RMS above 0.05.
    EXPECT_EQ(f.audioChannels, 2);
    ASSERT_EQ(f.channelRms.size(), 2u);
    EXPECT_GT(f.channelRms[0], 0.05);
    EXPECT_GT(f.channelRms[1], 0.05);
}

// --start and --end: that part of the file, its frames and its sound, in
// seconds or M:SS; what cannot be is refused with one line and no video.
TEST_F(AnalyseVideo, StartAndEndMakeAVideoOfThatPart)
{
    // 4 s of sound with the tone from 2.0 s, so every part below lies inside it.
    const fs::path sound = ToneFile("tone.wav", 4.0, 2.0);
    struct Case {
        std::vector<std::string> part;
        double seconds;
    };
    // Both spellings of time, an open end that runs to the file's end (3 to 4 s is 1.0 s), and an
    // open start from 0.
    const Case cases[] = {
        {{"--start", "1.5", "--end", "3"}, 1.5},
        {{"--start=0:01", "--end=0:02.5"}, 1.5},
        {{"--start", "3"}, 1.0},
        {{"--end", "0.5"}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part[0] + c.part.back());
        std::vector<std::string> args = {"--video", dir / "part.webm", "--size", "160x90", "--fps", "24"};
        args.insert(args.end(), c.part.begin(), c.part.end());
        args.push_back(sound);
        const ToolRun run = Analyse(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const VideoFacts f = ProbeVideo(dir / "part.webm");
        ASSERT_EQ(f.error, "");
        // Frames follow the part's length: 1.5 s at 24 fps is 36.
        EXPECT_NEAR(static_cast<double>(f.frames), c.seconds * 24, 1);
        EXPECT_NEAR(f.audioSeconds, c.seconds, 1.0 / 24);
        fs::remove(dir / "part.webm");
    }
    // Times that cannot be parsed, a reversed range, a start past the 4 s file, and --start
    // without --video.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--start", "1:75"}, "--start takes a time in the file, seconds or M:SS (90, 1:30.5), not '1:75'"},
        {{"--end", "-1"}, "--end takes a time in the file, seconds or M:SS (90, 1:30.5), not '-1'"},
        {{"--start", "2", "--end", "1"}, "--end must come after --start; "},
        {{"--start", "5"}, "the start is past the end of " + sound.string() + " (4.00 s long)"},
        {{"--start", "1"}, "--start goes with --video; "},
    };
    for (const auto& [part, said] : refused) {
        SCOPED_TRACE(said);
        std::vector<std::string> args;
        // Every case but the last gives --video, so the refusal is about the time and not a
        // missing output.
        if (said.find("goes with") == std::string::npos) args = {"--video", dir / "part.webm", "--size", "160x90"};
        args.insert(args.end(), part.begin(), part.end());
        args.push_back(sound);
        const ToolRun run = Analyse(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.starts_with("korvane-analyse: " + said)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // No part.webm, so a refusal leaves no video behind.
        EXPECT_FALSE(fs::exists(dir / "part.webm"));
    }
}

// The camera from the command line: turned, zoomed or moved, the picture is
// another; out of range, refused with one line.
TEST_F(AnalyseVideo, TheCameraCanBeSetOnTheCommandLine)
{
    const fs::path sound = ToneFile("tone.wav", 1.0, 0.2);
    // Runs the tool with the given camera options and returns the last decoded picture as RGB
    // bytes; --overwrite lets each call replace cam.mp4.
    const auto lastPicture = [&](const std::vector<std::string>& camera) {
        std::vector<std::string> args = {"--video", dir / "cam.mp4", "--size", "320x180", "--fps", "24", "--overwrite"};
        args.insert(args.end(), camera.begin(), camera.end());
        args.push_back(sound);
        const ToolRun run = Analyse(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<uint8_t> last;
        std::string error;
        EXPECT_TRUE(ForEachPicture(dir / "cam.mp4", [&](int64_t, const uint8_t* rgb, int w, int h) {
            last.assign(rgb, rgb + 3 * static_cast<size_t>(w) * h);
        }, error)) << error;
        return last;
    };
    // The picture with no camera options, the reference every camera setting must change.
    const std::vector<uint8_t> plain = lastPicture({});
    ASSERT_FALSE(plain.empty());
    for (const std::vector<std::string>& camera :
         {std::vector<std::string>{"--turn", "40"}, {"--zoom=2"}, {"--pan", "0.5:-0.3"}}) {
        SCOPED_TRACE(camera[0]);
        // More than 320 × 180 / 20 = 2880 pixels, one in twenty, must clearly change.
        EXPECT_GT(Differing(plain, lastPicture(camera)), 320 * 180 / 20);
    }
    // Values out of range or malformed; each must be refused with '<option> takes ' and no
    // bad.mp4.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--turn", "400"}, {"--zoom", "x"}, {"--pan", "1"}, {"--pan", "1:99"}}) {
        SCOPED_TRACE(bad[0] + " " + bad[1]);
        std::vector<std::string> args = {"--video", dir / "bad.mp4"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back(sound);
        const ToolRun run = Analyse(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.starts_with("korvane-analyse: " + bad[0] + " takes ")) << run.err;
        EXPECT_FALSE(fs::exists(dir / "bad.mp4"));
    }
}

// --quality's steps trade size for quality in both containers: each step a
// larger file than the one before; a step it does not know is refused.
TEST_F(AnalyseVideo, TheQualityStepsMakeLargerFilesInTurn)
{
    // 2 s of sound; one file per container is rewritten at each step with --overwrite.
    const fs::path sound = ToneFile("tone.wav", 2.0, 0.2);
    for (const char* name : {"q.mp4", "q.webm"}) {
        SCOPED_TRACE(name);
        // Starts at 0 so the first step only has to produce a non-empty file.
        uintmax_t before = 0;
        for (const char* step : {"small", "good", "best"}) {
            const ToolRun run = Analyse({"--video", dir / name, "--size", "320x180", "--fps", "24", "--overwrite",
                                         "--quality", step, sound});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const uintmax_t size = fs::file_size(dir / name);
            // Strictly larger at each step, so small < good < best in bytes.
            EXPECT_GT(size, before) << step;
            before = size;
        }
    }
    const ToolRun run = Analyse({"--video", dir / "bad.mp4", "--quality", "great", sound});
    EXPECT_EQ(run.exitCode, 2);
    // An unknown step is refused with the exact list of the accepted ones.
    EXPECT_EQ(run.err, "korvane-analyse: --quality takes small, good or best, not 'great'\n");
}

} // namespace
} // namespace korvane::test
