#pragma once
// Paints the frequency label strip: dark blue, a grey line along its last
// column and row, and the labels in grey in two rows. Paints in logical
// units: set the image's device-pixel ratio first.
#include <QImage>

#include "analysis/freq_axis.h"

namespace korvane {

void PaintFreqStrip(QImage& strip, const FreqAxisLayout& layout);

} // namespace korvane
