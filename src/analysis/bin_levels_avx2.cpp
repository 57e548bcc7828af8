// Built with -mavx2; called only where the processor has it.
#include <immintrin.h>

#include "analysis/bin_levels.h"

namespace korvane {

void ComputeChannelLevelsAvx2(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                              ChannelLevels& out)
{
    const __m256d scale = _mm256_set1_pd(t.magnitudeScale);
    // Scaling q by 1 ± 2^-47 brackets it well beyond double's error in the root. If both bounds
    // round to the same single, the true magnitude rounds to it too; otherwise the lane is unsure.
    const __m256d below = _mm256_set1_pd(1 - 0x1p-47), above = _mm256_set1_pd(1 + 0x1p-47);
    alignas(16) int32_t x[kBins];
    __m128i frameSum = _mm_setzero_si128();
    // kBins is a multiple of 4, so no lanes are left over.
    for (int i = 0; i < kBins; i += 4) {
        const __m256d re = _mm256_cvtps_pd(_mm_loadu_ps(sums.re[c] + i));
        const __m256d im = _mm256_cvtps_pd(_mm_loadu_ps(sums.im[c] + i));
        const __m256d q = _mm256_div_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im))), scale);
        __m128 magnitude = _mm256_cvtpd_ps(q);
        const __m128 lo = _mm256_cvtpd_ps(_mm256_mul_pd(q, below));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_mul_pd(q, above));
        // The unordered compare also flags NaN lanes, sending them to extended precision.
        const int unsure = _mm_movemask_ps(_mm_cmp_ps(lo, hi, _CMP_NEQ_UQ));
        if (unsure) {
            alignas(16) float m[4];
            // Only the unsure lanes are replaced; the others keep the double result converted to
            // single.
            _mm_store_ps(m, magnitude);
            for (int lane = 0; lane < 4; ++lane)
                if (unsure & (1 << lane))
                    m[lane] = ExtendedBinMagnitude(sums.re[c][i + lane], sums.im[c][i + lane], t.magnitudeScale);
            magnitude = _mm_load_ps(m);
        }
        // Lane j holds bin i + j + 1, matching index b - 1: at i = 8, the lanes hold bins 9 to 12.
        const __m256d bins = _mm256_add_pd(_mm256_set_pd(4, 3, 2, 1), _mm256_set1_pd(i));
        __m256d m = _mm256_cvtps_pd(magnitude);
        if (boostHi) {
            // Converting the boosted value back to single matches the cast in the plain path
            // before the ×32 and ×10 steps use it.
            m = _mm256_cvtps_pd(_mm256_cvtpd_ps(
                _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(bins, _mm256_set1_pd(5)), m), _mm256_set1_pd(16))));
        }
        _mm_storeu_ps(out.magnitude + i, _mm256_cvtpd_ps(m));
        // This conversion rounds to nearest, ties to even, matching nearbyint under the default
        // rounding mode.
        const __m128i n = _mm256_cvtpd_epi32(_mm256_mul_pd(m, _mm256_set1_pd(32)));
        // Truncation equals integer division for n ≥ 0. Each lane keeps its own partial sum until
        // after the loop.
        frameSum = _mm_add_epi32(frameSum, _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(n), bins)));
        // x is 16-byte aligned and i steps by four ints, so the aligned store fits.
        _mm_store_si128(reinterpret_cast<__m128i*>(x + i), _mm256_cvtpd_epi32(_mm256_mul_pd(m, _mm256_set1_pd(10))));
    }
    alignas(16) int32_t parts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(parts), frameSum);
    out.frameSum = parts[0] + parts[1] + parts[2] + parts[3];
    // The levelOf lookup takes the place of MagnitudeToLevel, indexed by x narrowed to uint16 as
    // in the plain path.
    for (int i = 0; i < kBins; ++i) out.level[i] = t.levelOf[static_cast<uint16_t>(x[i])];
}

} // namespace korvane
