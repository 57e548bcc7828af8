#pragma once
// From one channel's transform sums to its bin levels and frame sum.
//
// For bin b: magnitude = single(sqrt(re^2 + im^2) / magnitudeScale), with
// the boost single((b + 5) * magnitude / 16); frame sum += Round(32 *
// magnitude) div b; level = MagnitudeToLevel(uint16(Round(10 * magnitude))).
// The plain path does it in extended precision as written. The vector paths
// work in double, which is within 2^-51 of the true root as extended
// precision is, and hand the rare root that double leaves that close to a
// rounding boundary of single to extended precision; every later step is
// exact in double. All paths give the same integers. Allocation-free.
#include <cstdint>

#include "analysis/dft_kernel.h"

namespace korvane {

struct ChannelLevels {
    float magnitude[kBins];   // bin b at index b - 1, boost applied
    int32_t level[kBins];     // 0 to 797 for 8-bit input
    int32_t frameSum;
};

void ComputeChannelLevels(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                          ChannelLevels& out, KernelPath path);

// The magnitude of one bin, in extended precision.
float ExtendedBinMagnitude(float re, float im, float scale);

// Only where KernelPathSupported says so.
void ComputeChannelLevelsAvx2(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                              ChannelLevels& out);
void ComputeChannelLevelsAvx512(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                                ChannelLevels& out);

} // namespace korvane
