#include "shell/freq_strip.h"

#include <QPainter>

#include <cmath>

namespace korvane {

void PaintFreqStrip(QImage& strip, const FreqAxisLayout& layout)
{
    const QColor grey(160, 160, 160), blue(0, 0, 64);
    QPainter p(&strip);
    // In logical units: the image's device-pixel ratio scales what is painted.
    const QSize size = strip.deviceIndependentSize().toSize();
    const int w = size.width(), h = size.height();
    // A rectangle from (-1, -1) to (width, height): filled, and the outline
    // shows only on the last column and row.
    p.fillRect(QRect(QPoint(0, 0), size), blue);
    p.setPen(grey);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(0, h - 1, w - 1, h - 1);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(blue);
    for (int i = 0; i < layout.count; ++i) {
        const FreqLabel& label = layout.labels[i];
        p.drawText(QRect(label.x, label.y, 200, 14), Qt::AlignLeft | Qt::AlignTop,
                   QString::fromLatin1(label.text.text));
    }
}

QPixmap FreqStripPixmap(int width, int height, qreal devicePixelRatio, const FreqAxisLayout& layout)
{
    QImage strip(static_cast<int>(std::lround(width * devicePixelRatio)),
                 static_cast<int>(std::lround(height * devicePixelRatio)), QImage::Format_RGB32);
    // Set before painting, so that the painting is in logical units.
    strip.setDevicePixelRatio(devicePixelRatio);
    PaintFreqStrip(strip, layout);
    return QPixmap::fromImage(strip);
}

} // namespace korvane
