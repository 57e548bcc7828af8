#include "render/level_colour.h"

#include <GL/gl.h>

namespace korvane {

Rgb LevelColourBytes(uint32_t level)
{
    if (level == 0) return {0, 0, 0};
    if (level < 64) return {0, 0, static_cast<uint8_t>(32 + 2 * level)};
    if (level < 128) {
        const auto b = static_cast<uint8_t>(level - 64);
        return {static_cast<uint8_t>(2 * b), static_cast<uint8_t>(2 * b), static_cast<uint8_t>(160 - 2 * b)};
    }
    if (level < 192) {
        const auto c = static_cast<uint8_t>(level - 128);
        return {static_cast<uint8_t>(128 - 2 * c), static_cast<uint8_t>(128 + 2 * c), 0};
    }
    if (level < 256) return {static_cast<uint8_t>(4 * (level - 192)), 255, 0};
    return {255, 255, 128};
}

void LevelColour(uint32_t level)
{
    float rgb[3];
    ColourComponents(LevelColourBytes(level), rgb);
    glColor3f(rgb[0], rgb[1], rgb[2]);
}

} // namespace korvane
