/*
 * Turns a sound file into a seekable byte stream of 16-bit stereo frames for the player.
 * PlayStreamBuf keeps one chunk of decoded bytes in cache_ and maps each byte position to a played
 * frame (byte / 4). A read outside the cache calls Decode when the rate is kept, or
 * DecodeConverted when it is divided. decoderFrame_ records where the decoder stands, so a read
 * that continues the last chunk skips the sf_seek. PlayStream::Open checks the file, picks the
 * factor and hands the buffer to the istream.
 */
#include "media/play_stream.h"

#include "media/downmix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvane {
namespace {

// The cache holds this many played frames, and each Decode call fills at most this many.
constexpr int kChunkFrames = 4096;
// Two 16-bit samples, left then right.
constexpr int kFrameBytes = 4;
// Frames of the played rate the converter is run ahead of a place sought.
constexpr int kPrerollFrames = 256;

// Scales by 32768 and clips, so 1.0 gives 32767 and -1.0 gives -32768; NaN becomes silence.
int16_t To16(double x)
{
    const double v = x * 32768;
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

} // namespace

// frames_ counts played frames after `from`: a 600000-frame file with factor 3 and from 1000 gives
// 200000 - 1000 = 199000, and never goes below 0.
PlayStreamBuf::PlayStreamBuf(SNDFILE* file, const SF_INFO& info, int factor, int64_t from)
    : file_(file), channels_(info.channels), factor_(factor), from_(from),
      frames_(std::max<int64_t>(0, info.frames / factor - from)), weights_(DownmixWeights(file, info.channels)),
      cache_(static_cast<size_t>(kChunkFrames) * kFrameBytes)
{
    // Without a converter, frames_ of 0 makes every read end at once.
    if (factor_ > 1) {
        int error = 0;
        converter_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error));
        if (!converter_) {
            frames_ = 0;
            failed_ = true;
        }
    }
    // Nothing decoded yet: the decoder is placed at the first read.
    decoderFrame_ = -1;
    // An empty get area, so the first read goes through underflow.
    setg(cache_.data(), cache_.data(), cache_.data());
}

PlayStreamBuf::~PlayStreamBuf()
{
    sf_close(file_);
}

// Seeks only when the read does not continue the last one; underflow advances decoderFrame_
// afterwards.
int64_t PlayStreamBuf::Decode(int64_t frame, int64_t want)
{
    if (frame != decoderFrame_) {
        if (sf_seek(file_, from_ + frame, SEEK_SET) < 0) {
            failed_ = true;
            return -1;
        }
        decoderFrame_ = frame;
    }
    in_.resize(static_cast<size_t>(want * channels_));
    sf_count_t got = 0;
    // Loops because libsndfile may return fewer frames than asked before the end.
    while (got < want) {
        const sf_count_t r = sf_readf_double(file_, in_.data() + got * channels_, want - got);
        if (r <= 0) break;
        got += r;
    }
    for (int64_t i = 0; i < got; ++i) {
        const double* f = &in_[static_cast<size_t>(i * channels_)];
        double left = 0, right = 0;
        for (int c = 0; c < channels_; ++c) {
            left += weights_[2 * static_cast<size_t>(c)] * f[c];
            right += weights_[2 * static_cast<size_t>(c) + 1] * f[c];
        }
        const int16_t s[2] = {To16(left), To16(right)};
        std::memcpy(&cache_[static_cast<size_t>(i * kFrameBytes)], s, kFrameBytes);   // little-endian, as WAV
    }
    return got;
}

int64_t PlayStreamBuf::DecodeConverted(int64_t frame, int64_t want)
{
    if (frame != decoderFrame_) {
        // Started a little before the place, so that the converter's filter
        // is full of the sound before it; what it makes of that is dropped.
        const int64_t at = (from_ + frame) * factor_;
        // Pre-roll example: frame 1000, from 0, factor 2 gives at 2000 and preroll min(2000, 512)
        // = 512, so it seeks to 1488 and skip_ becomes 256. At the start of the file the preroll
        // is 0.
        const int64_t preroll = std::min<int64_t>(at, int64_t{kPrerollFrames} * factor_);
        if (sf_seek(file_, at - preroll, SEEK_SET) < 0) {
            failed_ = true;
            return -1;
        }
        src_reset(converter_.get());
        mixedUsed_ = mixedCount_ = 0;
        fileEnded_ = false;
        skip_ = preroll / factor_;
        decoderFrame_ = frame;
    }
    const size_t ch = static_cast<size_t>(channels_);
    int64_t made = 0;
    while (made < want) {
        // Reads and mixes a new block only once the converter has taken all of the last one; a
        // block of 0 frames marks the file's end.
        if (mixedUsed_ == mixedCount_ && !fileEnded_) {
            in_.resize(kChunkFrames * ch);
            mixed_.resize(2 * kChunkFrames);
            sf_count_t got = 0;
            while (got < kChunkFrames) {
                const sf_count_t r = sf_readf_double(file_, in_.data() + got * channels_, kChunkFrames - got);
                if (r <= 0) break;
                got += r;
            }
            for (sf_count_t i = 0; i < got; ++i) {
                const double* f = &in_[static_cast<size_t>(i) * ch];
                double left = 0, right = 0;
                for (size_t c = 0; c < ch; ++c) {
                    left += weights_[2 * c] * f[c];
                    right += weights_[2 * c + 1] * f[c];
                }
                mixed_[2 * static_cast<size_t>(i)] = static_cast<float>(left);
                mixed_[2 * static_cast<size_t>(i) + 1] = static_cast<float>(right);
            }
            mixedUsed_ = 0;
            mixedCount_ = static_cast<size_t>(got);
            fileEnded_ = got == 0;
        }
        converted_.resize(2 * kChunkFrames);
        SRC_DATA d{};
        d.data_in = mixed_.data() + 2 * mixedUsed_;
        d.input_frames = static_cast<long>(mixedCount_ - mixedUsed_);
        d.data_out = converted_.data();
        // While output is being dropped it goes only to converted_, capped at a chunk. After that,
        // want - made keeps the writes inside cache_.
        d.output_frames = static_cast<long>(skip_ > 0 ? std::min<int64_t>(skip_, kChunkFrames) : want - made);
        d.src_ratio = 1.0 / factor_;
        // Tells the converter to flush the frames still held in its filter.
        d.end_of_input = fileEnded_ ? 1 : 0;
        if (src_process(converter_.get(), &d) != 0) {
            failed_ = true;
            return -1;
        }
        mixedUsed_ += static_cast<size_t>(d.input_frames_used);
        if (skip_ > 0) {
            skip_ -= d.output_frames_gen;
        } else {
            for (long i = 0; i < d.output_frames_gen; ++i) {
                const int16_t s[2] = {To16(converted_[2 * static_cast<size_t>(i)]), To16(converted_[2 * static_cast<size_t>(i) + 1])};
                std::memcpy(&cache_[static_cast<size_t>((made + i) * kFrameBytes)], s, kFrameBytes);
            }
            made += d.output_frames_gen;
        }
        // Flushed and empty: nothing more will come.
        if (fileEnded_ && d.output_frames_gen == 0) break;
    }
    return made;
}

PlayStreamBuf::int_type PlayStreamBuf::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A pending seek wins over the get pointer; it is cleared here because the position is now
    // used.
    const std::streamoff at = Here();
    pending_ = -1;
    char* base = cache_.data();
    if (at >= cacheStart_ && at < cacheStart_ + cacheLen_) {
        setg(base, base + (at - cacheStart_), base + cacheLen_);
        return traits_type::to_int_type(*gptr());
    }
    const int64_t frame = at / kFrameBytes;
    if (frame >= frames_) return traits_type::eof();
    const int64_t want = std::min<int64_t>(kChunkFrames, frames_ - frame);
    const int64_t n = factor_ > 1 ? DecodeConverted(frame, want) : Decode(frame, want);
    if (n < 0) return traits_type::eof();
    // A short read is the end of the file, and a failure only if libsndfile holds an error.
    if (n < want) {
        ended_ = true;
        failed_ = sf_error(file_) != SF_ERR_NO_ERROR;
    }
    if (frame + n >= frames_) ended_ = true;
    decoderFrame_ = frame + n;
    cacheStart_ = frame * kFrameBytes;
    cacheLen_ = n * kFrameBytes;
    // The min keeps gptr inside the data when fewer frames came than the position needs.
    setg(base, base + std::min<std::streamoff>(at - cacheStart_, cacheLen_), base + cacheLen_);
    if (gptr() >= egptr()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
}

PlayStreamBuf::pos_type PlayStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which)
{
    const std::streamoff base =
        dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? Here() : frames_ * kFrameBytes;
    return seekpos(pos_type(base + off), which);
}

PlayStreamBuf::pos_type PlayStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    const std::streamoff to = pos;
    // The end itself may be sought; anything past it fails.
    if (!(which & std::ios_base::in) || to < 0 || to > frames_ * kFrameBytes) return pos_type(off_type(-1));
    char* base = cache_.data();
    // The <= lets the end of the cache be kept. The next read then misses the cache and decodes
    // the chunk that follows without a seek.
    if (to >= cacheStart_ && to <= cacheStart_ + cacheLen_) {
        pending_ = -1;
        setg(base, base + (to - cacheStart_), base + cacheLen_);
    } else {
        // Only remembered: the player seeks back and forth around each read.
        pending_ = to;
        setg(base, base, base);
    }
    return pos;
}

PlayStream::PlayStream(std::unique_ptr<PlayStreamBuf> buf, int rate, int factor)
    : std::istream(nullptr), buf_(std::move(buf)), rate_(rate), factor_(factor)
{
    // The base istream is built without a buffer and given one only once buf_ holds it.
    rdbuf(buf_.get());
}

std::unique_ptr<PlayStream> PlayStream::Open(const std::string& path, int64_t fromFrame, std::string& error)
{
    // libsndfile says only "System error" when the file cannot be opened.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    } else {
        ::close(fd);
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // The stream must seek, so a file that cannot is refused.
    if (info.channels < 1 || info.samplerate <= 0 || !info.seekable) {
        sf_close(file);
        error = "cannot play " + path + ": " + (info.seekable ? "it holds no sound" : "it is not a seekable file");
        return nullptr;
    }
    // The smallest factor that brings the rate to 65535 or below: 44100 gives 1, 96000 gives 2,
    // and 192000 gives (192000 + 65534) / 65535 = 3.
    const int factor = (info.samplerate + 65534) / 65535;
    auto buf = std::make_unique<PlayStreamBuf>(file, info, factor, std::max<int64_t>(0, fromFrame));
    // The played rate: 192000 / 3 = 64000.
    return std::unique_ptr<PlayStream>(new PlayStream(std::move(buf), info.samplerate / factor, factor));
}

} // namespace korvane
