#pragma once
#include <cstdint>

namespace korvane {

inline constexpr int kWindowSlots = 384;    // samples per channel the transform reads
inline constexpr int kSampleRate = 44100;      // frames a second the live input is recorded at
inline constexpr int kBins = 192;           // analysed bins, 1 to 192
inline constexpr int kBinRow = kBins + 1;   // per-bin rows keep entry b for bin b; entry 0 stays 0
inline constexpr int kSonoRows = 160;       // frames of waterfall history, row 159 newest
inline constexpr int kTableEntries = 192;   // sine/cosine steps per turn
inline constexpr int32_t kDefaultTimeScale = 3;
inline constexpr int32_t kMinTimeScale = 1;
inline constexpr int32_t kMaxTimeScale = 32;

} // namespace korvane
