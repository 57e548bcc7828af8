/*
 * Reads a sound file through libsndfile as floats, in pieces of at most 4096 frames. When a file
 * has more channels than the video carries, each frame is mixed into stereo with per-channel
 * weights. Open sizes the buffers once. ReadPiece fills in_, and out_ when mixing, and points
 * piece_ at the result. read_ counts the frames consumed. Once ended_ is set it stays set, and
 * every later read returns 0.
 */
#include "video/sound_track.h"

#include <algorithm>

#include "media/downmix.h"
#include "media/stereo8_reader.h"
#include "video/video_encoder.h"

namespace korvane {
namespace {

constexpr int kPiece = 4096;

} // namespace

bool SoundTrack::Open(const std::string& path, std::string& error)
{
    path_ = path;
    file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    if (!file_) {
        error = "cannot read " + path + ": " + ReadFailure(nullptr);
        return false;
    }
    // Float reads of integer files then come scaled to the range -1 to 1.
    sf_command(file_.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (info_.channels > VideoEncoder::kMaxSoundChannels) weights_ = DownmixWeights(file_.get(), info_.channels);
    in_.resize(static_cast<size_t>(kPiece) * info_.channels);
    out_.resize(static_cast<size_t>(kPiece) * Channels());
    return true;
}

bool SoundTrack::SkipTo(int64_t frame, std::string& error)
{
    if (frame <= 0) return true;
    // A seek counts only if it lands exactly on frame; otherwise it reads forward from read_ and
    // throws the pieces away.
    if (info_.seekable && sf_seek(file_.get(), frame, SEEK_SET) == frame) {
        read_ = frame;
        return true;
    }
    // Read through where it cannot be sought.
    while (read_ < frame) {
        const int got = ReadPiece(frame);
        if (got < 0) {
            error = error_;
            return false;
        }
        if (got == 0) break;
    }
    return true;
}

int SoundTrack::ReadPiece(int64_t upTo)
{
    if (ended_) return 0;
    const int channels = info_.channels;
    // For example, read_ 10000 and upTo 12000 ask for 2000 frames, not a full piece.
    const sf_count_t want = std::min<int64_t>(kPiece, upTo - read_);
    const sf_count_t got = sf_readf_float(file_.get(), in_.data(), want);
    if (got <= 0) {
        ended_ = true;
        // Damaged past some sound: the sound ends there, as the picture does.
        if (sf_error(file_.get()) == SF_ERR_NO_ERROR || read_ > 0) return 0;
        error_ = "cannot read " + path_ + ": " + ReadFailure(file_.get());
        return -1;
    }
    piece_ = in_.data();
    if (!weights_.empty()) {
        for (sf_count_t i = 0; i < got; ++i) {
            const float* frame = &in_[static_cast<size_t>(i) * channels];
            float l = 0, r = 0;
            for (int c = 0; c < channels; ++c) {
                // weights_ holds a pair per file channel: its share of the left output, then of
                // the right.
                l += weights_[2 * c] * frame[c];
                r += weights_[2 * c + 1] * frame[c];
            }
            out_[2 * i] = l;
            out_[2 * i + 1] = r;
        }
        piece_ = out_.data();
    }
    read_ += got;
    return static_cast<int>(got);
}

} // namespace korvane
