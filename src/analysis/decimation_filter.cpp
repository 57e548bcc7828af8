#include "analysis/decimation_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "analysis/analysis_constants.h"

namespace korvane {
namespace {

// Only the newest 384 * T - 1 samples of a block can reach the window.
constexpr int kMaxBlock = kWindowSlots * kMaxTimeScale;

// Edges as fractions of the new band's top, 44100 / (2T); the stopband aims
// well below the 40 dB asked, as the 8-bit rounding adds its own noise.
constexpr double kPassEdge = 0.80;
constexpr double kStopEdge = 0.95;
constexpr double kAttenuationDb = 52.0;

std::vector<float> Design(int T)
{
    // Kaiser-windowed sinc: the window's length and shape from the wanted
    // attenuation and transition width (Kaiser's formulas).
    const double band = 0.5 / T;   // cycles per sample
    const double width = (kStopEdge - kPassEdge) * band;
    const double cutoff = (kStopEdge + kPassEdge) / 2 * band;
    int n = static_cast<int>(std::ceil((kAttenuationDb - 7.95) / (14.36 * width))) + 1;
    n |= 1;   // odd: the delay is a whole sample
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double mid = (n - 1) / 2.0;
    std::vector<double> h(static_cast<size_t>(n));
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        const double t = k - mid;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
        const double r = t / mid;
        const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - r * r))) /
                         std::cyl_bessel_i(0.0, beta);
        h[static_cast<size_t>(k)] = sinc * w;
        sum += sinc * w;
    }
    std::vector<float> taps(h.size());
    for (size_t k = 0; k < h.size(); ++k) taps[k] = static_cast<float>(h[k] / sum);   // unity at 0 Hz
    return taps;
}

const std::array<std::vector<float>, kMaxTimeScale + 1>& AllTaps()
{
    static const auto taps = [] {
        std::array<std::vector<float>, kMaxTimeScale + 1> t;
        for (int T = 2; T <= kMaxTimeScale; ++T) t[static_cast<size_t>(T)] = Design(T);
        return t;
    }();
    return taps;
}

// The longest filter's reach into the past.
int HistoryLength()
{
    return static_cast<int>(AllTaps()[kMaxTimeScale].size()) - 1;
}

float Dot(const float* h, const float* x, int n)
{
    // Eight running sums so the compiler can keep them in vector lanes.
    float s[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j) s[j] += h[k + j] * x[k + j];
    float total = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    for (; k < n; ++k) total += h[k] * x[k];
    return total;
}

} // namespace

std::span<const float> DecimationFilter::Taps(int32_t T)
{
    return AllTaps()[static_cast<size_t>(std::clamp<int32_t>(T, 2, kMaxTimeScale))];
}

DecimationFilter::DecimationFilter()
{
    for (Channel& c : ch_) {
        c.x.assign(static_cast<size_t>(HistoryLength() + kMaxBlock), 0.0f);
        c.y.assign(static_cast<size_t>(kMaxBlock), 128);
    }
}

void DecimationFilter::Reset()
{
    for (Channel& c : ch_) std::fill(c.x.begin(), c.x.end(), 0.0f);
}

void DecimationFilter::Push(Channel& c, const uint8_t* src, int n)
{
    // Samples too old to reach the window only move through the history.
    const int H = HistoryLength();
    float* x = c.x.data();
    if (n >= H) {
        src += n - H;
        n = H;
    } else {
        std::memmove(x, x + n, static_cast<size_t>(H - n) * sizeof(float));
    }
    for (int i = 0; i < n; ++i) x[H - n + i] = float(src[i]) - 128.0f;
}

void DecimationFilter::Filter(Channel& c, int32_t T, const uint8_t* src, int m)
{
    const int H = HistoryLength();
    float* x = c.x.data();
    for (int i = 0; i < m; ++i) x[H + i] = float(src[i]) - 128.0f;
    if (T >= 2) {
        // The samples the merge keeps, found as it finds them: it takes the
        // newest 384 * T - 1 at most, then the last of each group of T.
        const std::span<const float> h = Taps(T);
        const int N = static_cast<int>(h.size());
        const int count = std::min(m, kWindowSlots * T - 1);
        const int first = m - count;
        for (int q = 0; q <= count / T; ++q) {
            const int p = first + std::min(q * T + T - 2, count - 1);
            const float v = Dot(h.data(), x + H + p - (N - 1), N) + 128.0f;
            c.y[static_cast<size_t>(p)] = static_cast<uint8_t>(std::clamp(std::lrint(v), 0L, 255L));
        }
    }
    std::memmove(x, x + m, static_cast<size_t>(H) * sizeof(float));
}

DecimationFilter::Rows DecimationFilter::Run(int32_t T, const uint8_t* LP, const uint8_t* RP, uint16_t n)
{
    if (n == 0) return {LP, RP, 0};
    int m = n;
    if (m > kMaxBlock) {
        Push(ch_[0], LP, m - kMaxBlock);
        Push(ch_[1], RP, m - kMaxBlock);
        LP += m - kMaxBlock;
        RP += m - kMaxBlock;
        m = kMaxBlock;
    }
    Filter(ch_[0], T, LP, m);
    Filter(ch_[1], T, RP, m);
    if (T < 2) return {LP, RP, static_cast<uint16_t>(m)};
    return {ch_[0].y.data(), ch_[1].y.data(), static_cast<uint16_t>(m)};
}

} // namespace korvane
