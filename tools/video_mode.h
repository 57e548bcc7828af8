#pragma once
// korvane-analyse --video: the file's 3-D picture with its sound, as a video.
#include <string>

#include "video/make_video.h"

namespace korvane {

struct VideoArgs {
    VideoJob job;
    bool viewFromSettings = false;   // the window's remembered view, under what the command line says
    bool timeScaleGiven = false, boostGiven = false;
};

// Makes the video, saying progress on a terminal and any failure in one
// line; the tool's exit status.
int RunVideo(VideoArgs args);

} // namespace korvane
