#pragma once
// The window's scene as a file plays in it, at the window's design rate of a
// tick every 9 ms (a waterfall row a tick, the trackers' rise and fall),
// sampled at a video's frame rate: frame k shows the sound up to k / fps.
// The file goes into the sample window a block at a time as its time comes,
// as the window's file playback feeds it. One thread: the drawing one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_constants.h"
#include "render/camera.h"
#include "render/render_frame.h"

namespace korvane {

struct AnalysisState;
class Stereo8Reader;

// What the picture looks like: the camera, the check boxes and the time
// scale. By default, the window's at a fresh start.
struct VideoView {
    Camera camera{0, 0, 0, 1};
    SceneSwitches switches;
    int32_t timeScale = kDefaultTimeScale;
};

inline constexpr int kTickMs = 9;
// The last tick at or before frame k's time, k / fps.
constexpr int64_t TickOfFrame(int64_t k, int fps) { return k * 1000 / (int64_t{kTickMs} * fps); }
// The file's frames that have played by tick t.
constexpr int64_t FramesAtTick(int64_t t, int rate) { return t * kTickMs * rate / 1000; }

class SceneTimeline {
public:
    SceneTimeline(Stereo8Reader& in, const VideoView& view, int fps);
    ~SceneTimeline();

    // With the context current: the window's GL state, and the first of
    // its font's display lists; the text and the rows above the panel
    // `scale` times as large, as on a scaled screen.
    void StartGL(uint32_t fontBase, int scale);

    enum class Step { Drawn, Same, End };
    // Frame k (k = 0, 1, 2 ... in turn) as the window's display panel of
    // width x height shows it (the rows above it unseen): Drawn, or Same when
    // no tick has passed since the last frame (its picture is this one's
    // too), or End when the sound ends at or before k / fps.
    Step Frame(int64_t k, int width, int height);
    // Frame in two halves: the ticks before frame k's and the sound of its
    // own (Drawn when its tick is due), then that tick drawn, live.
    Step Prepare(int64_t k);
    void Draw(int width, int height);

    // The file's frames the sound holds, once its end has been read (else -1).
    int64_t SoundEnd() const { return ended_ ? read_ : -1; }
    // Why the sound ended before the file said it would: empty when it did not.
    const std::string& Damage() const { return damage_; }
    AnalysisState& Analysis() { return *analysis_; }

private:
    struct Block {
        uint8_t left[kWindowSlots], right[kWindowSlots];
        int n = 0;
    };
    void ReadAhead(int64_t upTo);
    void FeedUpTo(int64_t frames);

    Stereo8Reader& in_;
    VideoView view_;
    int fps_, rate_;
    int scale_ = 1;
    std::unique_ptr<AnalysisState> analysis_;
    SceneState scene_;
    // Blocks read from the file, not yet in the sample window: enough for
    // the look past a tick that tells whether the sound reaches the next
    // frame (a frame's and a tick's sound, and a block each side); made once.
    std::vector<Block> pending_;
    int first_ = 0, count_ = 0;
    int64_t read_ = 0, fed_ = 0;
    bool ended_ = false;
    std::string damage_;
    int64_t tick_ = -1;   // the last tick run
};

} // namespace korvane
