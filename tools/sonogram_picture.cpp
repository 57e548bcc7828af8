#include "sonogram_picture.h"

#include <QFont>
#include <QPainter>

#include "analysis/freq_axis.h"
#include "render/level_colour.h"

namespace korvane {
namespace {

constexpr QRgb kMarginColour = qRgb(24, 24, 24);
constexpr QRgb kLabelColour = qRgb(200, 200, 200);
constexpr int kLabelHeight = 12;   // rows, at least, between two labels' centres

int RowOfBin(int b) { return kPictureTopMargin + kBins - b; }

void DrawColumns(QImage& image, const SonogramColumns& columns)
{
    for (int b = 1; b <= kBins; ++b) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(RowOfBin(b))) + kPictureLeftMargin;
        for (size_t x = 0; x < columns.Count(); ++x) {
            const Rgb c = LevelColourBytes(columns[x][static_cast<size_t>(b - 1)]);
            line[x] = qRgb(c.r, c.g, c.b);
        }
    }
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
    int lastBin = -kLabelHeight;
    for (int i = 0; i < layout.count; ++i) {
        const FreqLabel& label = layout.labels[i];
        if (label.bin < 1 || label.bin - lastBin < kLabelHeight) continue;
        const int y = RowOfBin(label.bin);
        p.drawLine(kPictureLeftMargin - 5, y, kPictureLeftMargin - 2, y);
        p.drawText(QRect(0, y - kLabelHeight / 2, kPictureLeftMargin - 7, kLabelHeight),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(label.text.text));
        lastBin = label.bin;
    }
}

} // namespace

QImage SonogramPicture(const SonogramColumns& columns, int32_t timeScale)
{
    QImage image(kPictureLeftMargin + static_cast<int>(columns.Count()), kBins + 2 * kPictureTopMargin,
                 QImage::Format_RGB32);
    image.fill(kMarginColour);
    DrawColumns(image, columns);
    DrawFrequencyAxis(image, timeScale);
    return image;
}

} // namespace korvane
