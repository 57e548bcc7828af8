#pragma once
// A WAV file in memory: the 44-byte header of a PCM format and the data.
#include <cstdint>
#include <string>

namespace korvane::test {

inline std::string WavBytes(uint16_t channels, uint16_t bits, uint32_t rate, const std::string& data)
{
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    const auto align = static_cast<uint16_t>(channels * bits / 8);
    const auto size = static_cast<uint32_t>(data.size());
    return "RIFF" + le(36 + size, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
           le(rate * align, 4) + le(align, 2) + le(bits, 2) + "data" + le(size, 4) + data;
}

} // namespace korvane::test
