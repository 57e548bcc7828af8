// Video files written through FFmpeg and read back: streams, length, the
// pictures the right way up, and a full disk reported as a failure.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/video_probe.h"
#include "video/video_encoder.h"

namespace korvane {
namespace {

// Picture size and frame rate shared by every encode in this file.
constexpr int kWidth = 320, kHeight = 180, kFps = 30;

// Files go in the system temp folder under the given name.
std::string ScratchFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

// Two tones, one a side (mono: the first), at half scale.
std::vector<float> Tones(int rate, int channels, int frames)
{
    // Interleaved samples. Channel c plays 440 + 220c Hz, so 440 Hz on the left and 660 Hz on the
    // right.
    std::vector<float> out(size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[size_t(i) * channels + c] = 0.5f * float(std::sin(2 * M_PI * (440 + 220 * c) * i / rate));
    return out;
}

// Frames from `picture(k, rgba)`, and the sound handed over in uneven pieces
// between them (one frame, a chunk, more than a chunk), the rest at the end.
std::string Encode(const std::string& path, const VideoEncoder::Format& format, int frames,
                   const std::function<void(int, std::vector<uint8_t>&)>& picture, const std::vector<float>& sound)
{
    // Each failing step returns its name with the encoder's error. An empty string means every
    // step succeeded.
    VideoEncoder encoder;
    std::string error;
    if (!encoder.Open(path, VideoEncoder::ContainerFor(path), format, error)) return "Open: " + error;
    std::vector<uint8_t> rgba(size_t(4) * format.width * format.height);
    // Sound per video frame cycles through 1, 700, 5000 and 1234 frames, clamped to what is left.
    // For 2.1 s at 44100 Hz (92610 frames), 13 cycles hand over 90155 frames. The next calls give
    // 1, then 700, then only 1754 of the 5000, and every call after that passes 0 frames.
    const int pieces[] = {1, 700, 5000, 1234};
    const int total = int(sound.size()) / format.channels;
    int done = 0;
    for (int k = 0; k < frames; ++k) {
        picture(k, rgba);
        if (!encoder.AddFrame(rgba.data(), error)) return "AddFrame: " + error;
        const int n = std::min(pieces[k % 4], total - done);
        if (!encoder.AddSound(sound.data() + size_t(done) * format.channels, n, error)) return "AddSound: " + error;
        done += n;
    }
    // Hands over whatever sound remains after the last picture, which may be 0 frames.
    if (!encoder.AddSound(sound.data() + size_t(done) * format.channels, total - done, error))
        return "AddSound: " + error;
    return encoder.Finish(error) ? "" : "Finish: " + error;
}

void Gradient(int k, std::vector<uint8_t>& rgba)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // RGBA at 4 bytes a pixel, row by row. Red depends on x and the frame, wrapping at
            // 256, green on the row, and blue on the frame. Alpha is opaque.
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t(x + 4 * k), p[1] = uint8_t(y), p[2] = uint8_t(128 + k), p[3] = 255;
        }
}

TEST(VideoEncoder, ContainerFromTheExtension)
{
    const struct {
        const char* path;
        const char* container;
    } cases[] = {{"a.mp4", "mp4"}, {"/x/B.MP4", "mp4"}, {"c.webm", "webm"}, {"d.WebM", "webm"},
                 {"e.mkv", nullptr}, {"noext", nullptr}, {"dir.mp4/noext", nullptr}, {"mp4", nullptr}};
    for (const auto& c : cases) {
        const char* got = VideoEncoder::ContainerFor(c.path);
        EXPECT_EQ(got ? std::string(got) : "(none)", c.container ? std::string(c.container) : "(none)") << c.path;
    }
}

struct FileCase {
    const char* name;
    const char* ext;
    int rate, channels;
    const char *video, *audio;
    int fileRate;
};

// Gives gtest the case name when it prints a parameter.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class VideoEncoderFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(VideoEncoderFile, HoldsEveryFrameAndTheWholeSound)
{
    const FileCase& c = GetParam();
    const std::string path = ScratchFile(std::string(c.name) + c.ext);
    // 2.1 s of sound against 64 frames at 30 fps (about 2.13 s). The sound length must come back
    // within one frame period.
    const int soundFrames = int(2.1 * c.rate);
    const VideoEncoder::Format format{kWidth, kHeight, kFps, c.rate, c.channels};
    ASSERT_EQ(Encode(path, format, 64, Gradient, Tones(c.rate, c.channels, soundFrames)), "");

    const test::VideoFacts facts = test::ProbeVideo(path);
    ASSERT_EQ(facts.error, "");
    EXPECT_EQ(facts.videoCodec, c.video);
    EXPECT_EQ(facts.audioCodec, c.audio);
    EXPECT_EQ(facts.pixelFormat, "yuv420p");
    EXPECT_EQ(facts.width, kWidth);
    EXPECT_EQ(facts.height, kHeight);
    EXPECT_DOUBLE_EQ(facts.fps, kFps);
    EXPECT_EQ(facts.frames, 64);
    // WebM files carry opus at 48000 Hz whatever rate goes in, while mp4 keeps the input rate.
    // Both carry two channels even from mono input.
    EXPECT_EQ(facts.audioRate, c.fileRate);
    EXPECT_EQ(facts.audioChannels, 2);
    EXPECT_NEAR(facts.audioSeconds, double(soundFrames) / c.rate, 1.0 / kFps);
    // Only mp4 files are expected to have their index at the front.
    EXPECT_EQ(facts.indexAtFront, std::string(c.ext) == ".mp4");
}

// The generator makes each case's name the test name suffix.
INSTANTIATE_TEST_SUITE_P(Containers, VideoEncoderFile,
                         ::testing::Values(FileCase{"Mp4Stereo", ".mp4", 44100, 2, "h264", "aac", 44100},
                                           FileCase{"WebmStereo", ".webm", 44100, 2, "vp9", "opus", 48000},
                                           FileCase{"Mp4Mono", ".mp4", 22050, 1, "h264", "aac", 22050},
                                           FileCase{"WebmMono", ".webm", 22050, 1, "vp9", "opus", 48000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Rgb {
    int r, g, b;
};

// The mean colour of a 16 x 16 block centred on (x, y).
Rgb MeanAround(const uint8_t* rgb, int width, int x, int y)
{
    Rgb sum{0, 0, 0};
    for (int dy = -8; dy < 8; ++dy)
        for (int dx = -8; dx < 8; ++dx) {
            // Three bytes a pixel. The 16 × 16 block runs from x − 8 to x + 7, so it needs 8
            // pixels of margin on each side.
            const uint8_t* p = rgb + (size_t(y + dy) * width + x + dx) * 3;
            sum.r += p[0], sum.g += p[1], sum.b += p[2];
        }
    // 16 × 16 = 256 pixels, so each sum is divided by 256.
    return {sum.r / 256, sum.g / 256, sum.b / 256};
}

TEST(VideoEncoder, PicturesComeBackTheRightWayUp)
{
    const struct {
        const char* name;
        Rgb top, bottom;
    } pictures[] = {{"solid", {200, 60, 30}, {200, 60, 30}}, {"halves", {220, 40, 40}, {30, 60, 200}}};
    // The tolerance is 12 per channel.
    constexpr int kFrames = 8, kTolerance = 12;
    // 48000 × 8 / 30 = 12800 frames of sound, matching the 8 pictures.
    const std::vector<float> sound = Tones(48000, 2, 48000 * kFrames / kFps);
    for (const char* ext : {".mp4", ".webm"})
        for (const auto& pic : pictures) {
            SCOPED_TRACE(std::string(pic.name) + ext);
            const std::string path = ScratchFile(std::string(pic.name) + ext);
            // Rows bottom up: the first half of the rows is the picture's bottom.
            const auto paint = [&](int, std::vector<uint8_t>& rgba) {
                for (int y = 0; y < kHeight; ++y) {
                    const Rgb& c = y < kHeight / 2 ? pic.bottom : pic.top;
                    for (int x = 0; x < kWidth; ++x) {
                        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
                        p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 255;
                    }
                }
            };
            ASSERT_EQ(Encode(path, {kWidth, kHeight, kFps, 48000, 2}, kFrames, paint, sound), "");

            int64_t seen = 0;
            std::string error;
            ASSERT_TRUE(test::ForEachPicture(
                path,
                [&](int64_t k, const uint8_t* rgb, int width, int height) {
                    ++seen;
                    ASSERT_EQ(width, kWidth);
                    ASSERT_EQ(height, kHeight);
                    // The decoded rows are read top first at a quarter and three quarters of the
                    // height. Row 45 must therefore show the colour painted in the upper half of
                    // the bottom-up input.
                    for (const auto& [y, want] : {std::pair{kHeight / 4, pic.top}, std::pair{3 * kHeight / 4, pic.bottom}}) {
                        const Rgb got = MeanAround(rgb, width, width / 2, y);
                        EXPECT_NEAR(got.r, want.r, kTolerance) << "frame " << k << " row " << y;
                        EXPECT_NEAR(got.g, want.g, kTolerance) << "frame " << k << " row " << y;
                        EXPECT_NEAR(got.b, want.b, kTolerance) << "frame " << k << " row " << y;
                    }
                },
                error))
                << error;
            // Every frame written must come back, and the callback must have run once per frame.
            EXPECT_EQ(seen, kFrames);
        }
}

TEST(VideoEncoder, AFolderThatIsNotThereIsAFailure)
{
    const std::string path = ScratchFile("missing/file.mp4");
    VideoEncoder encoder;
    std::string error;
    EXPECT_FALSE(encoder.Open(path, "mp4", {kWidth, kHeight, kFps, 48000, 2}, error));
    // The error is the system message for a missing folder, with no path added.
    EXPECT_EQ(error, "No such file or directory");
    const std::vector<uint8_t> rgba(size_t(4) * kWidth * kHeight);
    // After a failed Open, adding a picture fails too.
    EXPECT_FALSE(encoder.AddFrame(rgba.data(), error));
}

// The largest file this process may write, for the life of the object.
// SIGXFSZ is ignored meanwhile so an oversize write fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limit and the old SIGXFSZ handler are saved first, so the destructor can put
        // both back.
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard limit stays as it was.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(VideoEncoder, AFullDiskIsAFailure)
{
    for (const char* ext : {".mp4", ".webm"}) {
        SCOPED_TRACE(ext);
        const std::string path = ScratchFile(std::string("full") + ext);
        // Noise: every frame costs the codec many kilobytes.
        uint32_t seed = 12345;
        const auto noise = [&](int, std::vector<uint8_t>& rgba) {
            // A linear congruential step per byte, keeping its top 8 bits. The seed runs on across
            // frames, so no two frames are alike.
            for (auto& b : rgba) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        };
        std::string failure;
        {
            // The limit is scoped, so it is lifted before the file size is read and before the
            // next container is tried.
            const FileSizeLimit limit(256 * 1024);
            failure = Encode(path, {kWidth, kHeight, kFps, 48000, 2}, 64, noise, Tones(48000, 2, 48000 * 2));
        }
        // The failure must give the system's file-too-large text, must not include the path, and
        // must leave the file no larger than the 256 KiB limit.
        EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
        EXPECT_EQ(failure.find(path), std::string::npos) << failure;
        EXPECT_LE(std::filesystem::file_size(path), 256u * 1024);
    }
}

} // namespace
} // namespace korvane
