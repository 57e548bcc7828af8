#pragma once
// One GL 1.1 array draw from arrays the caller owns (on its stack, say):
// the calls a view makes for a strip, a bar set, a line or a point set.
// Main thread, GL context current; the client arrays are off again after.
#include <cstdint>

namespace korvane {

// n vertices (x, y, z) drawn as `mode` (GL_POINTS, GL_LINES, GL_QUADS ...),
// each in its colour (r, g, b) when colours are given, else in the current
// colour. With colours, the current colour afterwards is undefined.
void DrawVertexArrays(uint32_t mode, const float (*vertex)[3], int n, const float (*colour)[3] = nullptr);

} // namespace korvane
