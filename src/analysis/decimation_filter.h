#pragma once
// The low-pass stage ahead of the window's merge. At a time scale T of 2 or
// more the merge keeps one sample in T, so whatever lies above 44100 / (2T) Hz
// would fold back into the bins as a tone that is not there. Each channel is
// filtered first (a linear-phase FIR, flat to 0.8 of that frequency, at least
// 40 dB down from 0.95 of it), and only the samples the merge keeps are
// computed. The filter's input history runs on across blocks and time scales,
// so block edges and a change of scale add nothing. T = 1 passes the block as
// it is. Everything is allocated once, at construction.
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

class DecimationFilter {
public:
    DecimationFilter();

    struct Rows {
        const uint8_t* left;
        const uint8_t* right;
        uint16_t n;
    };

    // Takes one block of n samples per channel (oldest first) and returns what
    // the merge at T is to take instead: for T >= 2 rows in which every sample
    // the merge keeps is the filtered one (the others are not computed); for
    // T < 2 the block itself. Valid until the next call.
    Rows Run(int32_t T, const uint8_t* LP, const uint8_t* RP, uint16_t n);

    // Forgets the history: what comes next starts from silence.
    void Reset();

    // The filter's taps for time scale T (2 to 32), symmetric, summing to 1.
    static std::span<const float> Taps(int32_t T);

private:
    struct Channel {
        std::vector<float> x;     // the history, then the block being filtered, 128 taken off
        std::vector<uint8_t> y;   // the block as the merge takes it
    };
    void Push(Channel& c, const uint8_t* src, int n);
    void Filter(Channel& c, int32_t T, const uint8_t* src, int n);

    Channel ch_[2];
};

} // namespace korvane
