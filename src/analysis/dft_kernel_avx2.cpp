// Built with -mavx2 -mfma; called only where the processor has both.
#include <immintrin.h>

#include "analysis/dft_kernel.h"

namespace korvane {

void TransformWindowAvx2(const TransformTables& t, const uint8_t* window, BinSums& out)
{
    // Each 0–255 sample converts exactly to float. Converting once here avoids redoing it for
    // every one of the 12 bin blocks.
    alignas(32) float left[kWindowSlots], right[kWindowSlots];
    for (int k = 0; k < kWindowSlots; ++k) {
        left[k] = window[k];
        right[k] = window[kWindowSlots + k];
    }
    // One block of 16 bins (two vectors) at a time: eight independent sums.
    for (int blk = 0; blk < kBins / 16; ++blk) {
        // For each slot, the expanded table holds 32 aligned floats: the cosines of the block's 16
        // bins, then their sines. Moving e by 32 steps to the next slot.
        const float* e = &t.expanded[blk][0][0];
        __m256 reL0 = _mm256_setzero_ps(), reL1 = reL0, imL0 = reL0, imL1 = reL0;
        __m256 reR0 = reL0, reR1 = reL0, imR0 = reL0, imR1 = reL0;
        // Slots are added in order 0 to 383, the same order as the plain path, so each lane
        // follows its sequence of roundings.
        for (int k = 0; k < kWindowSlots; ++k, e += 32) {
            // Broadcasting one sample to every lane lets it multiply 8 bins in a single fused
            // operation.
            const __m256 sl = _mm256_set1_ps(left[k]);
            const __m256 sr = _mm256_set1_ps(right[k]);
            const __m256 c0 = _mm256_load_ps(e), c1 = _mm256_load_ps(e + 8);
            const __m256 s0 = _mm256_load_ps(e + 16), s1 = _mm256_load_ps(e + 24);
            // Each fmadd rounds the exact s·entry + sum once. The header shows this matches the
            // extended-precision step.
            reL0 = _mm256_fmadd_ps(sl, c0, reL0);
            reL1 = _mm256_fmadd_ps(sl, c1, reL1);
            imL0 = _mm256_fmadd_ps(sl, s0, imL0);
            imL1 = _mm256_fmadd_ps(sl, s1, imL1);
            reR0 = _mm256_fmadd_ps(sr, c0, reR0);
            reR1 = _mm256_fmadd_ps(sr, c1, reR1);
            imR0 = _mm256_fmadd_ps(sr, s0, imR0);
            imR1 = _mm256_fmadd_ps(sr, s1, imR1);
        }
        // Block blk holds bins 16·blk + 1 to 16·blk + 16: blk 2 is stored at indices 32 to 47.
        const int at = blk * 16;
        _mm256_storeu_ps(out.re[0] + at, reL0);
        _mm256_storeu_ps(out.re[0] + at + 8, reL1);
        _mm256_storeu_ps(out.im[0] + at, imL0);
        _mm256_storeu_ps(out.im[0] + at + 8, imL1);
        _mm256_storeu_ps(out.re[1] + at, reR0);
        _mm256_storeu_ps(out.re[1] + at + 8, reR1);
        _mm256_storeu_ps(out.im[1] + at, imR0);
        _mm256_storeu_ps(out.im[1] + at + 8, imR1);
    }
}

} // namespace korvane
