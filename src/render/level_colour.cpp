/*
 * Builds the level colour ramp into three tables indexed by level: bytes, GL float components, and
 * those components doubled. The header's lookups clamp a level to kRampTop before indexing, and
 * LevelColour passes one row to glColor3f.
 */
#include "render/level_colour.h"

#include <GL/gl.h>

namespace korvane {
namespace {

constexpr Rgb Ramp(uint32_t level)
{
    if (level == 0) return {0, 0, 0};
    // Each band starts near where the last one ended. Level 63 gives blue 158 and level 64 gives
    // 0, 0, 160. Level 100 gives 72, 72, 88, and level 150 gives 84, 172, 0.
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

} // namespace

constexpr std::array<Rgb, kRampTop + 1> kLevelColourBytes = [] {
    std::array<Rgb, kRampTop + 1> t{};
    for (uint32_t level = 0; level <= kRampTop; ++level) t[level] = Ramp(level);
    return t;
}();

constexpr std::array<std::array<float, 3>, kRampTop + 1> kLevelColourComponents = [] {
    std::array<std::array<float, 3>, kRampTop + 1> t{};
    for (uint32_t level = 0; level <= kRampTop; ++level) {
        const Rgb c = Ramp(level);
        // Dividing by 256 rather than 255 keeps every component below 1.0, so byte 255 becomes
        // about 0.996.
        t[level] = {c.r / 256.0f, c.g / 256.0f, c.b / 256.0f};
    }
    return t;
}();

constexpr std::array<std::array<float, 6>, kRampTop + 1> kLevelColourPairs = [] {
    std::array<std::array<float, 6>, kRampTop + 1> t{};
    for (uint32_t level = 0; level <= kRampTop; ++level)
        for (int i = 0; i < 6; ++i) t[level][i] = kLevelColourComponents[level][i % 3];
    return t;
}();

void LevelColour(uint32_t level)
{
    const float* rgb = LevelColourComponents(level);
    glColor3f(rgb[0], rgb[1], rgb[2]);
}

} // namespace korvane
