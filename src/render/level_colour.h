#pragma once
// The colour ramp from a spectrum level to a colour: black, dark blue to
// blue, blue to olive grey, olive to green, green to yellow, then pale yellow.
// Looked up in a table: the waterfall asks for some 30,000 colours a frame.
#include <algorithm>
#include <array>
#include <cstdint>

namespace korvane {

struct Rgb {
    uint8_t r, g, b;
};

// Levels 256 and up all take the last colour.
inline constexpr uint32_t kRampTop = 256;
// The ramp's bytes, and the same as GL colour components (/ 256), by level.
extern const std::array<Rgb, kRampTop + 1> kLevelColourBytes;
extern const std::array<std::array<float, 3>, kRampTop + 1> kLevelColourComponents;

// The ramp's bytes for a level (0 and up).
inline Rgb LevelColourBytes(uint32_t level)
{
    return kLevelColourBytes[std::min(level, kRampTop)];
}

// The ramp's colour for a level as GL colour components, / 256.
inline const float* LevelColourComponents(uint32_t level)
{
    return kLevelColourComponents[std::min(level, kRampTop)].data();
}

// The same components twice over, r g b r g b: a waterfall strip's two
// vertices of a bin in one copy.
extern const std::array<std::array<float, 6>, kRampTop + 1> kLevelColourPairs;
inline const float* LevelColourPair(uint32_t level)
{
    return kLevelColourPairs[std::min(level, kRampTop)].data();
}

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
