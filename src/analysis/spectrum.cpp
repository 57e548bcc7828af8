#include "analysis/spectrum.h"

#include <cmath>

#include "analysis/trackers.h"

namespace korvane {
namespace {

float ExtendedBinMagnitude(float re, float im, float scale)
{
    const long double r = re, i = im;
    return static_cast<float>(std::sqrt(r * r + i * i) / scale);
}

} // namespace

float BinMagnitude(float re, float im, float scale)
{
    // Double is within 2^-51 of the true value, and so is extended precision;
    // where double is that close to a rounding boundary of single, ask the
    // extended one (about one bin in a hundred million).
    const double r = re, i = im;
    const double q = std::sqrt(r * r + i * i) / scale;
    const float lo = static_cast<float>(q * (1 - 0x1p-47));
    const float hi = static_cast<float>(q * (1 + 0x1p-47));
    if (lo == hi) return lo;
    return ExtendedBinMagnitude(re, im, scale);
}

void InitAnalysis(AnalysisState& s)
{
    BuildTransformTables(s.tables);
    s.kernel = BestKernelPath();
    ResetTrackers(s);
    s.dcLevel[0] = s.dcLevel[1] = 128.0f;
}

void BeginFrameAnalysis(AnalysisState& s)
{
    CopyWindow(s.window, s.frameWindow);
    TransformWindow(s.tables, s.frameWindow, s.sums, s.kernel);
}

void AnalyseChannel(AnalysisState& s, int c, bool boostHi)
{
    int32_t frameSum = 0;
    for (int b = 1; b <= kBins; ++b) {
        float magnitude = BinMagnitude(s.sums.re[c][b - 1], s.sums.im[c][b - 1],
                                       s.tables.magnitudeScale);
        // (b + 5) * magnitude is exact in double, and so is the division by 16.
        if (boostHi) magnitude = static_cast<float>((b + 5) * static_cast<double>(magnitude) / 16);
        frameSum += static_cast<int32_t>(std::nearbyint(32.0 * magnitude)) / b;
        const auto x = static_cast<uint16_t>(static_cast<int32_t>(std::nearbyint(10.0 * magnitude)));
        UpdateBin(s, c, b, s.tables.levelOf[x]);
    }
    s.frameSum[c] = frameSum;
    EndChannel(s, c);
}

} // namespace korvane
