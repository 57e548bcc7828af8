#pragma once
// Windows and blocks of known signals, as unsigned 8-bit samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace korvane::test {

// 128 + amplitude * sin(2 pi cycles k / period), rounded, kept within 0..255.
inline std::vector<uint8_t> Sine(int count, double cycles, int period = 384, double amplitude = 127,
                                 double phase = 0)
{
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        double v = std::nearbyint(128 + amplitude * std::sin(2 * std::numbers::pi * cycles * k / period + phase));
        out[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

inline std::vector<uint8_t> Constant(int count, uint8_t v)
{
    return std::vector<uint8_t>(static_cast<size_t>(count), v);
}

inline std::vector<uint8_t> Alternating(int count)
{
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) out[static_cast<size_t>(k)] = k % 2 == 0 ? 255 : 0;
    return out;
}

inline std::vector<uint8_t> RandomBytes(int count, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (auto& v : out) v = static_cast<uint8_t>(gen() & 0xFF);
    return out;
}

// A block whose sample i is i mod 256: positions show where samples land.
inline std::vector<uint8_t> Ramp(int count, int offset = 0)
{
    std::vector<uint8_t> out(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) out[static_cast<size_t>(k)] = static_cast<uint8_t>((k + offset) & 0xFF);
    return out;
}

} // namespace korvane::test
