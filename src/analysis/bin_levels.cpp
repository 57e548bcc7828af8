/*
 * Turns one channel's transform sums into per-bin magnitudes, levels and a frame sum. When a
 * vector path is chosen it hands the work to that kernel; otherwise it computes each bin in
 * extended precision. ExtendedBinMagnitude also serves as the vector kernels' fallback for roots
 * they cannot settle.
 */
#include "analysis/bin_levels.h"

#include <cmath>

namespace korvane {

float ExtendedBinMagnitude(float re, float im, float scale)
{
    // A float's square needs at most 48 significant bits, so both squares are exact here; only the
    // sum, the root and the division round.
    const long double r = re, i = im;
    return static_cast<float>(std::sqrt(r * r + i * i) / scale);
}

void ComputeChannelLevels(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                          ChannelLevels& out, KernelPath path)
{
    // The vector kernels fill `out` completely and return; only Plain falls through to the loop.
    switch (path) {
    case KernelPath::Avx512:
        ComputeChannelLevelsAvx512(t, sums, c, boostHi, out);
        return;
    case KernelPath::Avx2:
        ComputeChannelLevelsAvx2(t, sums, c, boostHi, out);
        return;
    case KernelPath::Plain:
        break;
    }
    out.frameSum = 0;
    for (int b = 1; b <= kBins; ++b) {
        float magnitude = ExtendedBinMagnitude(sums.re[c][b - 1], sums.im[c][b - 1], t.magnitudeScale);
        // The boost is unity at bin 11 and scales by (b + 5) / 16: magnitude 8 stays 8 at bin 11,
        // becomes 4 at bin 3 and 98.5 at bin 192.
        if (boostHi) magnitude = static_cast<float>((b + 5) * static_cast<long double>(magnitude) / 16);
        out.magnitude[b - 1] = magnitude;
        // Integer division truncates: magnitude 1.3 at bin 4 gives Round(41.6) = 42, and 42 / 4
        // adds 10.
        out.frameSum += static_cast<int32_t>(std::nearbyint(32 * static_cast<long double>(magnitude))) / b;
        // Tenths of the magnitude index the level: 2.34 gives x = 23.
        const auto x = static_cast<uint16_t>(static_cast<int32_t>(std::nearbyint(10 * static_cast<long double>(magnitude))));
        out.level[b - 1] = MagnitudeToLevel(x);
    }
}

} // namespace korvane
