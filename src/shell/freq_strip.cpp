#include "shell/freq_strip.h"

#include <QPainter>

namespace korvane {

void PaintFreqStrip(QImage& strip, const FreqAxisLayout& layout)
{
    const QColor grey(160, 160, 160), blue(0, 0, 64);
    QPainter p(&strip);
    // A rectangle from (-1, -1) to (width, height): filled, and the outline
    // shows only on the last column and row.
    p.fillRect(strip.rect(), blue);
    p.setPen(grey);
    p.drawLine(strip.width() - 1, 0, strip.width() - 1, strip.height() - 1);
    p.drawLine(0, strip.height() - 1, strip.width() - 1, strip.height() - 1);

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

} // namespace korvane
