#pragma once
// A sound file as the player plays it: interleaved 16-bit stereo PCM (mono
// goes to both channels, more than two are mixed down as in downmix.h), decoded through
// libsndfile a chunk at a time, so memory stays small whatever the length.
// Rates the player cannot take (above 65535 Hz) are divided by the smallest
// whole factor that fits, converted by libsamplerate (so nothing above the
// new rate's half folds down into what is heard). Byte 0
// is the file's frame `from` times that factor; the stream seeks to any
// byte, and seeks cost nothing until the next read.
#include <samplerate.h>
#include <sndfile.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace korvane {

class PlayStreamBuf : public std::streambuf {
public:
    PlayStreamBuf(SNDFILE* file, const SF_INFO& info, int factor, int64_t from);
    ~PlayStreamBuf() override;

    int64_t Frames() const { return frames_; }   // played frames from byte 0 to the end
    bool Ended() const { return ended_; }          // decoding reached the file's end
    bool Failed() const { return failed_; }        // libsndfile reported an error

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // Decode played frames from `frame` on into the cache; how many, -1 on a failed seek.
    int64_t Decode(int64_t frame, int64_t want);
    int64_t DecodeConverted(int64_t frame, int64_t want);
    std::streamoff Here() const { return pending_ >= 0 ? pending_ : cacheStart_ + (gptr() - eback()); }

    SNDFILE* file_;
    int channels_;
    int factor_;
    int64_t from_;
    int64_t frames_;
    int64_t decoderFrame_ = 0;       // played frame the decoder reads next
    std::streamoff cacheStart_ = 0;  // byte of cache_[0]
    std::streamoff cacheLen_ = 0;    // bytes decoded into cache_
    std::streamoff pending_ = -1;    // a position sought outside the cache
    std::vector<double> in_;
    std::vector<float> weights_;   // each channel's share of left, of right
    std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> converter_{nullptr, src_delete};
    std::vector<float> mixed_, converted_;   // the file's frames as stereo; the converter's
    size_t mixedUsed_ = 0, mixedCount_ = 0;
    int64_t skip_ = 0;                       // converted frames still to drop after a seek
    bool fileEnded_ = false;
    std::vector<char> cache_;
    bool ended_ = false;
    bool failed_ = false;
};

class PlayStream : public std::istream {
public:
    // Null, with a one-line reason in `error`, when the file cannot be read.
    static std::unique_ptr<PlayStream> Open(const std::string& path, int64_t fromFrame, std::string& error);

    int SampleRate() const { return rate_; }           // played frames a second
    int Factor() const { return factor_; }             // file frames a played frame
    int64_t Frames() const { return buf_->Frames(); }  // played frames in the stream
    const PlayStreamBuf& Buffer() const { return *buf_; }

private:
    PlayStream(std::unique_ptr<PlayStreamBuf> buf, int rate, int factor);
    std::unique_ptr<PlayStreamBuf> buf_;
    int rate_;
    int factor_;
};

} // namespace korvane
