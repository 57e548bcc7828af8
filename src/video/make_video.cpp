#include "video/make_video.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/stereo8_reader.h"
#include "media/unnamed_file.h"
#include "platform/monotonic_clock.h"
#include "video/offscreen_gl.h"
#include "video/sound_track.h"
#include "video/video_encoder.h"

namespace korvane {
namespace {

// Frames between drawing and encoding: enough to even out the two, few
// enough that a 4K picture's buffers stay small.
constexpr int kQueued = 3;

// The pictures on their way from the drawing thread to the encoding one, in
// buffers made once and passed round a ring.
class Handoff {
public:
    struct Item {
        const uint8_t* rgba = nullptr;
        int64_t soundUpTo = 0;   // the file's frames to be in the video with this picture
    };

    explicit Handoff(size_t bytes)
    {
        for (auto& b : buffers_) b.resize(bytes);
    }

    // Drawing thread: the next free buffer; nullptr once encoding has failed.
    uint8_t* Free()
    {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return failed_ || queued_ < kQueued; });
        return failed_ ? nullptr : buffers_[(first_ + queued_) % kQueued].data();
    }
    void Post(int64_t soundUpTo)
    {
        std::lock_guard lock(m_);
        soundUpTo_[(first_ + queued_) % kQueued] = soundUpTo;
        ++queued_;
        changed_.notify_all();
    }
    // No more pictures; the sound goes on to `soundEnd`.
    void Close(int64_t soundEnd)
    {
        std::lock_guard lock(m_);
        closed_ = true;
        soundEnd_ = soundEnd;
        changed_.notify_all();
    }
    // Encoding thread: the oldest picture, false once closed and empty.
    bool Take(Item& item)
    {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return closed_ || queued_ > 0; });
        if (queued_ == 0) return false;
        item = {buffers_[first_].data(), soundUpTo_[first_]};
        return true;
    }
    void Release()
    {
        std::lock_guard lock(m_);
        first_ = (first_ + 1) % kQueued;
        --queued_;
        changed_.notify_all();
    }
    void Fail()
    {
        std::lock_guard lock(m_);
        failed_ = true;
        changed_.notify_all();
    }
    int64_t SoundEnd()
    {
        std::lock_guard lock(m_);
        return soundEnd_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::array<std::vector<uint8_t>, kQueued> buffers_;
    std::array<int64_t, kQueued> soundUpTo_{};
    int first_ = 0, queued_ = 0;
    bool closed_ = false, failed_ = false;
    int64_t soundEnd_ = 0;
};

// Encoding thread: every picture handed over and the sound with it, then the
// rest of the sound and the file's end. Empty, or why it failed.
std::string Encode(Handoff& handoff, VideoEncoder& encoder, SoundTrack& sound, const std::atomic<bool>& stop)
{
    std::string error;
    const auto add = [&](const float* p, int n) { return encoder.AddSound(p, n, error); };
    Handoff::Item item;
    while (handoff.Take(item)) {
        if (stop || !encoder.AddFrame(item.rgba, error) || !sound.ReadUpTo(item.soundUpTo, add)) {
            handoff.Fail();
            return error.empty() ? sound.Error() : error;
        }
        handoff.Release();
    }
    if (stop) return error;
    if (!sound.ReadUpTo(handoff.SoundEnd(), add)) return error.empty() ? sound.Error() : error;
    return {};
}

std::string Extension(const std::string& path)
{
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
}

} // namespace

VideoOutcome MakeVideo(const VideoJob& job, const std::atomic<bool>& stop,
                       const std::function<void(const VideoProgress&)>& progress)
{
    return MakeVideo(job, stop, progress, {});
}

VideoOutcome MakeVideo(const VideoJob& job, const std::atomic<bool>& stop,
                       const std::function<void(const VideoProgress&)>& progress, const FrameTap& tap)
{
    const int64_t began = MonotonicNs();
    VideoOutcome out;
    const auto fail = [&](const std::string& why) {
        out.error = why;
        return out;
    };
    // The input first: a bad one is said before anything is made at the output.
    // It is read twice, the picture and the sound: a pipe would give each a part.
    struct stat st{};
    if (::stat(job.input.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(job.input + " is not a file; a video is made of a file, which is read twice");
    std::unique_ptr<Stereo8Reader> in;
    try {
        in = std::make_unique<Stereo8Reader>(job.input, true);
    } catch (const BadInput& e) {
        return fail(e.what());
    }
    SoundTrack sound;
    std::string error;
    if (!sound.Open(job.input, error)) return fail(error);

    const char* container = VideoEncoder::ContainerFor(job.output);
    if (!container)
        return fail(job.output + ": a video is .mp4 (H.264 with AAC) or .webm (VP9 with Opus), not '" +
                    Extension(job.output) + "'");
    if (::stat(job.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(job.output + " is a folder");
    if (::lstat(job.output.c_str(), &st) == 0 && !job.overwrite)
        return fail(job.output + " already exists; --overwrite replaces it");

    UnnamedFile temp;
    if (!temp.Make(job.output, error)) return fail("cannot write " + job.output + ": " + error);
    VideoEncoder encoder;
    if (!encoder.Open(temp.Path(), container, {job.width, job.height, job.fps, sound.SampleRate(), sound.Channels(), job.quality}, error))
        return fail("cannot write " + job.output + ": " + error);

    // The drawing needs no display; it starts before the encoder's thread
    // so that a machine without GL is said at once.
    OffscreenGL gl;
    if (!gl.Start(job.width, job.height, error)) return fail(error);
    SceneTimeline timeline(*in, job.view, job.fps);
    const int scale = std::max(1, job.height / 1080);
    timeline.StartGL(job.buildFont ? job.buildFont(scale) : 0, scale);

    VideoProgress done;
    done.fps = job.fps;
    // The picture's frames are at 44100, whatever the file's rate; the sound's at its own.
    const int rate = in->SampleRate(), soundRate = sound.SampleRate();
    const int64_t firstFrame = std::llround(job.start * job.fps);
    const int64_t endFrame = job.end >= 0 ? std::llround(job.end * job.fps) : INT64_MAX;
    if (in->Frames() >= 0) done.frames = std::min((in->Frames() * job.fps + rate - 1) / rate, endFrame) - firstFrame;
    if (done.frames == 0 || (in->Frames() >= 0 && done.frames < 0)) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f", static_cast<double>(in->Frames()) / rate);
        return fail("the start is past the end of " + job.input + " (" + at + " s long)");
    }
    if (!sound.SkipTo(firstFrame * soundRate / job.fps, error)) return fail(error);
    Handoff handoff(static_cast<size_t>(job.width) * job.height * 4);
    std::string encodeError;
    std::thread encoding([&] { encodeError = Encode(handoff, encoder, sound, stop); });
    std::string drawError;
    try {
        for (int64_t k = 0; !stop && k < endFrame; ++k) {
            const SceneTimeline::Step step = timeline.Frame(k, job.width, job.height);
            if (step == SceneTimeline::Step::End) break;
            // Before the start, drawn for the picture's history only.
            if (k < firstFrame) continue;
            uint8_t* rgba = handoff.Free();
            if (!rgba) break;
            // A frame with no tick since the last shows the picture still in the buffer.
            if (!gl.Read(rgba, drawError)) break;
            if (tap) tap(k, rgba);
            handoff.Post(((k + 1) * soundRate + job.fps - 1) / job.fps);
            done.frame = k + 1 - firstFrame;
            done.elapsed = static_cast<double>(MonotonicNs() - began) / 1e9;
            if (progress) progress(done);
        }
    } catch (const std::exception& e) {
        drawError = e.what();
    }
    if (!drawError.empty()) handoff.Fail();
    // The sound to where the picture ends: the file's end, or --end.
    const int64_t soundEnd = timeline.SoundEnd() >= 0 ? timeline.SoundEnd() * soundRate / rate : INT64_MAX;
    handoff.Close(!drawError.empty() ? 0 : std::min(soundEnd, endFrame == INT64_MAX ? INT64_MAX : endFrame * soundRate / job.fps));
    encoding.join();
    if (!drawError.empty()) return fail("cannot draw the video: " + drawError);
    // The sound's own errors name the input; the rest are the output's.
    if (!encodeError.empty())
        return fail(encodeError.starts_with("cannot read ") ? encodeError : "cannot write " + job.output + ": " + encodeError);
    if (stop) return fail("stopped");
    const std::string& damage = !timeline.Damage().empty() ? timeline.Damage()
                               : !in->Damage().empty()     ? in->Damage()
                                                           : in->Truncation();
    if (done.frame == 0) return fail(damage.empty() ? job.input + " holds no sound to make a video of" : damage);
    if (!encoder.Finish(error)) return fail("cannot write " + job.output + ": " + error);
    if (!temp.PutInPlace(job.output, job.overwrite, error)) return fail("cannot write " + job.output + ": " + error);
    out.frames = done.frame;
    if (sound.MixedDown() > 0)
        out.note = job.input + " has " + std::to_string(sound.MixedDown()) +
                   " channels, more than a video's sound carries (8): mixed down to stereo";
    if (!damage.empty()) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f", static_cast<double>(timeline.SoundEnd()) / rate);
        out.note += (out.note.empty() ? "" : "; ") + damage + "; the video ends where its sound does, at " + at + " s";
    }
    return out;
}

} // namespace korvane
