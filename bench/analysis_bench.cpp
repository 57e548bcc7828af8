// One frame of analysis (both channels: copy of the window, transform, levels
// and trackers) on a busy signal, against a plain single-precision loop of the
// transform in the same run. Prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "analysis/dft_kernel.h"
#include "analysis/sample_window.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace {

using namespace korvane;

AnalysisState& Analyser()
{
    static std::unique_ptr<AnalysisState> s = [] {
        auto a = test::FreshAnalyser();
        // Music-like: a few partials and some noise, different in each channel.
        auto left = test::Sine(384, 5.3, 384, 40), right = test::Sine(384, 17.1, 384, 35);
        const auto noise = test::RandomBytes(768, 42);
        const auto high = test::Sine(384, 91.7, 384, 20);
        for (int k = 0; k < 384; ++k) {
            const auto uk = static_cast<size_t>(k);
            left[uk] = static_cast<uint8_t>(left[uk] + high[uk] - 128 + (noise[uk] >> 4) - 8);
            right[uk] = static_cast<uint8_t>(right[uk] + (noise[384 + uk] >> 3) - 16);
        }
        test::SetWindow(*a, left, right);
        return a;
    }();
    return *s;
}

void BM_AnalysisFrame(benchmark::State& state)
{
    const auto path = static_cast<KernelPath>(state.range(0));
    if (!KernelPathSupported(path)) {
        state.SkipWithError("this processor lacks the instructions");
        return;
    }
    AnalysisState& s = Analyser();
    s.kernel = path;
    state.SetLabel(KernelPathName(path));
    for (auto _ : state) {
        test::RunFrame(s, true);
        benchmark::DoNotOptimize(s.specNow);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AnalysisFrame)
    ->Arg(static_cast<int>(KernelPath::Avx512))
    ->Arg(static_cast<int>(KernelPath::Avx2))
    ->Arg(static_cast<int>(KernelPath::Plain))
    ->Unit(benchmark::kMicrosecond);

// The baseline: the transform of both channels as one would first write it,
// single precision throughout, straight from the phase and sine tables.
void BM_PlainFloatTransform(benchmark::State& state)
{
    AnalysisState& s = Analyser();
    const TransformTables& t = s.tables;
    static float re[2][kBins], im[2][kBins];
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            const uint8_t* row = s.window.sampleWindow + c * kWindowSlots;
            for (int b = 0; b < kBins; ++b) {
                float r = 0, i = 0;
                const uint16_t* phase = t.phaseTable + b;
                for (int k = 0; k < kWindowSlots; ++k, phase += kBins) {
                    const float v = row[k];
                    r += v * t.cosTable[*phase];
                    i += v * t.sinTable[*phase];
                }
                re[c][b] = r;
                im[c][b] = i;
            }
        }
        benchmark::DoNotOptimize(re);
        benchmark::DoNotOptimize(im);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainFloatTransform)->Unit(benchmark::kMicrosecond);

// What one recorded block of 384 costs the delivery thread at a time scale:
// the merge alone, and the low-pass stage with the merge, as MergeBlock runs them.
const std::vector<uint8_t>& Block()
{
    static const auto b = test::RandomBytes(kWindowSlots, 9);
    return b;
}

void BM_MergeAlone(benchmark::State& state)
{
    const auto T = static_cast<int32_t>(state.range(0));
    static uint8_t rows[2 * kWindowSlots];
    for (auto _ : state) {
        MergeIntoRows(rows, T, Block().data(), Block().data(), kWindowSlots);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MergeAlone)->Arg(3)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_LowPassAndMerge(benchmark::State& state)
{
    static SampleWindow w;
    w.timeScale = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        MergeBlock(w, Block().data(), Block().data(), kWindowSlots);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LowPassAndMerge)->Arg(1)->Arg(3)->Arg(32)->Unit(benchmark::kMicrosecond);

// Reports as usual, then how many times faster the frame on the best path is
// than the baseline (from the medians when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            const std::string name = r.run_name.str();
            const double ns = r.GetAdjustedRealTime() * 1e3;   // reported in microseconds
            if (median || !medians_.contains(name)) perFrameNs_[name] = ns;
            if (median) medians_[name] = true;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string best = "BM_AnalysisFrame/" + std::to_string(static_cast<int>(BestKernelPath()));
        if (!perFrameNs_.contains(best) || !perFrameNs_.contains("BM_PlainFloatTransform")) return;
        const double frame = perFrameNs_[best], base = perFrameNs_["BM_PlainFloatTransform"];
        std::printf("\nframe on %s: %.0f ns; plain single-precision transform: %.0f ns; %.1f times faster\n",
                    KernelPathName(BestKernelPath()), frame, base, base / frame);
    }

private:
    std::map<std::string, double> perFrameNs_;
    std::map<std::string, bool> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
