#pragma once
// What a written video holds, read back through libavformat and libavcodec:
// its streams, codecs, size and length, and each picture decoded. For tests.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane::test {

struct VideoFacts {
    std::string error;                 // empty when the file could be read
    std::string container;             // the demuxer's name, e.g. "mov,mp4,m4a,3gp,3g2,mj2" or "matroska,webm"
    std::string videoCodec, audioCodec;   // e.g. "h264", "aac", "vp9", "opus"; empty without such a stream
    std::string pixelFormat;           // e.g. "yuv420p"
    int width = 0, height = 0;
    double fps = 0;                    // the video stream's average frame rate
    int64_t frames = 0;                // video frames decoded
    double audioSeconds = 0;           // the sound decoded: samples / rate
    int audioRate = 0, audioChannels = 0;
    std::string audioLayout;           // as ffprobe names it, e.g. "stereo", "5.1"
    std::vector<double> channelRms;    // per channel of the decoded sound, full scale 1
    bool indexAtFront = false;         // .mp4: the moov box comes before mdat
};

VideoFacts ProbeVideo(const std::string& path);

// Decodes every picture in order and hands it over as RGB, rows top down,
// 3 x width bytes a row. False, with the reason, when the file cannot be read.
bool ForEachPicture(const std::string& path,
                    const std::function<void(int64_t k, const uint8_t* rgb, int width, int height)>& each,
                    std::string& error);

} // namespace korvane::test
