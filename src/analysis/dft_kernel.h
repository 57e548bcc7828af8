#pragma once
// The per-bin Fourier sums of both channels for one frame.
//
// For each channel c and bin b the sums are, in slot order k = 0..383,
//     re = single(re + s_k * cosTable[p]),  im = single(im + s_k * sinTable[p]),
// with p = phaseTable[k][b-1] and each addition carried in extended precision
// and rounded to single. The plain path does exactly that. The vector paths
// do each step with one fused multiply-add, which rounds the exact value once;
// the two agree bit for bit:
//  - every table entry except the four near-zero ones (see below) is a single
//    of magnitude at least 0.52, so every product s * entry is an exact
//    multiple of 2^-24 below 2^12, and any value a sum reaches from such
//    products is a multiple of 2^-48 below 2^21. The exact sum of the two
//    operands then fits in 64 bits, extended precision holds it exactly and
//    rounds once to single, as the fused operation does.
//  - the near-zero entries (16 cos of a quarter and three quarters of a turn,
//    16 sin of a half and a full turn, from double-precision sin/cos) are at
//    least 9.7e-16 in magnitude. Added to a sum that is not zero they vanish
//    or are exact in both. Added to a zero sum they leave a tiny sum, and the
//    next regular product t may sit exactly half-way between two singles:
//    the fused operation breaks that tie by the tiny sum's sign, extended
//    precision does too as long as the tiny sum exceeds half an extended ulp
//    of t (at most 2^-53 for |t| < 2^12). Tiny sums built from entries of one
//    sign are at least 9.7e-16, so they do. Only tiny sums from entries of
//    both signs can cancel below that; that needs two such entries of a bin
//    with nothing but zero samples between them (96 or more slots apart).
//    FixUpCancellingBins finds those rare windows and redoes their bins on
//    the plain path.
#include <cstdint>

#include "analysis/analysis_constants.h"
#include "analysis/transform_tables.h"

namespace korvane {

enum class KernelPath { Plain, Avx2, Avx512 };

struct BinSums {
    float re[2][kBins];
    float im[2][kBins];
};

// The fastest path this processor runs.
KernelPath BestKernelPath();
bool KernelPathSupported(KernelPath path);
const char* KernelPathName(KernelPath path);

// Main thread (or any one thread that owns `out`). `window` is 2 x 384 slots.
// Allocation-free.
void TransformWindow(const TransformTables& t, const uint8_t* window, BinSums& out,
                     KernelPath path);

// The plain sums of one channel's bin, straight from the tables.
void PlainBinSums(const TransformTables& t, const uint8_t* row, int bin, float& re, float& im);

// Vector kernels; only to be called where KernelPathSupported says so.
void TransformWindowAvx2(const TransformTables& t, const uint8_t* window, BinSums& out);
void TransformWindowAvx512(const TransformTables& t, const uint8_t* window, BinSums& out);

} // namespace korvane
