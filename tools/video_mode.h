#pragma once
// korvane-analyse --video: the file's 3-D picture with its sound, as a video.
#include <optional>
#include <string>

#include "video/make_video.h"

namespace korvane {

struct VideoArgs {
    VideoJob job;
    bool viewFromSettings = false;   // the window's remembered view, under what the command line says
    bool timeScaleGiven = false, boostGiven = false;
    // The camera as the command line sets it, over the view's: turn in
    // degrees, zoom and pan in the window mouse's own units.
    std::optional<float> turn, zoom, panX, panY;
};

// Makes the video, saying progress on a terminal and any failure in one
// line; the tool's exit status.
int RunVideo(VideoArgs args);

} // namespace korvane
