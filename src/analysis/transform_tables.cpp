#include "analysis/transform_tables.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace korvane {

int32_t MagnitudeToLevel(uint16_t x)
{
    // 10, 2.5 and 120 are single constants, 0.92 extended; all in extended.
    const long double v = std::log(static_cast<long double>(x) / 10.0f + 2.5f) - 0.92L;
    return static_cast<int32_t>(std::nearbyint(v * 120.0f));
}

namespace {

// Sign of a near-zero entry met by bin b at slot k in the cosine (sin = false)
// or sine sum; 0 where the entry is an ordinary one.
int NearZeroSign(const TransformTables& t, int k, int b, bool sine)
{
    const int p = t.phaseTable[k * kBins + b - 1];
    const float v = sine ? t.sinTable[p] : t.cosTable[p];
    if (v == 0 || std::fabs(v) >= 0.5f) return 0;
    return v > 0 ? 1 : -1;
}

void FindCancellingPairs(TransformTables& t)
{
    t.cancellingPairCount = 0;
    t.shortestCancellingGap = kWindowSlots;
    for (int b = 1; b <= kBins; ++b) {
        for (bool sine : {false, true}) {
            int lastK = -1, lastSign = 0;
            for (int k = 0; k < kWindowSlots; ++k) {
                const int sign = NearZeroSign(t, k, b, sine);
                if (sign == 0) continue;
                if (lastSign != 0 && sign != lastSign) {
                    auto& pair = t.cancellingPairs[t.cancellingPairCount++];
                    pair = {static_cast<uint16_t>(b), static_cast<uint16_t>(lastK),
                            static_cast<uint16_t>(k)};
                    if (k - lastK - 1 < t.shortestCancellingGap)
                        t.shortestCancellingGap = k - lastK - 1;
                }
                lastK = k;
                lastSign = sign;
            }
        }
    }
}

} // namespace

void BuildTransformTables(TransformTables& t)
{
    t.windowLength = kWindowSlots;
    t.magnitudeScale = static_cast<float>(std::sqrt(static_cast<long double>(t.windowLength)) * 16 * 16);

    for (int i = 1; i <= kTableEntries; ++i) {
        // Double precision before the rounding to single. Besides being the
        // usual choice, it makes the four "zero" entries (the cosines at a
        // quarter and three quarters of a turn, the sines at a half and a full
        // turn) large enough for the vector kernels to match the plain sums;
        // see dft_kernel.h.
        const double angle = static_cast<double>(i) / 192 * 2 * std::numbers::pi;
        t.sinTable[i - 1] = static_cast<float>(16 * std::sin(angle));
        t.cosTable[i - 1] = static_cast<float>(16 * std::cos(angle));
        const double half = i / 2.0;
        for (int j = 1; j <= t.windowLength; ++j) {
            const auto p = static_cast<int64_t>(std::nearbyint(j * half)) % 192;
            t.phaseTable[(j - 1) * kBins + (i - 1)] = static_cast<uint16_t>(p);
        }
    }

    for (int blk = 0; blk < kBins / 16; ++blk) {
        for (int k = 0; k < kWindowSlots; ++k) {
            for (int lane = 0; lane < 16; ++lane) {
                const int p = t.phaseTable[k * kBins + blk * 16 + lane];
                t.expanded[blk][k][lane] = t.cosTable[p];
                t.expanded[blk][k][16 + lane] = t.sinTable[p];
            }
        }
    }

    FindCancellingPairs(t);

    for (int x = 0; x < 65536; ++x)
        t.levelOf[x] = static_cast<int16_t>(MagnitudeToLevel(static_cast<uint16_t>(x)));
}

} // namespace korvane
