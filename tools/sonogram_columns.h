#pragma once
// The columns of an offline sonogram picture, one per frame, in bounded
// memory however long the input runs: when the columns reach the limit,
// neighbours are merged in pairs and from then on each column covers twice
// as many frames. A merged column keeps each bin's loudest value, so short
// sounds stay visible.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_constants.h"

namespace korvane {

class SonogramColumns {
public:
    using Column = std::array<uint16_t, kBins>;   // entry i is bin i + 1

    // maxColumns: even, at least 2.
    explicit SonogramColumns(size_t maxColumns);

    // Adds one frame's row, entry b for bin b (b = 1 to 192; entry 0 unused).
    void Add(const uint16_t row[kBinRow]);

    size_t Count() const { return columns_.size(); }
    const Column& operator[](size_t i) const { return columns_[i]; }
    // Frames in each column; the last column may hold fewer.
    long FramesPerColumn() const { return perColumn_; }
    long Frames() const { return frames_; }

private:
    size_t max_;
    std::vector<Column> columns_;
    long perColumn_ = 1;
    long inLast_ = 0;
    long frames_ = 0;
};

} // namespace korvane
