#pragma once
// Tables of the per-bin Fourier sums, built once at start-up, and the
// logarithmic level scale. Main thread only.
#include <cstdint>

#include "analysis/analysis_constants.h"

namespace korvane {

struct TransformTables {
    uint16_t windowLength = 0;
    float magnitudeScale = 0;   // sqrt(384) * 256
    // Row k is sample slot k, column b-1 is bin b; entries 0 to 191.
    uint16_t phaseTable[kWindowSlots * kBins] = {};
    // Entry e is 16 * sin/cos(2 pi (e+1) / 192); entry 192 stays 0.
    float sinTable[kTableEntries + 1] = {};
    float cosTable[kTableEntries + 1] = {};

    // For the vector kernels: per block of 16 bins and per slot, the 16 cosine
    // entries then the 16 sine entries that slot meets. Shared by both channels.
    alignas(64) float expanded[kBins / 16][kWindowSlots][32] = {};
    // Pairs of slots at which one bin meets near-zero entries of opposite
    // sign in the same sum, with no other near-zero entry of that sum between
    // them (see dft_kernel.h).
    struct CancellingPair {
        uint16_t bin, k1, k2;
    };
    CancellingPair cancellingPairs[512] = {};   // 320 in practice
    int cancellingPairCount = 0;
    int shortestCancellingGap = kWindowSlots;   // slots strictly between k1 and k2

    // MagnitudeToLevel for every 16-bit argument.
    int16_t levelOf[65536] = {};
};

void BuildTransformTables(TransformTables& t);

// Level of a bin from x = Round(10 * magnitude): 0 for silence, 416 for a
// full-scale sine, 512 at x = 1771.
int32_t MagnitudeToLevel(uint16_t x);

} // namespace korvane
