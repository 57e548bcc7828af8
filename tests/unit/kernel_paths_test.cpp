/*
 * Checks that the vector kernel paths give results identical, byte for byte, to the plain path at
 * each stage: bin sums from TransformWindow, per-channel levels from ComputeChannelLevels, and the
 * analyser's trackers over a run of frames. Corpus builds the windows, each two 384-byte rows
 * joined left then right, from random, sine, square, constant, sparse and cancelling signals. One
 * analyser made once for the suite supplies the transform tables to the first three tests, while
 * the stream test makes its own analysers. Each test that compares against a vector path skips
 * when KernelPathSupported reports neither Avx2 nor Avx512.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/bin_levels.h"
#include "analysis/dft_kernel.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace korvane {
namespace {

using Window = std::vector<uint8_t>;   // 2 x 384 slots

struct NamedWindow {
    std::string name;
    Window rows;
};

// Copies left and appends right, so the left row fills the window's first half and the right row
// its second.
Window Both(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
{
    Window w(left);
    w.insert(w.end(), right.begin(), right.end());
    return w;
}

std::vector<uint8_t> Square(int period, uint8_t low, uint8_t high, int offset = 0)
{
    std::vector<uint8_t> out(384);
    // After shifting by offset, the first half of each period (rounded up) is high and the rest
    // low: with period 4, slots 0 and 1 are high and 2 and 3 low; with period 3, slots 0 and 1 are
    // high and 2 is low.
    for (int k = 0; k < 384; ++k) out[static_cast<size_t>(k)] = ((k + offset) % period) * 2 < period ? high : low;
    return out;
}

// A window on which fused multiply-adds alone go wrong: near-zero entries of
// opposite sign cancel on a zero sum of bin 1 (slots 93 and 285), and the
// next product sits half-way between two singles.
Window CancellingWindow()
{
    std::vector<uint8_t> left(384, 0);
    left[93] = 3;
    left[285] = 1;
    left[286] = 5;
    // The second row is ordinary random data, so only the first row carries the cancelling
    // entries.
    return Both(left, test::RandomBytes(384, 99));
}

std::vector<NamedWindow> Corpus()
{
    std::vector<NamedWindow> corpus;
    // Makes 24 random windows; the right row's seed is offset by 1000, so the two rows come from
    // different seeds.
    for (uint32_t seed = 1; seed <= 24; ++seed)
        corpus.push_back({"random " + std::to_string(seed), Both(test::RandomBytes(384, seed), test::RandomBytes(384, seed + 1000))});
    // 14 cycle counts times 4 amplitudes give 56 sine windows, including fractional counts that
    // leave a partial cycle and counts up to 192, half the 384 slots; the right row passes an
    // extra 1.0 to Sine.
    for (double cycles : {1.0, 2.0, 5.0, 7.3, 37.0, 47.5, 48.0, 94.0, 96.0, 100.7, 150.0, 190.0, 191.0, 192.0})
        for (double amplitude : {127.0, 60.0, 3.0, 0.6})
            corpus.push_back({"sine " + std::to_string(cycles) + " amp " + std::to_string(amplitude),
                              Both(test::Sine(384, cycles, 384, amplitude), test::Sine(384, cycles, 384, amplitude, 1.0))});
    // Square waves run from period 2, which changes every slot, to 384, one cycle across the row;
    // the right row uses the narrower levels 40 and 200 and an offset of 3.
    for (int period : {2, 3, 4, 16, 100, 192, 200, 384})
        corpus.push_back({"square " + std::to_string(period), Both(Square(period, 0, 255), Square(period, 40, 200, 3))});
    // Amplitudes of 400 and 1000 ask for more than a byte's 0..255 range.
    corpus.push_back({"clipped", Both(test::Sine(384, 11, 384, 400), test::Sine(384, 3, 384, 1000))});
    corpus.push_back({"silence", Both(test::Constant(384, 128), test::Constant(384, 128))});
    corpus.push_back({"all zero", Both(test::Constant(384, 0), test::Constant(384, 0))});
    corpus.push_back({"constant 255", Both(test::Constant(384, 255), test::Constant(384, 255))});
    corpus.push_back({"alternating", Both(test::Alternating(384), test::Alternating(384))});
    // Long runs of zero samples are where the near-zero entries can cancel.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        auto sparse = test::Constant(384, 0);
        const auto r = test::RandomBytes(384, seed);
        // Keeps a random byte every 37 + seed slots and zero elsewhere: seed 1 keeps slots 0, 38,
        // 76 and so on.
        for (int k = 0; k < 384; k += 37 + static_cast<int>(seed)) sparse[static_cast<size_t>(k)] = r[static_cast<size_t>(k)];
        auto halves = test::RandomBytes(384, seed + 50);
        // The right row is random except for slots 100 to 299, a run of 200 zeros.
        std::fill(halves.begin() + 100, halves.begin() + 300, 0);
        corpus.push_back({"sparse " + std::to_string(seed), Both(sparse, halves)});
    }
    corpus.push_back({"cancelling", CancellingWindow()});
    return corpus;
}

std::vector<KernelPath> VectorPaths()
{
    std::vector<KernelPath> paths;
    // Lists Avx2 then Avx512, keeping only those this processor supports; an empty list means
    // there is nothing to compare against the plain path.
    for (KernelPath p : {KernelPath::Avx2, KernelPath::Avx512})
        if (KernelPathSupported(p)) paths.push_back(p);
    return paths;
}

class KernelPaths : public ::testing::Test {
protected:
    // Built once per suite and released into a static raw pointer, then deleted after the last
    // test; the tests read its tables through a const reference.
    static void SetUpTestSuite() { analyser = test::FreshAnalyser().release(); }
    static void TearDownTestSuite() { delete analyser; }
    static inline AnalysisState* analyser = nullptr;
};

TEST_F(KernelPaths, VectorSumsEqualThePlainSumsBitForBit)
{
    if (VectorPaths().empty()) GTEST_SKIP() << "this processor has no vector path";
    const TransformTables& t = analyser->tables;
    for (const auto& w : Corpus()) {
        // memcmp compares every byte of the sums, so any difference, even in the sign of a zero,
        // fails the check; fast is reused for each vector path.
        BinSums plain, fast;
        TransformWindow(t, w.rows.data(), plain, KernelPath::Plain);
        for (KernelPath path : VectorPaths()) {
            TransformWindow(t, w.rows.data(), fast, path);
            EXPECT_EQ(0, std::memcmp(&plain, &fast, sizeof plain)) << w.name << " on " << KernelPathName(path);
        }
    }
}

TEST_F(KernelPaths, CancellingNearZeroEntriesNeedTheFixUp)
{
    const TransformTables& t = analyser->tables;
    const Window w = CancellingWindow();
    BinSums plain, raw;
    TransformWindow(t, w.data(), plain, KernelPath::Plain);
    bool anyPath = false;
    if (KernelPathSupported(KernelPath::Avx512)) {
        // Calls the Avx512 kernel directly rather than through TransformWindow; on this window its
        // first real sum must differ from the plain one, while the first test requires
        // TransformWindow on the same path to match the plain sums bit for bit.
        TransformWindowAvx512(t, w.data(), raw);
        EXPECT_NE(raw.re[0][0], plain.re[0][0]) << "the window no longer shows the fault";
        anyPath = true;
    }
    if (KernelPathSupported(KernelPath::Avx2)) {
        TransformWindowAvx2(t, w.data(), raw);
        EXPECT_NE(raw.re[0][0], plain.re[0][0]) << "the window no longer shows the fault";
        anyPath = true;
    }
    // The skip comes after both checks, so it fires only when neither vector path ran.
    if (!anyPath) GTEST_SKIP() << "this processor has no vector path";
}

// Sums whose magnitude lies within 2^-51 of a rounding boundary of single:
// double alone would round some of them the other way.
BinSums SumsNearRoundingBoundaries(const TransformTables& t, int& doubleWouldMiss)
{
    // Zero-initialised, so any entries left unfilled when the attempts run out stay zero.
    BinSums sums{};
    // A fixed seed makes the chosen sums the same on every run.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> target(0.01f, 160.0f);
    const long double scale = t.magnitudeScale;
    doubleWouldMiss = 0;
    int filled = 0;
    // Stops once both rows, 2 * kBins entries, are filled; most attempts are rejected below, hence
    // the large cap.
    for (int attempt = 0; attempt < 4000000 && filled < 2 * kBins; ++attempt) {
        // A boundary half-way between two singles, approached with a large
        // real part and a small imaginary part that fine-tunes the root.
        const float m = target(gen);
        // The midpoint between m and the next float above it needs one bit more than a float
        // holds, so long double carries it exactly.
        const long double boundary = (static_cast<long double>(m) + std::nextafter(m, 1e9f)) / 2;
        // Multiplying by magnitudeScale puts the boundary in the units of the sums, since the
        // level divides the root by the same scale.
        const long double want = boundary * scale;
        // re sits a factor of 1 - 2^-20 below want, which leaves im^2 = want^2 - re^2 ≈ want^2 *
        // 2^-19, so im ≈ want / 724: for want = 100, im ≈ 0.138.
        const float re = static_cast<float>(want * (1 - 0x1p-20L));
        const float im = static_cast<float>(std::sqrt(want * want - static_cast<long double>(re) * re));
        // Rounding re and im to float moves the root off the boundary, so the root is rebuilt in
        // long double and divided back by the scale.
        const long double got = std::sqrt(static_cast<long double>(re) * re + static_cast<long double>(im) * im) / scale;
        // Only roots within a relative 2^-51 of the boundary are kept; any other attempt is
        // dropped and retried with a new target.
        if (std::fabs(got - boundary) > boundary * 0x1p-51L) continue;
        const double r = re, i = im;
        // Counts the sums where a double root, divided and rounded to float, rounds differently
        // from ExtendedBinMagnitude.
        if (static_cast<float>(std::sqrt(r * r + i * i) / static_cast<double>(t.magnitudeScale)) !=
            ExtendedBinMagnitude(re, im, t.magnitudeScale))
            ++doubleWouldMiss;
        // Entry n goes to row n / kBins and bin n % kBins, so the first kBins entries fill row 0.
        sums.re[filled / kBins][filled % kBins] = re;
        // The sign of the imaginary part alternates with the attempt's parity; this leaves the
        // magnitude unchanged.
        sums.im[filled / kBins][filled % kBins] = (attempt % 2) ? im : -im;
        ++filled;
    }
    // This is an EXPECT, not an ASSERT: the sums are returned, with zeros in the gaps, even when
    // too few were found.
    EXPECT_EQ(filled, 2 * kBins) << "too few sums near a boundary";
    return sums;
}

TEST_F(KernelPaths, LevelsAgreeNearRoundingBoundaries)
{
    const auto paths = VectorPaths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    const TransformTables& t = analyser->tables;
    int doubleWouldMiss = 0;
    const BinSums sums = SumsNearRoundingBoundaries(t, doubleWouldMiss);
    EXPECT_GT(doubleWouldMiss, 0) << "the sums no longer test the extended-precision fallback";
    // Each channel row, with and without boost, is compared on its magnitudes, levels and frame
    // sum between the plain path and every vector path.
    for (int c = 0; c < 2; ++c) {
        for (bool boost : {false, true}) {
            ChannelLevels plain, fast;
            ComputeChannelLevels(t, sums, c, boost, plain, KernelPath::Plain);
            for (KernelPath path : paths) {
                ComputeChannelLevels(t, sums, c, boost, fast, path);
                SCOPED_TRACE(std::string(KernelPathName(path)) + (boost ? " boosted" : ""));
                EXPECT_EQ(0, std::memcmp(plain.magnitude, fast.magnitude, sizeof plain.magnitude));
                EXPECT_EQ(0, std::memcmp(plain.level, fast.level, sizeof plain.level));
                EXPECT_EQ(plain.frameSum, fast.frameSum);
            }
        }
    }
}

TEST_F(KernelPaths, LevelsAndTrackersAgreeOverAStream)
{
    const auto paths = VectorPaths();
    if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";
    const auto corpus = Corpus();
    auto plain = test::FreshAnalyser();
    plain->kernel = KernelPath::Plain;
    for (KernelPath path : paths) {
        // Each vector path gets a fresh pair of analysers, one on that path and one on the plain
        // path, so both start from the same tracker state and see the same frames in corpus order.
        auto fast = test::FreshAnalyser();
        fast->kernel = path;
        auto reference = test::FreshAnalyser();
        reference->kernel = KernelPath::Plain;
        for (size_t i = 0; i < corpus.size(); ++i) {
            // Boost is off for every third window (indices 0, 3, 6 and so on) and on for the rest,
            // so both settings feed the trackers.
            const bool boost = i % 3 != 0;
            for (AnalysisState* s : {fast.get(), reference.get()}) {
                // Both rows, 2 * kWindowSlots bytes, are copied into the sample window before each
                // frame runs.
                std::memcpy(s->window.sampleWindow, corpus[i].rows.data(), 2 * kWindowSlots);
                test::RunFrame(*s, boost);
            }
            SCOPED_TRACE(corpus[i].name + " on " + KernelPathName(path));
            // ASSERT ends the run at the first window where the two differ, since every later
            // frame would carry the difference forward through the decay, average, peak and
            // history arrays.
            ASSERT_EQ(0, std::memcmp(fast->specNow, reference->specNow, sizeof fast->specNow));
            ASSERT_EQ(0, std::memcmp(fast->specDecay, reference->specDecay, sizeof fast->specDecay));
            ASSERT_EQ(0, std::memcmp(fast->specAverage, reference->specAverage, sizeof fast->specAverage));
            ASSERT_EQ(0, std::memcmp(fast->specPeak, reference->specPeak, sizeof fast->specPeak));
            ASSERT_EQ(0, std::memcmp(fast->peakAge, reference->peakAge, sizeof fast->peakAge));
            ASSERT_EQ(0, std::memcmp(fast->sonoHistory, reference->sonoHistory, sizeof fast->sonoHistory));
            ASSERT_EQ(fast->frameSum[0], reference->frameSum[0]);
            ASSERT_EQ(fast->frameSum[1], reference->frameSum[1]);
            ASSERT_EQ(fast->levelSum[0], reference->levelSum[0]);
            ASSERT_EQ(fast->levelSum[1], reference->levelSum[1]);
            ASSERT_EQ(fast->levelDelta[0], reference->levelDelta[0]);
            ASSERT_EQ(fast->levelDelta[1], reference->levelDelta[1]);
        }
    }
}

} // namespace
} // namespace korvane
