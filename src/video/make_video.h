#pragma once
// A sound file made into a video of the window's 3-D picture with the file's
// sound in it: the tool's --video and the window's "Make a video of a file…".
// The calling thread draws (its own GL context, no display needed) while a
// thread of the job's encodes, a few frames apart. Nothing half-written: the
// video has no name until it is complete (UnnamedFile); a failure, a stop or
// a killed process leaves nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "video/scene_timeline.h"
#include "video/video_encoder.h"

namespace korvane {

inline constexpr int kMinVideoSide = 64, kMaxVideoWidth = 3840, kMaxVideoHeight = 2160;
inline constexpr int kMinVideoFps = 24, kMaxVideoFps = 120;

struct VideoJob {
    std::string input, output;
    int width = 1920, height = 1080;   // even
    int fps = 60;
    VideoView view;
    bool overwrite = false;   // else an existing output is refused
    VideoEncoder::Quality quality = VideoEncoder::Quality::Good;
    // The part of the file in the video, in seconds of it (end < 0: to its
    // end); the picture there is what the window shows there, the history
    // before it included.
    double start = 0, end = -1;
    // Makes the window's font as display lists `scale` times as large, in
    // the current context, and gives the first list (the window's own
    // glyph maker: the picture's labels are the window's).
    std::function<uint32_t(double scale)> buildFont;
};

struct VideoProgress {
    int64_t frame = 0;      // frames made so far
    int64_t frames = -1;    // all the video will have; -1 when the file does not say
    int fps = 0;
    double elapsed = 0;     // seconds since the job began
};

struct VideoOutcome {
    std::string error;   // empty when the video was made; else one line, why not
    std::string note;    // made, but shorter than the file said: why
    int64_t frames = 0;
};

// The calling thread draws; `progress` is called on it after every frame;
// `stop` is read between frames (a stop is an error: "stopped").
VideoOutcome MakeVideo(const VideoJob& job, const std::atomic<bool>& stop,
                       const std::function<void(const VideoProgress&)>& progress);

// Hook for tests: each frame's picture as drawn, before it is encoded
// (RGBA, rows bottom up). Called on the drawing thread.
using FrameTap = std::function<void(int64_t k, const uint8_t* rgba)>;
VideoOutcome MakeVideo(const VideoJob& job, const std::atomic<bool>& stop,
                       const std::function<void(const VideoProgress&)>& progress, const FrameTap& tap);

} // namespace korvane
