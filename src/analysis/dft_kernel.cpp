#include "analysis/dft_kernel.h"

#include <cstring>

namespace korvane {
namespace {

// Whether the row holds a run of at least `length` zero samples. Cancellation
// needs one as long as the shortest gap between such entries (95); nearly
// every row has none, and any run of 63 or more covers one of the aligned
// 32-slot chunks, so look at those first.
bool HasZeroRun(const uint8_t* row, int length)
{
    bool zeroChunk = length < 63;
    for (int at = 0; at < kWindowSlots && !zeroChunk; at += 32) {
        uint64_t words[4];
        std::memcpy(words, row + at, sizeof words);
        zeroChunk = (words[0] | words[1] | words[2] | words[3]) == 0;
    }
    if (!zeroChunk) return false;
    int run = 0;
    for (int k = 0; k < kWindowSlots; ++k) {
        run = row[k] == 0 ? run + 1 : 0;
        if (run >= length) return true;
    }
    return false;
}

// Rows (2 x 384 slots) in which near-zero entries of opposite sign may have
// cancelled on a zero sum: redo those bins on the plain path.
void FixUpCancellingBins(const TransformTables& t, const uint8_t* window, BinSums& out)
{
    for (int c = 0; c < 2; ++c) {
        const uint8_t* row = window + c * kWindowSlots;
        if (!HasZeroRun(row, t.shortestCancellingGap)) continue;

        int nonZeroBefore[kWindowSlots + 1];
        nonZeroBefore[0] = 0;
        for (int k = 0; k < kWindowSlots; ++k)
            nonZeroBefore[k + 1] = nonZeroBefore[k] + (row[k] != 0);

        bool redo[kBins + 1] = {};
        for (int i = 0; i < t.cancellingPairCount; ++i) {
            const auto& pair = t.cancellingPairs[i];
            if (nonZeroBefore[pair.k2] == nonZeroBefore[pair.k1 + 1]) redo[pair.bin] = true;
        }
        for (int b = 1; b <= kBins; ++b)
            if (redo[b]) PlainBinSums(t, row, b, out.re[c][b - 1], out.im[c][b - 1]);
    }
}

} // namespace

void PlainBinSums(const TransformTables& t, const uint8_t* row, int bin, float& re, float& im)
{
    re = 0;
    im = 0;
    const uint16_t* phase = t.phaseTable + (bin - 1);
    for (int k = 0; k < t.windowLength; ++k, phase += kBins) {
        const long double s = row[k];
        re = static_cast<float>(re + s * t.cosTable[*phase]);
        im = static_cast<float>(im + s * t.sinTable[*phase]);
    }
}

KernelPath BestKernelPath()
{
    if (KernelPathSupported(KernelPath::Avx512)) return KernelPath::Avx512;
    if (KernelPathSupported(KernelPath::Avx2)) return KernelPath::Avx2;
    return KernelPath::Plain;
}

bool KernelPathSupported(KernelPath path)
{
    switch (path) {
    case KernelPath::Plain:
        return true;
    case KernelPath::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case KernelPath::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
    }
    return false;
}

const char* KernelPathName(KernelPath path)
{
    switch (path) {
    case KernelPath::Plain:
        return "plain";
    case KernelPath::Avx2:
        return "avx2";
    case KernelPath::Avx512:
        return "avx512";
    }
    return "?";
}

void TransformWindow(const TransformTables& t, const uint8_t* window, BinSums& out,
                     KernelPath path)
{
    switch (path) {
    case KernelPath::Avx512:
        TransformWindowAvx512(t, window, out);
        FixUpCancellingBins(t, window, out);
        return;
    case KernelPath::Avx2:
        TransformWindowAvx2(t, window, out);
        FixUpCancellingBins(t, window, out);
        return;
    case KernelPath::Plain:
        break;
    }
    for (int c = 0; c < 2; ++c)
        for (int b = 1; b <= kBins; ++b)
            PlainBinSums(t, window + c * kWindowSlots, b, out.re[c][b - 1], out.im[c][b - 1]);
}

} // namespace korvane
