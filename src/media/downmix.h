#pragma once
// The usual downmix of a file's channels to stereo (libswresample's and
// ITU-R BS.775's weights): front sides whole, centre and surrounds at -3 dB,
// a rear centre at -6 dB, the LFE left out, scaled as a downmix into integer
// samples is, so that the fuller side sums to 1 and nothing clips. Mono goes
// to both sides whole, stereo stays as it is.
#include <sndfile.h>

#include <vector>

namespace korvane {

// Per channel of the file, its share of left then of right. Places are the
// file's own channel map where it has one, else the usual order (L, R, C,
// LFE, Ls, Rs, ...).
std::vector<float> DownmixWeights(SNDFILE* file, int channels);

} // namespace korvane
