// The CPU time RenderFrame spends computing and emitting one full frame
// (analysis and every view on, a busy signal), with GL calls only counted.
#include <benchmark/benchmark.h>

#include <cstring>

#include "analysis/freq_axis.h"
#include "render/render_frame.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace korvane::bench {
extern uint64_t glCallCount;
}

namespace {

using namespace korvane;

void BM_RenderFrameEmission(benchmark::State& state)
{
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    const auto left = test::RandomBytes(384, 1), right = test::Sine(384, 20.5, 384, 100);
    test::SetWindow(*s, left, right);
    SceneState scene{s.get(), 0, 1000, '.'};
    const SceneSwitches all{true, false, true, true, true, true, true};
    for (int i = 0; i < 3; ++i) RenderFrame(scene, all);
    uint64_t calls = 0, frames = 0;
    for (auto _ : state) {
        const uint64_t before = bench::glCallCount;
        RenderFrame(scene, all);
        calls += bench::glCallCount - before;
        ++frames;
    }
    state.counters["gl_calls_per_frame"] = static_cast<double>(calls) / static_cast<double>(frames);
}
BENCHMARK(BM_RenderFrameEmission)->Unit(benchmark::kMicrosecond);

// The waterfall alone, its 159 strips of a busy history (not aged: the same
// history each time).
void BM_SonogramEmission(benchmark::State& state)
{
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    const auto levels = test::RandomBytes(kSonoRows * kBinRow, 7);
    for (int k = 0; k < kSonoRows; ++k)
        for (int j = 0; j < kBinRow; ++j) s->sonoHistory[k][j] = levels[k * kBinRow + j];
    for (auto _ : state) DrawSonogram(*s, 0, false, false);
}
BENCHMARK(BM_SonogramEmission)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
