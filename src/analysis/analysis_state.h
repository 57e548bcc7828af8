#pragma once
// Everything the analysis keeps: the shared sample window, the transform
// tables, the frame's copy of the window and its sums, the per-bin trackers,
// the waterfall history and the frequency axis. The program keeps one; tests
// make fresh ones. Zero-filled on creation, as the trackers expect; about
// 0.9 MB, so make it with std::make_unique, not on the stack.
#include <cstdint>

#include "analysis/analysis_constants.h"
#include "analysis/dft_kernel.h"
#include "analysis/sample_window.h"
#include "analysis/transform_tables.h"

namespace korvane {

struct AnalysisState {
    SampleWindow window;          // shared with the delivery thread
    TransformTables tables;
    KernelPath kernel = KernelPath::Plain;

    // Main thread only from here on.
    uint8_t frameWindow[2 * kWindowSlots] = {};   // this frame's copy of the window
    int64_t frameWindowAt = 0;                    // when its newest block was read
    uint64_t blocksAnalysed = 0;                  // the window's merges the scene has stepped through
    BinSums sums = {};                            // this frame's transform sums

    uint16_t specNow[2][kBinRow] = {};
    uint16_t specDecay[2][kBinRow] = {};
    uint16_t specAverage[2][kBinRow] = {};
    uint16_t specPeak[2][kBinRow] = {};
    uint16_t peakAge[2][kBinRow] = {};
    // Waterfall history, row 0 oldest; the newest row is specMono itself.
    uint16_t sonoHistory[kSonoRows][kBinRow] = {};
    uint16_t* const specMono = sonoHistory[kSonoRows - 1];

    int32_t frameSum[2] = {};
    uint32_t levelSum[2] = {};
    uint32_t levelDelta[2] = {};
    float dcLevel[2] = {};

    int32_t binX[kBinRow] = {};   // here entry b is bin b, 0 to 192
};

} // namespace korvane
