#pragma once
// A picture as the bytes of a PNG file, 8-bit RGB, made a row at a time and
// encoded for speed: no row filter and light deflate. On the sonogram, where
// a colour recurs along its row, the files come out within about a third
// either way of a general-purpose writer's (adaptive filters, default level)
// in a fraction of its time.
#include <QByteArray>

#include <cstdint>
#include <functional>

namespace korvane {

// Fills row y (0 at the top) with width pixels of R, G, B bytes.
using PngRow = std::function<void(int y, uint8_t* rgb)>;

// width and height at least 1. False, with out cleared, if libpng fails.
bool EncodePng(int width, int height, const PngRow& row, QByteArray& out);

} // namespace korvane
