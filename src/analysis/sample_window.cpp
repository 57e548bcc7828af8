#include "analysis/sample_window.h"

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

void MergeRow(uint8_t* row, int32_t T, const uint8_t* src, int n)
{
    if (T < 2) {
        std::memcpy(row, src, static_cast<size_t>(n));
        return;
    }
    const int shift = n / T;
    const int keep = kWindowSlots - shift;
    std::memmove(row, row + shift, static_cast<size_t>(keep));
    // Sample i (1-based) lands in slot keep-1 + i div T; the last writer wins.
    // Only the winners need writing: the last sample of each group.
    for (int q = 0; q <= shift; ++q) {
        int last = q * T + T - 2;
        if (last > n - 1) last = n - 1;
        row[keep - 1 + q] = src[last];
    }
}

} // namespace

void MergeIntoRows(uint8_t* rows, int32_t T, const uint8_t* LP, const uint8_t* RP, uint16_t n)
{
    if (n == 0) return;
    // The recorder never delivers more than the window holds; if something
    // does, keep only the newest samples that still fit the rows.
    const int limit = T < 2 ? kWindowSlots : kWindowSlots * T - 1;
    int count = n;
    if (count > limit) {
        LP += count - limit;
        RP += count - limit;
        count = limit;
    }
    MergeRow(rows, T, LP, count);
    MergeRow(rows + kWindowSlots, T, RP, count);
}

void MergeBlock(SampleWindow& w, const uint8_t* LP, const uint8_t* RP, uint16_t n, int64_t readAt)
{
    const int32_t T = w.timeScale.load(std::memory_order_relaxed);
    std::lock_guard stage(w.filterLock);
    const DecimationFilter::Rows in = w.filter.Run(T, LP, RP, n);
    std::lock_guard guard(w.lock);
    MergeIntoRows(w.sampleWindow, T, in.left, in.right, in.n);
    if (n == 0) return;
    w.newestAt = readAt;
    const int slot = static_cast<int>(w.merged % SampleWindow::kKept);
    std::memcpy(w.kept[slot], w.sampleWindow, sizeof w.sampleWindow);
    w.keptAt[slot] = readAt;
    ++w.merged;
}

uint64_t MergedBlocks(SampleWindow& w)
{
    std::lock_guard guard(w.lock);
    return w.merged;
}

uint64_t CopyWindowAfter(SampleWindow& w, uint64_t after, uint8_t out[2 * kWindowSlots], int64_t* newestAt)
{
    std::lock_guard guard(w.lock);
    if (w.merged <= after) return after;
    // Block b (counted from 1) is kept in slot (b - 1) mod kKept while it is among the newest.
    const uint64_t oldest = w.merged > SampleWindow::kKept ? w.merged - SampleWindow::kKept + 1 : 1;
    const uint64_t block = std::max(after + 1, oldest);
    const int slot = static_cast<int>((block - 1) % SampleWindow::kKept);
    std::memcpy(out, w.kept[slot], sizeof w.sampleWindow);
    if (newestAt) *newestAt = w.keptAt[slot];
    return block;
}

void CopyWindow(SampleWindow& w, uint8_t out[2 * kWindowSlots], int64_t* newestAt)
{
    std::lock_guard guard(w.lock);
    std::memcpy(out, w.sampleWindow, sizeof w.sampleWindow);
    if (newestAt) *newestAt = w.newestAt;
}

} // namespace korvane
