#pragma once
// Paints the frequency label strip: dark blue, a grey line along its last
// column and row, and the labels in grey in two rows. Paints in logical
// units: set the image's device-pixel ratio first.
#include <QImage>
#include <QPixmap>

#include "analysis/freq_axis.h"

namespace korvane {

void PaintFreqStrip(QImage& strip, const FreqAxisLayout& layout);
// The strip for a label `width` x `height` logical pixels, painted in device
// pixels so that it is sharp at any scale factor.
QPixmap FreqStripPixmap(int width, int height, qreal devicePixelRatio, const FreqAxisLayout& layout);

} // namespace korvane
