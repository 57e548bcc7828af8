#pragma once
// A stand-in for libGL in the render tests: the GL entry points the views
// call, recording each call instead of drawing.
#include <string>
#include <vector>

namespace korvane::test {

struct GLCall {
    std::string op;        // "glVertex3f", "glBegin", ...
    float f[4] = {};       // float arguments in order
    unsigned u = 0;        // the enum or count argument
    std::string text;      // glCallLists: the characters
};

std::vector<GLCall>& GLCalls();
void ClearGLCalls();

} // namespace korvane::test
