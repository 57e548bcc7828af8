/*
 * Turns a point of the spectrum plane into the channel, bar and level under it, and turns a level
 * back into decibels for the readout.
 */
#include "render/readout.h"

#include <algorithm>
#include <cmath>

namespace korvane {

double LevelToDecibels(int level)
{
    const double magnitude = 10 * (std::exp(level / 120.0 + 0.92) - 2.5);
    return 20 * std::log10(std::max(magnitude, 1e-3) / (16 * 34));
}

bool ReadPlane(const int32_t binX[kBinRow], double x, double y, PlaneReading& out)
{
    if (x < -2 || x >= 2 || y < -1 || y > 1) return false;
    const int c = x < 0 ? 0 : 1;
    // Bars stand at X(p) = p - 256 + 256 (2c - 1), in 256ths.
    const double p = x * 256 + 256 - 256 * (2 * c - 1);
    // Bar j covers binX[j] up to the next bar's start, and a point outside every bar returns
    // false.
    for (int j = 1; j < kBins; ++j) {
        if (p < binX[j] || p >= binX[j + 1]) continue;
        out.channel = c;
        out.bin = j;
        out.level = static_cast<int>(std::lround((y + 1) * 256));
        out.decibels = LevelToDecibels(out.level);
        return true;
    }
    return false;
}

} // namespace korvane
