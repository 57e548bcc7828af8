/*
 * Turns an input stream into a PlaySource: a RIFF/WAVE file is checked for a playable PCM format
 * and reduced to its data chunk, anything else is handed on whole as raw PCM. The data chunk is
 * exposed through WindowStream, an istream over a WindowBuf that owns the original stream and maps
 * window positions onto it, so the player can read and seek from position 0 at the first sample.
 */
#include "audio/play_source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <streambuf>

namespace korvane {
namespace {

// Assembles four bytes least significant first, through uint8_t so bytes above 0x7F do not
// sign-extend.
uint32_t Le32(const char* p)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

uint16_t Le16(const char* p)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

// A read-only, seekable window [begin, begin + length) of another stream,
// which it owns.
class WindowBuf : public std::streambuf {
public:
    WindowBuf(std::unique_ptr<std::istream> in, std::streamoff begin, std::streamoff length)
        : in_(std::move(in)), begin_(begin), length_(length)
    {
    }

protected:
    // Refills from the owned stream at begin_ + next_, at most 8192 bytes and never past the
    // window's end. Example: with length 10000, after one full buffer next_ is 8192 and the next
    // fill asks for 1808 bytes.
    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const std::streamoff left = length_ - next_;
        if (left <= 0) return traits_type::eof();
        // Clearing first keeps an earlier end-of-file on the owned stream from making the seek
        // fail.
        in_->clear();
        in_->seekg(begin_ + next_);
        in_->read(buffer_.data(), static_cast<std::streamsize>(std::min<std::streamoff>(left, buffer_.size())));
        const std::streamsize got = in_->gcount();
        if (got <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        next_ += got;
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        // The current position is next_ less the bytes still unread in the buffer: next_ 8192 with
        // 192 unread gives 8000.
        const std::streamoff here = next_ - (egptr() - gptr());
        const std::streamoff base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : length_;
        return seekpos(pos_type(base + off), which);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        const std::streamoff to = pos;
        // A position equal to length_ (the end) is accepted; anything before 0 or past the end is
        // refused with -1.
        if (!(which & std::ios_base::in) || to < 0 || to > length_) return pos_type(off_type(-1));
        // The emptied buffer makes the next read fetch from the new position.
        setg(buffer_.data(), buffer_.data(), buffer_.data());
        next_ = to;
        return pos;
    }

private:
    std::unique_ptr<std::istream> in_;
    std::streamoff begin_, length_;
    std::streamoff next_ = 0;   // window position of the byte after the buffer
    std::array<char, 8192> buffer_{};
};

class WindowStream : public std::istream {
public:
    WindowStream(std::unique_ptr<std::istream> in, std::streamoff begin, std::streamoff length)
        : std::istream(nullptr), buf_(std::move(in), begin, length)
    {
        rdbuf(&buf_);
    }

private:
    WindowBuf buf_;
};

} // namespace

bool OpenPlaySource(std::unique_ptr<std::istream> in, PlaySource& out, std::string& error)
{
    char riff[12] = {};
    in->read(riff, 12);
    // Anything shorter than 12 bytes, or not marked RIFF and WAVE, is passed on as raw PCM,
    // rewound to byte 0.
    const bool wav = in->gcount() == 12 && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0;
    in->clear();
    if (!wav) {
        in->seekg(0);
        out.stream = std::move(in);
        out.hasFormat = false;
        return true;
    }
    // The file's size bounds the data chunk further down.
    in->seekg(0, std::ios_base::end);
    const std::streamoff size = in->tellg();
    std::streamoff at = 12;
    bool haveFormat = false;
    for (;;) {
        char chunk[8];
        in->clear();
        in->seekg(at);
        in->read(chunk, 8);
        // Chunks ran out: the message depends on whether a format chunk was seen.
        if (in->gcount() != 8) {
            error = haveFormat ? "The WAV file has no data chunk" : "The WAV file has no format chunk";
            return false;
        }
        const uint32_t length = Le32(chunk + 4);
        at += 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            char f[16];
            in->read(f, 16);
            // The format chunk must hold at least 16 bytes; any extra bytes are skipped by the
            // chunk step at the bottom.
            if (length < 16 || in->gcount() != 16) {
                error = "The WAV file's format chunk is damaged";
                return false;
            }
            const uint16_t tag = Le16(f), channels = Le16(f + 2), bits = Le16(f + 14);
            const uint32_t rate = Le32(f + 4);
            // Format tag 1 is PCM; the rate limit keeps the value inside sampleRate's 16 bits.
            if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 || rate > 65535) {
                error = "The WAV file is not 8- or 16-bit PCM with 1 or 2 channels up to 65535 Hz";
                return false;
            }
            out.channels = channels == 1 ? Mono : Stereo;
            out.bits = bits == 8 ? _8 : _16;
            out.sampleRate = static_cast<uint16_t>(rate);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = "The WAV file has no format chunk before its data";
                return false;
            }
            // A streaming writer's 0xFFFFFFFF, or a short file: play what is there.
            const std::streamoff length64 = std::min<std::streamoff>(length, size - at);
            // The original stream moves into the window, whose position 0 is the first sample
            // byte.
            out.stream = std::make_unique<WindowStream>(std::move(in), at, length64);
            out.hasFormat = true;
            return true;
        }
        // Example: a format chunk of length 16 at offset 12 moves at from 20 to 36; a chunk of odd
        // length 5 advances 6.
        at += length + (length & 1);   // chunks are padded to even sizes
    }
}

} // namespace korvane
