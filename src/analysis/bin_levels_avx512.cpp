// Built with -mavx512f; called only where the processor has it.
#include <immintrin.h>

#include "analysis/bin_levels.h"

namespace korvane {

void ComputeChannelLevelsAvx512(const TransformTables& t, const BinSums& sums, int c, bool boostHi,
                                ChannelLevels& out)
{
    const __m512d scale = _mm512_set1_pd(t.magnitudeScale);
    // If q·(1 − 2^-47) and q·(1 + 2^-47) round to the same single, no error within that margin can
    // move q across a rounding boundary of single.
    const __m512d below = _mm512_set1_pd(1 - 0x1p-47), above = _mm512_set1_pd(1 + 0x1p-47);
    alignas(32) int32_t x[kBins];
    __m256i frameSum = _mm256_setzero_si256();
    // Eight bins per pass; kBins divides by 8 with no remainder.
    for (int i = 0; i < kBins; i += 8) {
        const __m512d re = _mm512_cvtps_pd(_mm256_loadu_ps(sums.re[c] + i));
        const __m512d im = _mm512_cvtps_pd(_mm256_loadu_ps(sums.im[c] + i));
        const __m512d q = _mm512_div_pd(_mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(re, re), _mm512_mul_pd(im, im))), scale);
        __m256 magnitude = _mm512_cvtpd_ps(q);
        const __m256 lo = _mm512_cvtpd_ps(_mm512_mul_pd(q, below));
        const __m256 hi = _mm512_cvtpd_ps(_mm512_mul_pd(q, above));
        // A set bit marks a lane whose bounds disagree or are NaN; that lane is recomputed below.
        const int unsure = _mm256_movemask_ps(_mm256_cmp_ps(lo, hi, _CMP_NEQ_UQ));
        if (unsure) {
            alignas(32) float m[8];
            _mm256_store_ps(m, magnitude);
            for (int lane = 0; lane < 8; ++lane)
                if (unsure & (1 << lane))
                    m[lane] = ExtendedBinMagnitude(sums.re[c][i + lane], sums.im[c][i + lane], t.magnitudeScale);
            // Reloading merges the extended-precision lanes with the lanes that were already
            // settled.
            magnitude = _mm256_load_ps(m);
        }
        // Lane j is bin i + j + 1: at i = 16, the lanes hold bins 17 to 24.
        const __m512d bins = _mm512_add_pd(_mm512_set_pd(8, 7, 6, 5, 4, 3, 2, 1), _mm512_set1_pd(i));
        __m512d m = _mm512_cvtps_pd(magnitude);
        if (boostHi) {
            // (b + 5) * magnitude and the division by 16 are exact in double.
            m = _mm512_cvtps_pd(_mm512_cvtpd_ps(
                _mm512_div_pd(_mm512_mul_pd(_mm512_add_pd(bins, _mm512_set1_pd(5)), m), _mm512_set1_pd(16))));
        }
        // The stored magnitude is the boosted single, as in the plain path.
        _mm256_storeu_ps(out.magnitude + i, _mm512_cvtpd_ps(m));
        // Conversions round to nearest, ties to even, as Round does.
        const __m256i n = _mm512_cvtpd_epi32(_mm512_mul_pd(m, _mm512_set1_pd(32)));
        // n / b in double is never close enough to the next integer to mislead truncation.
        frameSum = _mm256_add_epi32(frameSum, _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepi32_pd(n), bins)));
        // The aligned store is valid because x is 32-byte aligned and i advances by eight ints (32
        // bytes).
        _mm256_store_si256(reinterpret_cast<__m256i*>(x + i), _mm512_cvtpd_epi32(_mm512_mul_pd(m, _mm512_set1_pd(10))));
    }
    // The eight lane sums stay in int32. The order of addition does not matter because integer
    // addition is exact.
    alignas(32) int32_t parts[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), frameSum);
    out.frameSum = parts[0] + parts[1] + parts[2] + parts[3] + parts[4] + parts[5] + parts[6] + parts[7];
    // Each x is narrowed to uint16 before the levelOf lookup, the same narrowing the plain path
    // applies.
    for (int i = 0; i < kBins; ++i) out.level[i] = t.levelOf[static_cast<uint16_t>(x[i])];
}

} // namespace korvane
