#pragma once
// The video job as a module of its own, loaded by the window only when a
// video is asked for: FFmpeg's libraries (and what they pull in) are then
// mapped by that process alone, never at start.
#include <atomic>
#include <functional>

#include "video/make_video.h"

namespace korvane {

// The module's one entry, `korvane_make_video`: MakeVideo into `outcome`.
using MakeVideoEntry = void(const VideoJob& job, const std::atomic<bool>& stop,
                            const std::function<void(const VideoProgress&)>& progress, VideoOutcome& outcome);
inline constexpr const char* kMakeVideoEntry = "korvane_make_video";
inline constexpr const char* kVideoModuleName = "korvane-video.so";

} // namespace korvane
