/*
 * Replaces each control character and line or paragraph separator with U+FFFD, so the text prints
 * on one line.
 */
#include "shell/one_line.h"

namespace korvane {

QString OneLine(QString text)
{
    for (QChar& c : text)
        if (const auto k = c.category();
            k == QChar::Other_Control || k == QChar::Separator_Line || k == QChar::Separator_Paragraph)
            c = QChar(0xFFFD);
    return text;
}

} // namespace korvane
