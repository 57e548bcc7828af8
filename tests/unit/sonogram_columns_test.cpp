// The offline picture's columns stay within their limit by merging
// neighbours, each keeping the loudest value of the frames it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "sonogram_columns.h"

namespace korvane {
namespace {

// Frame f (from 1) holds f in bin 1, 1000 - f in bin 2 and 7 elsewhere, so a
// column's bin 1 names its last frame and bin 2 its first.
void AddFrames(SonogramColumns& columns, int from, int to)
{
    uint16_t row[kBinRow];
    std::fill(row, row + kBinRow, uint16_t{7});
    for (int f = from; f <= to; ++f) {
        row[1] = static_cast<uint16_t>(f);
        row[2] = static_cast<uint16_t>(1000 - f);
        columns.Add(row);
    }
}

TEST(SonogramColumns, MergePairsAtTheLimitKeepingEachBinsLoudest)
{
    struct Case {
        int frames;
        size_t count;
        long perColumn;
    };
    // A limit of 4 columns.
    const Case cases[] = {{1, 1, 1}, {4, 4, 1}, {5, 3, 2}, {6, 3, 2}, {8, 4, 2}, {9, 3, 4}, {17, 3, 8}, {100, 4, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames");
        SonogramColumns columns(4);
        AddFrames(columns, 1, c.frames);
        EXPECT_EQ(columns.Frames(), c.frames);
        ASSERT_EQ(columns.Count(), c.count);
        EXPECT_EQ(columns.FramesPerColumn(), c.perColumn);
        for (size_t i = 0; i < columns.Count(); ++i) {
            const long first = static_cast<long>(i) * c.perColumn + 1;
            const long last = std::min<long>(first + c.perColumn - 1, c.frames);
            EXPECT_EQ(columns[i][0], last) << "column " << i;
            EXPECT_EQ(columns[i][1], 1000 - first) << "column " << i;
            EXPECT_TRUE(std::all_of(columns[i].begin() + 2, columns[i].end(), [](uint16_t v) { return v == 7; }));
        }
    }
}

TEST(SonogramColumns, RefusesALimitThatCannotBeHalved)
{
    for (size_t limit : {size_t{0}, size_t{1}, size_t{5}}) EXPECT_THROW(SonogramColumns{limit}, std::invalid_argument);
}

} // namespace
} // namespace korvane
