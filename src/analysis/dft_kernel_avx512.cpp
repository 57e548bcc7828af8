// Built with -mavx512f -mfma; called only where the processor has both.
#include <immintrin.h>

#include "analysis/dft_kernel.h"

namespace korvane {

void TransformWindowAvx512(const TransformTables& t, const uint8_t* window, BinSums& out)
{
    alignas(64) float left[kWindowSlots], right[kWindowSlots];
    for (int k = 0; k < kWindowSlots; ++k) {
        left[k] = window[k];
        right[k] = window[kWindowSlots + k];
    }
    // Two blocks of 16 bins at a time: eight independent sums hide the
    // latency of the fused multiply-add, and each table line is read once
    // for both channels.
    for (int blk = 0; blk < kBins / 16; blk += 2) {
        const float* a = &t.expanded[blk][0][0];
        const float* b = &t.expanded[blk + 1][0][0];
        __m512 reLa = _mm512_setzero_ps(), imLa = reLa, reRa = reLa, imRa = reLa;
        __m512 reLb = reLa, imLb = reLa, reRb = reLa, imRb = reLa;
        for (int k = 0; k < kWindowSlots; ++k, a += 32, b += 32) {
            const __m512 sl = _mm512_set1_ps(left[k]);
            const __m512 sr = _mm512_set1_ps(right[k]);
            const __m512 ca = _mm512_load_ps(a), sa = _mm512_load_ps(a + 16);
            const __m512 cb = _mm512_load_ps(b), sb = _mm512_load_ps(b + 16);
            reLa = _mm512_fmadd_ps(sl, ca, reLa);
            imLa = _mm512_fmadd_ps(sl, sa, imLa);
            reRa = _mm512_fmadd_ps(sr, ca, reRa);
            imRa = _mm512_fmadd_ps(sr, sa, imRa);
            reLb = _mm512_fmadd_ps(sl, cb, reLb);
            imLb = _mm512_fmadd_ps(sl, sb, imLb);
            reRb = _mm512_fmadd_ps(sr, cb, reRb);
            imRb = _mm512_fmadd_ps(sr, sb, imRb);
        }
        const int at = blk * 16;
        _mm512_storeu_ps(out.re[0] + at, reLa);
        _mm512_storeu_ps(out.im[0] + at, imLa);
        _mm512_storeu_ps(out.re[1] + at, reRa);
        _mm512_storeu_ps(out.im[1] + at, imRa);
        _mm512_storeu_ps(out.re[0] + at + 16, reLb);
        _mm512_storeu_ps(out.im[0] + at + 16, imLb);
        _mm512_storeu_ps(out.re[1] + at + 16, reRb);
        _mm512_storeu_ps(out.im[1] + at + 16, imRb);
    }
}

} // namespace korvane
