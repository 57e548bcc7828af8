/*
 * Reduces any number of frames to at most maxColumns columns. Each frame joins the last column by
 * per-bin maximum until that column holds perColumn_ frames; otherwise the frame opens a new
 * column.
 */
#include "sonogram_columns.h"

#include <algorithm>
#include <stdexcept>

namespace korvane {

SonogramColumns::SonogramColumns(size_t maxColumns) : max_(maxColumns)
{
    if (max_ < 2 || max_ % 2 != 0) throw std::invalid_argument("SonogramColumns: maxColumns must be even and at least 2");
    columns_.reserve(max_);
}

void SonogramColumns::Add(const uint16_t row[kBinRow])
{
    ++frames_;
    // The first frame always reaches the code below, because columns_ starts empty.
    if (!columns_.empty() && inLast_ < perColumn_) {
        Column& last = columns_.back();
        for (int b = 1; b <= kBins; ++b) last[b - 1] = std::max(last[b - 1], row[b]);
        ++inLast_;
        return;
    }
    // With max 4, the fifth frame merges four one-frame columns into two two-frame columns, then
    // opens a third column.
    if (columns_.size() == max_) {
        // Every column is full here, so each merged pair covers exactly twice as many frames.
        for (size_t i = 0; i < max_ / 2; ++i)
            std::ranges::transform(columns_[2 * i], columns_[2 * i + 1], columns_[i].begin(),
                                   [](uint16_t a, uint16_t b) { return std::max(a, b); });
        columns_.resize(max_ / 2);
        perColumn_ *= 2;
    }
    Column& c = columns_.emplace_back();
    std::copy(row + 1, row + kBinRow, c.begin());
    inLast_ = 1;
}

} // namespace korvane
