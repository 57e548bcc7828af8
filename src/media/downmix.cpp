#include "media/downmix.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane {
namespace {

// Left and right shares of a channel by its place, at the weights of the
// usual downmix (libswresample's and ITU-R BS.775's): front sides whole,
// centre and surrounds at -3 dB, a rear centre at -6 dB, the LFE left out.
std::pair<float, float> Shares(int place)
{
    constexpr float h = 0.70710678f;
    switch (place) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return {1, 0};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return {0, 1};
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_TOP_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
        return {h, h};
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return {h, 0};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return {0, h};
    case SF_CHANNEL_MAP_REAR_CENTER:
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        return {0.5f, 0.5f};
    default:
        return {0, 0};
    }
}

// Where a file says nothing of its channels' places: the order WAV, FLAC and
// most encoders use (the WAVEFORMATEXTENSIBLE mask's).
constexpr int kUsualOrder[] = {
    SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

} // namespace

std::vector<float> DownmixWeights(SNDFILE* file, int channels)
{
    const int ch = channels;
    if (ch == 1) return {1, 1};
    if (ch == 2) return {1, 0, 0, 1};
    std::vector<float> weights(2 * static_cast<size_t>(ch), 0.0f);
    std::vector<int> places(static_cast<size_t>(ch), SF_CHANNEL_MAP_INVALID);
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, places.data(), ch * int(sizeof(int))) != SF_TRUE)
        for (int c = 0; c < ch; ++c)
            places[static_cast<size_t>(c)] = c < int(std::size(kUsualOrder)) ? kUsualOrder[c] : SF_CHANNEL_MAP_INVALID;
    float left = 0, right = 0;
    for (int c = 0; c < ch; ++c) {
        const auto [l, r] = Shares(places[static_cast<size_t>(c)]);
        weights[2 * static_cast<size_t>(c)] = l;
        weights[2 * static_cast<size_t>(c) + 1] = r;
        left += l;
        right += r;
    }
    const float most = std::max(left, right);
    if (most > 0)
        for (float& w : weights) w /= most;
    return weights;
}

} // namespace korvane
