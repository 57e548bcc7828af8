// The low-pass stage ahead of the merge: what lies above a time scale's band
// stays out of the bins, what lies in it keeps its bin and level, and block
// edges add nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include "analysis/decimation_filter.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace korvane {
namespace {

double BandTop(int T) { return 44100.0 / (2 * T); }

// 128 + amplitude * sin(2 pi f t) at 44100 Hz, from sample `from` on.
std::vector<uint8_t> Tone(double hz, int count, double amplitude = 120, int from = 0)
{
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const double v = 128 + amplitude * std::sin(2 * std::numbers::pi * hz * (k + from) / 44100.0);
        out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
    return out;
}

// Feeds the sound in blocks of 384 through the window's road (low-pass and
// merge) or through the merge alone; returns the highest level of each bin
// over the frames once the window is full, both channels.
std::vector<int> Peaks(const std::vector<uint8_t>& sound, int T, bool filtered, bool boost = false)
{
    auto s = test::FreshAnalyser();
    s->window.timeScale = T;
    std::vector<int> peaks(kBinRow, 0);
    const int blocks = static_cast<int>(sound.size()) / kWindowSlots;
    for (int i = 0; i < blocks; ++i) {
        const uint8_t* b = sound.data() + i * kWindowSlots;
        if (filtered)
            MergeBlock(s->window, b, b, kWindowSlots);
        else
            MergeIntoRows(s->window.sampleWindow, T, b, b, kWindowSlots);
        test::RunFrame(*s, boost);
        if (i < T + 8) continue;   // the window still holds the start
        for (int c = 0; c < 2; ++c)
            for (int bin = 1; bin <= kBins; ++bin) peaks[bin] = std::max<int>(peaks[bin], s->specNow[c][bin]);
    }
    return peaks;
}

int Highest(const std::vector<int>& peaks) { return *std::max_element(peaks.begin(), peaks.end()); }
int HighestBin(const std::vector<int>& peaks)
{
    return static_cast<int>(std::max_element(peaks.begin(), peaks.end()) - peaks.begin());
}

int Length(int T) { return kWindowSlots * T * 4 + 40 * kWindowSlots; }

TEST(DecimationFilter, EveryScaleIsFlatInItsBandAndFortyDecibelsDownAboveIt)
{
    double worstRipple = 0, worstStop = 1e9;
    for (int T = 2; T <= kMaxTimeScale; ++T) {
        SCOPED_TRACE(T);
        const std::span<const float> h = DecimationFilter::Taps(T);
        ASSERT_EQ(h.size() % 2, 1u);
        for (size_t k = 0; k < h.size(); ++k) ASSERT_EQ(h[k], h[h.size() - 1 - k]) << "linear phase";
        double ripple = 0, stop = 1e9;
        for (int i = 0; i <= 1500; ++i) {
            const double hz = 22050.0 * i / 1500;
            std::complex<double> g = 0;
            for (size_t k = 0; k < h.size(); ++k)
                g += double(h[k]) * std::polar(1.0, -2 * std::numbers::pi * hz / 44100 * double(k));
            const double db = 20 * std::log10(std::abs(g) + 1e-12);
            if (hz <= 0.8 * BandTop(T)) ripple = std::max(ripple, std::abs(db));
            if (hz >= 0.95 * BandTop(T)) stop = std::min(stop, -db);
        }
        EXPECT_LE(ripple, 1.0);
        EXPECT_GE(stop, 40.0);
        worstRipple = std::max(worstRipple, ripple);
        worstStop = std::min(worstStop, stop);
    }
    std::printf("passband (to 0.8 of the band's top): within %.3f dB; stopband (from 0.95): %.1f dB down\n",
                worstRipple, worstStop);
}

struct ToneCase {
    int T;
    double outOfBand;   // Hz, above the scale's band
    double inBand;      // Hz, well inside it
};

class ScaleTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ScaleTones, AToneAboveTheBandLightsNoBinAboveATenthOfAnInBandOne)
{
    const auto [T, above, inside] = GetParam();
    for (bool boost : {false, true}) {
        SCOPED_TRACE(boost ? "boost" : "no boost");
        const int ref = Highest(Peaks(Tone(inside, Length(T)), T, true, boost));
        const int before = Highest(Peaks(Tone(above, Length(T)), T, false, boost));
        const int after = Highest(Peaks(Tone(above, Length(T)), T, true, boost));
        EXPECT_GT(before, ref / 2) << "the merge alone folds it into the bins";
        EXPECT_LE(after, ref / 10) << "in-band tone " << ref << ", out-of-band merged alone " << before;
    }
}

TEST_P(ScaleTones, AnInBandToneKeepsItsBinAndLevel)
{
    const auto [T, above, inside] = GetParam();
    const auto tone = Tone(inside, Length(T));
    const auto merged = Peaks(tone, T, false), filtered = Peaks(tone, T, true);
    EXPECT_EQ(HighestBin(filtered), HighestBin(merged));
    EXPECT_NEAR(Highest(filtered), Highest(merged), Highest(merged) / 10.0);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleTones,
                         ::testing::Values(ToneCase{2, 15000, 4000}, ToneCase{2, 11300, 8000},
                                           ToneCase{3, 10000, 1000}, ToneCase{3, 7500, 5000},
                                           ToneCase{7, 5000, 1000}, ToneCase{7, 20000, 2400},
                                           ToneCase{32, 2000, 300}, ToneCase{32, 700, 120}),
                         [](const auto& info) {
                             return "T" + std::to_string(info.param.T) + "_" +
                                    std::to_string(static_cast<int>(info.param.outOfBand)) + "Hz";
                         });

// Mean power of bins lo..hi over the frames, from the levels (the inverse of
// the level mapping), in dB.
double BandPowerDb(const std::vector<uint8_t>& sound, int T, bool filtered, int lo, int hi)
{
    auto s = test::FreshAnalyser();
    s->window.timeScale = T;
    double power = 0;
    int count = 0;
    for (int i = 0; i < static_cast<int>(sound.size()) / kWindowSlots; ++i) {
        const uint8_t* b = sound.data() + i * kWindowSlots;
        if (filtered)
            MergeBlock(s->window, b, b, kWindowSlots);
        else
            MergeIntoRows(s->window.sampleWindow, T, b, b, kWindowSlots);
        test::RunFrame(*s, false);
        if (i < 8) continue;
        ChannelLevels levels;
        ComputeChannelLevels(s->tables, s->sums, 0, false, levels, KernelPath::Plain);
        for (int bin = lo; bin <= hi; ++bin) {
            const double m = levels.magnitude[bin - 1];
            power += m * m;
            ++count;
        }
    }
    return 10 * std::log10(power / count);
}

TEST(DecimationFilter, WhiteNoiseKeepsTheLevelsOfItsInBandPart)
{
    // The same noise low-passed well inside scale 3's band (at half of it),
    // through the merge alone, is what scale 3 should show of the noise itself
    // below that.
    const int T = 3, n = 600 * kWindowSlots;
    const auto noise = test::RandomBytes(n, 7);
    const std::span<const float> h = DecimationFilter::Taps(2 * T);
    std::vector<uint8_t> low(noise.size(), 128);
    for (int k = static_cast<int>(h.size()); k < n; ++k) {
        double v = 0;
        for (size_t j = 0; j < h.size(); ++j) v += h[j] * (noise[static_cast<size_t>(k) - j] - 128.0);
        low[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(std::nearbyint(128 + v), 0.0, 255.0));
    }
    // Bins 10 to 70 of 192: up to about 0.36 of the band, inside the pass band of both filters.
    const double ours = BandPowerDb(noise, T, true, 10, 70);
    const double reference = BandPowerDb(low, T, false, 10, 70);
    const double folded = BandPowerDb(noise, T, false, 10, 70);
    EXPECT_NEAR(ours, reference, 1.0);
    EXPECT_GT(folded - reference, 3.0) << "the merge alone folds the noise above the band in";
}

TEST(DecimationFilter, BlockEdgesAndOddBlockSizesAddNothing)
{
    // In its band the stage is a delay of half its length: the window equals
    // the merge alone of the tone as it was that long before, slot for slot,
    // whatever the sizes of the blocks.
    for (int T : {2, 3, 7, 32}) {
        SCOPED_TRACE(T);
        const int delay = static_cast<int>(DecimationFilter::Taps(T).size() - 1) / 2;
        const double hz = 0.4 * BandTop(T);
        const int n = kWindowSlots * T * 6;
        const auto tone = Tone(hz, n, 110), early = Tone(hz, n, 110, -delay);
        SampleWindow w;
        uint8_t literal[2 * kWindowSlots] = {};
        const int sizes[] = {384, 100, 7, 384, 1, 250, 384, 383, 384};
        int worst = 0;
        for (int at = 0, i = 0; at < n; ++i) {
            const int size = std::min(sizes[i % 9], n - at);
            w.timeScale = T;
            MergeBlock(w, &tone[at], &tone[at], static_cast<uint16_t>(size));
            MergeIntoRows(literal, T, &early[at], &early[at], static_cast<uint16_t>(size));
            at += size;
            if (at < 2 * kWindowSlots * T + delay) continue;
            for (int k = 0; k < 2 * kWindowSlots; ++k)
                worst = std::max(worst, std::abs(int(w.sampleWindow[k]) - int(literal[k])));
        }
        EXPECT_LE(worst, 2) << "largest difference, in 8-bit steps";
    }
}

TEST(DecimationFilter, AnEmptyBlockChangesNothingAndSilenceStaysSilence)
{
    SampleWindow w;
    w.timeScale = 7;
    MergeBlock(w, nullptr, nullptr, 0);
    for (uint8_t v : w.sampleWindow) ASSERT_EQ(v, 0);
    const auto silence = test::Constant(kWindowSlots, 128);
    MergeBlock(w, silence.data(), silence.data(), 2);
    EXPECT_EQ(w.sampleWindow[kWindowSlots - 1], 128);
    EXPECT_EQ(w.sampleWindow[kWindowSlots - 2], 0) << "a block shorter than the scale moves nothing";
}

} // namespace
} // namespace korvane
