/*
 * Checks MergeIntoRows against a plain reference merge. The cases cover worked numbers, short
 * blocks, blocks longer than the rows and guard bytes around the rows. It also tests the
 * SampleWindow around it: its zeroed start, whole-block copies while another thread keeps merging,
 * and CopyWindowAfter's history of the newest blocks with their times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "analysis/sample_window.h"
#include "support/signals.h"

namespace korvane {
namespace {

using Rows = std::array<uint8_t, 2 * kWindowSlots>;

// The merge exactly as written out: move, then every sample in turn.
Rows MergeByTheLetter(Rows rows, int T, const std::vector<uint8_t>& L, const std::vector<uint8_t>& R)
{
    const int n = static_cast<int>(L.size());
    // With T below 2 there is no decimation: the block is copied to the start of each row as it
    // is.
    if (T < 2) {
        std::copy(L.begin(), L.end(), rows.begin());
        std::copy(R.begin(), R.end(), rows.begin() + kWindowSlots);
        return rows;
    }
    // Each row shifts left by n/T, then sample i lands in slot keep-1+i/T, so a slot keeps the
    // last sample of its group. With T=3 and n=384: shift 128, keep 256, and samples i=1 and 2
    // both land in slot 255.
    const int shift = n / T, keep = kWindowSlots - shift;
    for (int c = 0; c < 2; ++c) {
        uint8_t* row = rows.data() + c * kWindowSlots;
        std::memmove(row, row + shift, static_cast<size_t>(keep));
        for (int i = 1; i <= n; ++i) row[keep - 1 + i / T] = (c == 0 ? L : R)[static_cast<size_t>(i - 1)];
    }
    return rows;
}

Rows OldWindow()
{
    // The values 200+k%50 differ from the ramps used as blocks, so a missed shift or a stray write
    // shows up.
    Rows rows{};
    for (int k = 0; k < 2 * kWindowSlots; ++k) rows[static_cast<size_t>(k)] = static_cast<uint8_t>(200 + k % 50);
    return rows;
}

struct MergeCase {
    int T;
    int n;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, MatchesTheMergeAsWritten)
{
    const auto [T, n] = GetParam();
    const auto L = test::Ramp(n), R = test::Ramp(n, 7);
    Rows rows = OldWindow();
    MergeIntoRows(rows.data(), T, L.data(), R.data(), static_cast<uint16_t>(n));
    EXPECT_EQ(rows, MergeByTheLetter(OldWindow(), T, L, R));
    // When T is at least 2, the last sample lands in keep-1+n/T = 383, since n/T equals the shift.
    if (n > 0 && T >= 2) {
        EXPECT_EQ(rows[kWindowSlots - 1], L.back()) << "slot 383 ends with the block's last sample";
        EXPECT_EQ(rows[2 * kWindowSlots - 1], R.back());
    }
}

// Blocks that are empty, tiny or full at T 1, 2, 3 and 32, plus 383 at T 5 and 31 at T 32, where n
// is not a multiple of T.
INSTANTIATE_TEST_SUITE_P(Blocks, MergeTest,
                         ::testing::Values(MergeCase{1, 0}, MergeCase{1, 2}, MergeCase{1, 384},
                                           MergeCase{2, 0}, MergeCase{2, 2}, MergeCase{2, 384},
                                           MergeCase{3, 0}, MergeCase{3, 2}, MergeCase{3, 384},
                                           MergeCase{32, 0}, MergeCase{32, 2}, MergeCase{32, 384},
                                           MergeCase{5, 383}, MergeCase{32, 31}),
                         [](const auto& info) {
                             return "T" + std::to_string(info.param.T) + "_n" + std::to_string(info.param.n);
                         });

TEST(Merge, WorkedExamples)
{
    const auto L = test::Ramp(384), R = test::Ramp(384);
    {
        Rows rows = OldWindow();
        const Rows old = rows;
        MergeIntoRows(rows.data(), 3, L.data(), R.data(), 384);
        for (int k = 0; k <= 254; ++k) EXPECT_EQ(rows[k], old[k + 128]);
        for (int q = 0; q <= 127; ++q) EXPECT_EQ(rows[255 + q], (3 * q + 1) & 0xFF) << q;
        EXPECT_EQ(rows[383], 383 & 0xFF);
    }
    {
        Rows rows = OldWindow();
        const Rows old = rows;
        MergeIntoRows(rows.data(), 32, L.data(), R.data(), 384);
        // At T=32 the shift is 12 and keep is 372. Slot 371+q gets i=32q+31, which is L[32q+30].
        for (int k = 0; k <= 370; ++k) EXPECT_EQ(rows[k], old[k + 12]);
        for (int q = 0; q <= 11; ++q) EXPECT_EQ(rows[371 + q], (32 * q + 30) & 0xFF) << q;
        EXPECT_EQ(rows[383], 383 & 0xFF);
    }
    {
        Rows rows = OldWindow();
        const Rows old = rows;
        MergeIntoRows(rows.data(), 2, L.data(), R.data(), 384);
        // At T=2 the shift is 192 and keep is 192. Slot 191+q gets i=2q+1, which is L[2q].
        for (int k = 0; k <= 190; ++k) EXPECT_EQ(rows[k], old[k + 192]);
        for (int q = 0; q <= 191; ++q) EXPECT_EQ(rows[191 + q], (2 * q) & 0xFF) << q;
        EXPECT_EQ(rows[383], 383 & 0xFF);
    }
    {
        Rows rows = OldWindow();
        MergeIntoRows(rows.data(), 1, L.data(), R.data(), 384);
        for (int k = 0; k < 384; ++k) EXPECT_EQ(rows[k], k & 0xFF);
    }
}

TEST(Merge, ShortBlockBelowTheTimeScaleMovesNothing)
{
    const std::vector<uint8_t> L{11, 22}, R{33, 44};
    Rows rows = OldWindow();
    const Rows old = rows;
    // At T=3 with n=2 the shift is 0, and both samples map to slot 383, so the later one, 22,
    // wins.
    MergeIntoRows(rows.data(), 3, L.data(), R.data(), 2);
    for (int k = 0; k < 383; ++k) EXPECT_EQ(rows[k], old[k]);
    EXPECT_EQ(rows[383], 22);
    EXPECT_EQ(rows[2 * 384 - 1], 44);
}

TEST(Merge, LongerBlockKeepsItsNewestSamplesAndStaysInsideTheRows)
{
    for (int T : {1, 2, 3, 32}) {
        // Guard bytes on both sides of the rows catch any write outside them.
        std::array<uint8_t, 2 * kWindowSlots + 64> buffer;
        buffer.fill(0xEE);
        uint8_t* rows = buffer.data() + 32;
        // 20000 samples is far more than 384 slots at any tested T, yet still fits the uint16_t
        // count.
        const int n = 20000;
        const auto L = test::Ramp(n), R = test::Ramp(n, 3);
        MergeIntoRows(rows, T, L.data(), R.data(), static_cast<uint16_t>(n));
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(buffer[static_cast<size_t>(i)], 0xEE) << "T " << T;
            EXPECT_EQ(buffer[buffer.size() - 1 - static_cast<size_t>(i)], 0xEE) << "T " << T;
        }
        EXPECT_EQ(rows[383], L.back()) << "T " << T;
        EXPECT_EQ(rows[767], R.back()) << "T " << T;
        // The newest samples that fit, decimated as usual: same as merging
        // that tail as a block of its own.
        const int tail = T < 2 ? 384 : 384 * T - 1;
        Rows expected = MergeByTheLetter(Rows{}, T, std::vector<uint8_t>(L.end() - tail, L.end()),
                                         std::vector<uint8_t>(R.end() - tail, R.end()));
        EXPECT_EQ(0, std::memcmp(rows, expected.data(), expected.size())) << "T " << T;
    }
}

TEST(SampleWindow, StartsZeroAndFillsWithSilence)
{
    SampleWindow w;
    Rows copy;
    CopyWindow(w, copy.data());
    for (uint8_t v : copy) ASSERT_EQ(v, 0);

    // After four blocks of 128 at T=1 and then at T=3, no slot still holds the initial zero.
    const auto silence = test::Constant(384, 128);
    for (int T : {1, 3}) {
        w.timeScale = T;
        for (int i = 0; i < 4; ++i) MergeBlock(w, silence.data(), silence.data(), 384);
    }
    CopyWindow(w, copy.data());
    for (uint8_t v : copy) ASSERT_EQ(v, 128);
}

TEST(SampleWindow, FrameNeverSeesAHalfMergedBlock)
{
    // Blocks alternate between all-0x11 and all-0x22 at T = 1; every copy a
    // frame takes must be one block whole.
    SampleWindow w;
    w.timeScale = 1;
    const auto a = test::Constant(384, 0x11), b = test::Constant(384, 0x22);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Odd and even blocks alternate, so a torn copy would mix 0x11 and 0x22.
        for (int i = 0; !stop; ++i) MergeBlock(w, (i % 2 ? a : b).data(), (i % 2 ? a : b).data(), 384);
    });
    Rows copy;
    int mixed = 0;
    for (int frame = 0; frame < 20000; ++frame) {
        CopyWindow(w, copy.data());
        // Counts every byte that differs from the first byte of the copy.
        for (uint8_t v : copy) mixed += v != copy[0];
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
}

// A frame after several blocks finds the window as each of them left it, in
// order; one so late that the oldest are gone starts from the oldest kept.
TEST(SampleWindow, KeepsTheRowsEachOfTheNewestBlocksLeft)
{
    auto w = std::make_unique<SampleWindow>();
    w->timeScale = 1;
    uint8_t out[2 * kWindowSlots];
    EXPECT_EQ(CopyWindowAfter(*w, 0, out), 0u) << "no block yet";
    // kKept+10 blocks, so the ten oldest have fallen out of the kept history.
    const int blocks = SampleWindow::kKept + 10;
    for (int b = 1; b <= blocks; ++b) {
        std::vector<uint8_t> l(kWindowSlots, static_cast<uint8_t>(b)), r(kWindowSlots, static_cast<uint8_t>(255 - b));
        // The fifth argument is a time, 1000+b, and CopyWindowAfter hands it back through at.
        MergeBlock(*w, l.data(), r.data(), kWindowSlots, 1000 + b);
    }
    EXPECT_EQ(MergedBlocks(*w), uint64_t(blocks));
    int64_t at = 0;
    struct Case {
        uint64_t after, block;
    };
    // Each case asks for the oldest kept block newer than after. The oldest kept block is blocks -
    // kKept + 1 = 11, so after 0, 9 or 10 all return block 11.
    for (const Case c : {Case{blocks - 3, blocks - 2}, Case{blocks - 1, blocks}, Case{0, blocks - SampleWindow::kKept + 1},
                         Case{9, 11}, Case{10, 11}}) {
        SCOPED_TRACE(c.after);
        ASSERT_EQ(CopyWindowAfter(*w, c.after, out, &at), c.block);
        EXPECT_EQ(out[0], static_cast<uint8_t>(c.block));
        EXPECT_EQ(out[2 * kWindowSlots - 1], static_cast<uint8_t>(255 - c.block));
        EXPECT_EQ(at, 1000 + int64_t(c.block));
    }
    // Asking after the newest block returns the newest count itself, which means no new block.
    EXPECT_EQ(CopyWindowAfter(*w, blocks, out), uint64_t(blocks)) << "none since";
}

} // namespace
} // namespace korvane
