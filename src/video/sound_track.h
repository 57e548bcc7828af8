#pragma once
// A file's own sound for the video: read through libsndfile as floats at
// the file's rate, every channel up to what the video's codecs carry (7.1);
// a file of more is mixed down to stereo by the usual downmix. Buffers are
// made once. The encoding thread only.
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class SoundTrack {
public:
    // False, with the reason, when the file cannot be read.
    bool Open(const std::string& path, std::string& error);
    int SampleRate() const { return info_.samplerate; }
    int Channels() const { return weights_.empty() ? info_.channels : 2; }
    // The file's channels when more than a video carries (mixed down); else 0.
    int MixedDown() const { return weights_.empty() ? 0 : info_.channels; }

    // Hands on the sound up to file frame `upTo` in pieces to
    // take(const float* interleaved, int frames), false as soon as `take`
    // is, or when the file cannot be read on (Error() says why). The end of
    // the file stops it early.
    template <typename Take>
    bool ReadUpTo(int64_t upTo, Take&& take)
    {
        while (read_ < upTo) {
            const int got = ReadPiece(upTo);
            if (got < 0) return false;
            if (got == 0) return true;
            if (!take(Piece(), got)) return false;
        }
        return true;
    }
    const std::string& Error() const { return error_; }
    // Reads on from file frame `frame` (before any ReadUpTo); false, with
    // the reason, when the file cannot get there.
    bool SkipTo(int64_t frame, std::string& error);

private:
    // The next piece, at most up to `upTo`: its frames, 0 at the end, -1 on an error.
    int ReadPiece(int64_t upTo);
    const float* Piece() const { return piece_; }

    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, sf_close};
    SF_INFO info_{};
    std::vector<float> in_, out_;
    std::vector<float> weights_;   // per file channel, its share of left and right; empty: kept as they are
    const float* piece_ = nullptr;
    int64_t read_ = 0;
    bool ended_ = false;
    std::string path_, error_;
};

} // namespace korvane
