#pragma once
// The newest 384 samples of each channel, shared between the thread that
// delivers recorded blocks and the main thread that analyses frames.
//
// Contract: MergeBlock may run on any delivery thread, CopyWindow on the
// main thread, which also alone writes timeScale. Both take the same lock for
// the few hundred bytes they touch, so a frame never sees a half-merged block and
// the delivery thread never waits for drawing. The low-pass stage ahead of the
// merge has a lock of its own, so a frame never waits for the filter either.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "analysis/analysis_constants.h"
#include "analysis/decimation_filter.h"

namespace korvane {

struct SampleWindow {
    std::mutex lock;
    // Row 0 left, row 1 right, back to back; slot 0 oldest, 128 is silence.
    // Zero-filled until the first block arrives.
    uint8_t sampleWindow[2 * kWindowSlots] = {};
    // When the newest merged block was read, in the caller's clock (0: never).
    int64_t newestAt = 0;
    // Decimation factor 1 to 32; written by the main thread, read by the merge.
    std::atomic<int32_t> timeScale{kDefaultTimeScale};

    // What lies above the scale's band, taken out before the merge decimates.
    std::mutex filterLock;
    DecimationFilter filter;

    // The rows as each of the newest merges left them, for a frame that
    // comes after several blocks: the picture steps once for each, in order.
    static constexpr int kKept = 64;   // over half a second of blocks
    uint64_t merged = 0;               // blocks merged so far
    uint8_t kept[kKept][2 * kWindowSlots] = {};
    int64_t keptAt[kKept] = {};
};

// Delivery thread. Merges one block of n samples per channel (oldest first),
// low-passed and decimated by the current time scale. A block longer than the window
// contributes only its newest samples; nothing outside the rows is written.
// `readAt` stamps the block, for the latency the frame then measures.
void MergeBlock(SampleWindow& w, const uint8_t* LP, const uint8_t* RP, uint16_t n, int64_t readAt = 0);

// The merge itself on bare rows (2 x 384 bytes), without the low-pass stage
// and without locking: one sample in T, as it comes.
void MergeIntoRows(uint8_t* rows, int32_t timeScale, const uint8_t* LP, const uint8_t* RP,
                   uint16_t n);

// Main thread. Copies both rows under the lock, once per frame, and the
// stamp of the newest block in them when asked.
void CopyWindow(SampleWindow& w, uint8_t out[2 * kWindowSlots], int64_t* newestAt = nullptr);

// Main thread. The blocks merged so far.
uint64_t MergedBlocks(SampleWindow& w);

// Main thread. The rows as the first merge after block `after` (a count of
// MergedBlocks) left them, or the oldest merge still kept when that one is
// gone; its number, or `after` with `out` untouched when none came since.
uint64_t CopyWindowAfter(SampleWindow& w, uint64_t after, uint8_t out[2 * kWindowSlots], int64_t* newestAt = nullptr);

} // namespace korvane
