#pragma once
// Text for a one-line place (the tool bar, a line on stderr) that may hold a
// file's name, which can hold anything but '/' and NUL.
#include <QString>

namespace korvane {

// `text` on one line: each control character or line break (a newline in a
// file's name) shown as U+FFFD.
QString OneLine(QString text);

} // namespace korvane
