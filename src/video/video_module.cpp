#include "video/video_module.h"

#include <exception>

// Nothing may cross back into the window as an exception: its type could
// be this module's own copy.
extern "C" __attribute__((visibility("default"))) void korvane_make_video(
    const korvane::VideoJob& job, const std::atomic<bool>& stop,
    const std::function<void(const korvane::VideoProgress&)>& progress, korvane::VideoOutcome& outcome)
{
    static_assert(std::is_same_v<decltype(korvane_make_video), korvane::MakeVideoEntry>);
    try {
        outcome = korvane::MakeVideo(job, stop, progress);
    } catch (const std::exception& e) {
        outcome = {};
        outcome.error = e.what();
    } catch (...) {
        outcome = {};
        outcome.error = "the video job failed";
    }
}
