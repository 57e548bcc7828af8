#pragma once
// What the spectrum plane shows at a point of it: the channel, the bin whose
// bar stands there, and the level at that height, as the bars are laid out
// (left channel on the left half, x from -2 to 2, level 0 at y = -1).
#include <cstdint>

#include "analysis/analysis_constants.h"

namespace korvane {

struct PlaneReading {
    int channel = 0;     // 0 left, 1 right
    int bin = 0;         // 1 to 191, the bars drawn
    int level = 0;       // 0 up, in the bars' units (256 = one unit of height)
    double decibels = 0; // of the level's magnitude against the dB grid's top line
};

// False off the bars: outside both halves, below the base line or far above it.
bool ReadPlane(const int32_t binX[kBinRow], double x, double y, PlaneReading& out);

// The magnitude whose level is `level`, and its decibels against the top line
// of the dB grid (magnitude 16 x 34): the inverse of MagnitudeToLevel.
double LevelToDecibels(int level);

} // namespace korvane
