#include "video/scene_timeline.h"

#include <GL/gl.h>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "analysis/sample_window.h"
#include "analysis/spectrum.h"
#include "media/stereo8_reader.h"

namespace korvane {

SceneTimeline::SceneTimeline(Stereo8Reader& in, const VideoView& view, int fps)
    : in_(in), view_(view), fps_(fps), rate_(in.SampleRate()), analysis_(std::make_unique<AnalysisState>())
{
    const int64_t ahead = int64_t{rate_} / fps_ + FramesAtTick(1, rate_) + 1;
    pending_.resize(static_cast<size_t>(ahead / kWindowSlots + 3));
    InitAnalysis(*analysis_);
    FillBinX(analysis_->binX);
    analysis_->window.timeScale = view_.timeScale;
    scene_.analysis = analysis_.get();
}

SceneTimeline::~SceneTimeline() = default;

void SceneTimeline::StartGL(uint32_t fontBase, int scale)
{
    scale_ = scale;
    scene_.fontBase = fontBase;
    // As the window's view starts its context.
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

void SceneTimeline::ReadAhead(int64_t upTo)
{
    while (!ended_ && read_ <= upTo && count_ < static_cast<int>(pending_.size())) {
        Block& b = pending_[(first_ + count_) % pending_.size()];
        size_t n = 0;
        try {
            n = in_.Read(b.left, b.right, kWindowSlots);
        } catch (const BadInput& e) {
            damage_ = e.what();
        }
        if (n == 0) {
            ended_ = true;
            return;
        }
        b.n = static_cast<int>(n);
        read_ += b.n;
        ++count_;
    }
}

void SceneTimeline::FeedUpTo(int64_t frames)
{
    // A block goes in once all of it has played, the short last one too.
    ReadAhead(frames);
    while (count_ > 0 && fed_ + pending_[first_].n <= frames) {
        const Block& b = pending_[first_];
        MergeBlock(analysis_->window, b.left, b.right, static_cast<uint16_t>(b.n));
        fed_ += b.n;
        first_ = (first_ + 1) % static_cast<int>(pending_.size());
        --count_;
        ReadAhead(frames);
    }
}

SceneTimeline::Step SceneTimeline::Frame(int64_t k, int width, int height)
{
    const Step step = Prepare(k);
    if (step == Step::Drawn) Draw(width, height);
    return step;
}

SceneTimeline::Step SceneTimeline::Prepare(int64_t k)
{
    // Frame k is in the video while the sound lasts past k / fps.
    ReadAhead(k * rate_ / fps_);
    if (ended_ && read_ * fps_ <= k * rate_) return Step::End;
    const int64_t last = TickOfFrame(k, fps_);
    if (last == tick_) return Step::Same;
    // The ticks between frames change the scene as the window's frames
    // would; only the last one is drawn.
    for (++tick_; tick_ < last; ++tick_) {
        FeedUpTo(FramesAtTick(tick_, rate_));
        AdvanceScene(*analysis_, view_.switches);
        scene_.spinAngle += 0.3f;
    }
    FeedUpTo(FramesAtTick(tick_, rate_));
    return Step::Drawn;
}

void SceneTimeline::Draw(int width, int height)
{
    // As a frame of the window's view, without the frame-rate text.
    scene_.spinAngle += 0.3f;
    BeginPicture(width, height + kRowsAbovePanel * scale_, kRowsAbovePanel * scale_);
    DrawScene(scene_, view_.switches, view_.camera);
}

} // namespace korvane
