#pragma once
// The colour ramp from a spectrum level to a colour: black, dark blue to
// blue, blue to olive grey, olive to green, green to yellow, then pale yellow.
#include <cstdint>

namespace korvane {

struct Rgb {
    uint8_t r, g, b;
};

// The ramp's bytes for a level (0 and up).
Rgb LevelColourBytes(uint32_t level);

// The bytes as GL colour components, / 256 as LevelColour sets them.
inline void ColourComponents(Rgb c, float* rgb)
{
    rgb[0] = c.r / 256.0f;
    rgb[1] = c.g / 256.0f;
    rgb[2] = c.b / 256.0f;
}

// Sets the current GL colour to the ramp's bytes / 256; may be called
// between glBegin and glEnd.
void LevelColour(uint32_t level);

} // namespace korvane
