/*
 * Draws each of the 256 codes with Qt into a greyscale image and compiles it into a glBitmap
 * display list, so that drawing a character is one list call. Cp1252ToUnicode picks each code's
 * QChar, and PictureFontLists builds the lists from Arial. glGenLists and glNewList need the GL
 * context to be current.
 */
#include "shell/gl_font.h"

#include <GL/gl.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvane {

char16_t Cp1252ToUnicode(uint8_t code)
{
    static constexpr char16_t k80to9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    // Only 0x80 to 0x9F go through the table; every other code is the same number in Unicode.
    return code >= 0x80 && code <= 0x9F ? k80to9F[code - 0x80] : code;
}

void BuildFontLists(uint32_t& base, const char* face, double scale)
{
    base = glGenLists(256);
    QFont font(QString::fromLatin1(face));
    // 11 pixels on an ordinary screen, as many more as the screen is scaled.
    font.setPixelSize(static_cast<int>(std::lround(11 * std::max(1.0, scale))));
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    const QFontMetrics metrics(font);

    // Each bitmap row is packed into whole bytes with no padding, so rows are unpacked at byte
    // alignment; the default of 4 is put back at the end.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> bits;
    for (int code = 0; code < 256; ++code) {
        const QChar ch(Cp1252ToUnicode(static_cast<uint8_t>(code)));
        // Control codes below 32 take no room in the text.
        const auto advance = static_cast<float>(code < 32 ? 0 : metrics.horizontalAdvance(ch));
        const QRect box = metrics.boundingRect(ch);
        glNewList(base + static_cast<uint32_t>(code), GL_COMPILE);
        if (code < 32 || box.isEmpty()) {
            // An empty 1x1 bitmap: nothing drawn, but the advance is kept
            // (Mesa drops a bitmap without data from a list altogether).
            static const GLubyte none = 0;
            glBitmap(1, 1, 0, 0, advance, 0, &none);
            glEndList();
            continue;
        }
        // One pixel of margin round the glyph's box.
        const int w = box.width() + 2, h = box.height() + 2;
        QImage image(w, h, QImage::Format_Grayscale8);
        // A black ground, so that only the glyph's painted pixels pass the threshold below.
        image.fill(0);
        {
            // The painter ends with this block, before the image's pixels are read.
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(1 - box.left(), 1 - box.top(), QString(ch));
        }
        // glBitmap rows run bottom up, most significant bit first.
        const int rowBytes = (w + 7) / 8;
        // A glyph image 10 pixels wide takes (10 + 7) / 8 = 2 bytes a row.
        bits.assign(static_cast<size_t>(rowBytes * h), 0);
        for (int row = 0; row < h; ++row) {
            const uchar* line = image.constScanLine(h - 1 - row);
            for (int x = 0; x < w; ++x)
                if (line[x] > 110) bits[static_cast<size_t>(row * rowBytes + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        const auto xorig = static_cast<float>(1 - box.left());
        const auto yorig = static_cast<float>(box.top() + h - 2 + 1);
        glBitmap(w, h, xorig, yorig, advance, 0, bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

uint32_t PictureFontLists(double scale)
{
    uint32_t base = 0;
    BuildFontLists(base, "Arial", scale);
    return base;
}

} // namespace korvane
