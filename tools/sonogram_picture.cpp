/*
 * Builds the picture one row at a time. Each row copies the prepared label margin's pixels, then
 * one pixel per column from the colour ramp for that row's bin, or the flat margin colour above
 * and below the plot. The constructor draws the margin and fills the ramp once.
 */
#include "sonogram_picture.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

#include "analysis/freq_axis.h"

namespace korvane {
namespace {

constexpr QRgb kMarginColour = qRgb(24, 24, 24);
constexpr QRgb kLabelColour = qRgb(200, 200, 200);
constexpr int kLabelHeight = 12;   // rows, at least, between two labels' centres

// The two functions are inverses: with a top margin of 6, bin kBins lands on row 6 and bin 1 on
// row 5 + kBins.
int RowOfBin(int b) { return kPictureTopMargin + kBins - b; }
int BinOfRow(int y) { return kPictureTopMargin + kBins - y; }   // outside 1 to kBins in the margins

uint8_t* Put(uint8_t* at, uint8_t r, uint8_t g, uint8_t b)
{
    at[0] = r;
    at[1] = g;
    at[2] = b;
    return at + 3;
}

// The label strip's labels, thinned out: the strip spaces them on a
// logarithmic axis, the picture's rows are linear in frequency.
void DrawFrequencyAxis(QImage& image, int32_t timeScale)
{
    int32_t binX[kBinRow];
    FillBinX(binX);
    FreqAxisLayout layout;
    LayoutFreqLabels(binX, timeScale, '.', layout);

    QPainter p(&image);
    QFont font;
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(QColor(kLabelColour));
    p.drawLine(kPictureLeftMargin - 1, RowOfBin(kBins), kPictureLeftMargin - 1, RowOfBin(1));
    // Starting kLabelHeight below bin 0 lets the first label with a bin of at least 1 through.
    // After that, a label is kept only when it lies at least kLabelHeight bins past the last label
    // kept.
    int lastBin = -kLabelHeight;
    for (int i = 0; i < layout.count; ++i) {
        const FreqLabel& label = layout.labels[i];
        if (label.bin < 1 || label.bin - lastBin < kLabelHeight) continue;
        const int y = RowOfBin(label.bin);
        p.drawLine(kPictureLeftMargin - 5, y, kPictureLeftMargin - 2, y);
        // The text box is centred on the tick's row and ends 7 pixels short of the plot,
        // right-aligned toward the tick.
        p.drawText(QRect(0, y - kLabelHeight / 2, kPictureLeftMargin - 7, kLabelHeight),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(label.text.text));
        lastBin = label.bin;
    }
}

} // namespace

SonogramPicture::SonogramPicture(const SonogramColumns& columns, int32_t timeScale)
    : columns_(columns), margin_(kPictureLeftMargin, Height(), QImage::Format_RGB32)
{
    // Everything the labels draw lies left of the plot.
    margin_.fill(kMarginColour);
    DrawFrequencyAxis(margin_, timeScale);
    for (uint32_t level = 0; level < ramp_.size(); ++level) ramp_[level] = LevelColourBytes(level);
}

void SonogramPicture::Row(int y, uint8_t* rgb) const
{
    const auto* margin = reinterpret_cast<const QRgb*>(margin_.constScanLine(y));
    for (int x = 0; x < kPictureLeftMargin; ++x) rgb = Put(rgb, qRed(margin[x]), qGreen(margin[x]), qBlue(margin[x]));
    const int b = BinOfRow(y);
    const size_t count = columns_.Count();
    // Margin rows above and below the plot have no bin, so they are filled flat.
    if (b < 1 || b > kBins) {
        for (size_t x = 0; x < count; ++x) rgb = Put(rgb, qRed(kMarginColour), qGreen(kMarginColour), qBlue(kMarginColour));
        return;
    }
    for (size_t x = 0; x < count; ++x) {
        // Levels above 256 clamp to the last ramp entry, so a value such as 1000 takes
        // ramp_[256]'s colour.
        const Rgb c = ramp_[std::min<size_t>(columns_[x][static_cast<size_t>(b - 1)], ramp_.size() - 1)];
        rgb = Put(rgb, c.r, c.g, c.b);
    }
}

} // namespace korvane
