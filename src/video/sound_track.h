#pragma once
// A file's own sound for the video: read through libsndfile as floats at
// the file's rate, one or two channels (further ones are dropped, as the
// picture drops them). Buffers are made once. The encoding thread only.
#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class SoundTrack {
public:
    // False, with the reason, when the file cannot be read.
    bool Open(const std::string& path, std::string& error);
    int SampleRate() const { return info_.samplerate; }
    int Channels() const { return info_.channels == 1 ? 1 : 2; }

    // Hands on the sound up to file frame `upTo` in pieces, interleaved;
    // false as soon as `take` does. The end of the file stops it early.
    bool ReadUpTo(int64_t upTo, const std::function<bool(const float*, int)>& take);

private:
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, sf_close};
    SF_INFO info_{};
    std::vector<float> in_, out_;
    int64_t read_ = 0;
    bool ended_ = false;
};

} // namespace korvane
