#include "analysis/freq_axis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvane {
namespace {

// Shortest general form, at most 15 significant digits, no exponent for the
// magnitudes labels reach.
void WriteNumber(char* out, size_t size, long double v, char decimalSeparator)
{
    std::snprintf(out, size, "%.15Lg", v);
    for (char* p = out; *p; ++p)
        if (*p == '.') *p = decimalSeparator;
}

} // namespace

int32_t BinToX(int32_t b)
{
    const long double v = (std::log((b + 2) / static_cast<long double>(80.0f)) + 3.28L) * (512 / 4.18L);
    return static_cast<int32_t>(std::nearbyint(v));
}

float BinToHz(int32_t b, int32_t timeScale)
{
    // The merge moves the window by 384 div T slots a block, so a slot spans
    // 384 / (384 div T) samples: T itself only where T divides 384.
    const long double decimation = 384.0L / (384 / timeScale);
    return static_cast<float>(229.6875L / decimation / 2 * b);
}

NoteText NoteName(double hz)
{
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    NoteText t{};
    if (!(hz > 0) || !std::isfinite(hz)) return t;
    // MIDI numbering: 69 is A4, 60 middle C (C4).
    const long midi = 69 + std::lround(12 * std::log2(hz / 440.0));
    const long octave = (midi >= 0 ? midi / 12 : (midi - 11) / 12) - 1;
    std::snprintf(t.text, sizeof t.text, "%s%ld", kNames[((midi % 12) + 12) % 12], octave);
    return t;
}

HzText HzLabel(int32_t b, int32_t timeScale, char decimalSeparator)
{
    HzText t{};
    const float f = BinToHz(b, timeScale);
    if (f >= 1000) {
        const long double n = std::nearbyint(f / 100.0L);
        WriteNumber(t.text, sizeof t.text, n / 10, decimalSeparator);
        const size_t len = std::strlen(t.text);
        if (len + 1 < sizeof t.text) {
            t.text[len] = 'k';
            t.text[len + 1] = '\0';
        }
    } else {
        WriteNumber(t.text, sizeof t.text, std::nearbyint(static_cast<long double>(f)), decimalSeparator);
    }
    return t;
}

void FillBinX(int32_t binX[kBinRow])
{
    for (int b = 0; b <= kBins; ++b) binX[b] = BinToX(b);
}

void LayoutFreqLabels(const int32_t binX[kBinRow], int32_t timeScale, char decimalSeparator,
                      FreqAxisLayout& out)
{
    out.count = 0;
    int32_t lastX[2] = {-100, -100};
    int row = 1, counter = 1;
    for (int b = 0; b < kBins; ++b) {
        const int32_t xm = (binX[b] + binX[b + 1]) / 2 - 8;
        if (xm - lastX[row] <= 28) continue;
        out.labels[out.count++] = {b, xm, 12 * row, HzLabel(b, timeScale, decimalSeparator)};
        lastX[row] = xm;
        ++counter;
        row = counter % 2;
    }
}

} // namespace korvane
