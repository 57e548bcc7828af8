#pragma once
// A video file written through FFmpeg's libraries: H.264 with AAC in .mp4
// (yuv420p, the index at the front so that it plays while it downloads), or
// VP9 with Opus in .webm. Pictures come as glReadPixels gives them; sound as
// interleaved floats at the file's own rate, converted here to what the
// codec takes. Everything is made in Open; adding a frame allocates nothing
// of ours. One thread at a time (the video's encoding thread).
#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

class VideoEncoder {
public:
    // What AAC and Opus both carry: up to 7.1.
    static constexpr int kMaxSoundChannels = 8;

    // The size against quality trade: smaller files, or closer to the picture.
    enum class Quality { Small, Good, Best };

    struct Format {
        int width = 0, height = 0;   // even, in pixels
        int fps = 0;                 // frames a second
        int sampleRate = 0;          // of the sound given to AddSound
        int channels = 0;            // 1 to kMaxSoundChannels, in the usual order (L, R, C, LFE, ...)
        Quality quality = Quality::Good;
    };

    // The container OUT's extension asks for, "mp4" or "webm" (any case);
    // nullptr for any other.
    static const char* ContainerFor(const std::string& path);

    VideoEncoder();
    ~VideoEncoder();   // closes what is open; never removes the file
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Creates `path` as a `container` ("mp4" or "webm") and writes its
    // header. On failure, false and the reason, one line with no path in it
    // (the caller names the file the user asked for).
    bool Open(const std::string& path, const char* container, const Format& format, std::string& error);
    // The next picture: width x height RGBA pixels, rows bottom up, 4 x width
    // bytes a row. Frame k is shown from k / fps seconds.
    bool AddFrame(const uint8_t* rgbaBottomUp, std::string& error);
    // The next `frames` of sound, `channels` floats each, from -1 to 1.
    bool AddSound(const float* interleaved, int frames, std::string& error);
    // Drains both encoders and writes the trailer (for .mp4, with the index
    // moved to the front). The file is complete only when this returns true.
    bool Finish(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane
