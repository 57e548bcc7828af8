#pragma once
// The logarithmic frequency axis: bin positions, bin frequencies, label texts
// and the layout of the label strip. Plain functions, allocation-free.
#include <cstdint>

#include "analysis/analysis_constants.h"

namespace korvane {

// x position in pixels of bin b: 0 at bin 1, 510 at bin 192, -50 at bin 0.
int32_t BinToX(int32_t b);

// Centre frequency of bin b in hertz at the given time scale, by the
// decimation the merge applies at that scale (384 / (384 div T) samples a
// slot, which is T where T divides 384).
float BinToHz(int32_t b, int32_t timeScale);

// A label text such as "38", "1000", "1.1k"; NUL-terminated.
struct HzText {
    char text[24];
};

// The label of bin b at the given time scale, with the user's decimal separator.
HzText HzLabel(int32_t b, int32_t timeScale, char decimalSeparator);

// The note nearest to hz in equal temperament with A4 = 440 Hz, named with
// sharps and the octave number: "A4", "C#6", "D#1", "A#-3"; NUL-terminated.
struct NoteText {
    char text[8];
};
NoteText NoteName(double hz);

// binX[b] = BinToX(b) for b = 0 to 192.
void FillBinX(int32_t binX[kBinRow]);

struct FreqLabel {
    int32_t bin;
    int32_t x;   // left edge in strip pixels (may be negative)
    int32_t y;   // top: 0 upper row, 12 lower row
    HzText text;
};

// The labels of the strip, left to right. The positions depend only on
// binX; the texts on the time scale.
struct FreqAxisLayout {
    FreqLabel labels[kBins];
    int count = 0;
};

void LayoutFreqLabels(const int32_t binX[kBinRow], int32_t timeScale, char decimalSeparator,
                      FreqAxisLayout& out);

} // namespace korvane
