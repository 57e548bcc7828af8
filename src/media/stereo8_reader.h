#pragma once
// An audio file as the analyser's input, read through libsndfile a block at a
// time: stereo, unsigned 8-bit with 128 for silence, 44100 frames a second.
// Mono goes to both channels; more than two are mixed down as the usual
// downmix does (centre and surrounds into left and right at -3 dB, the LFE
// left out); another rate is converted by libsamplerate. Memory stays bounded
// by one block whatever length the header states, or when it states none (a
// stream, a pipe). Bad input throws BadInput carrying the one line the tool prints.
#include <samplerate.h>
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// libsndfile's reason for the last failure on `file` (nullptr: of an open)
// in words that fit after "cannot read FILE: ", not its bare texts
// ("Error : unknown error in flac decoder.").
std::string ReadFailure(SNDFILE* file);

class Stereo8Reader {
public:
    // Opens the file and checks its header; never blocks on a FIFO without a writer.
    // A file cut short is refused, unless `readShort`: then it is read as far
    // as it goes and Truncation() says so.
    explicit Stereo8Reader(const std::string& path, bool readShort = false);
    // Reads an open descriptor (standard input), called `name` in messages;
    // the descriptor itself stays open.
    Stereo8Reader(int fd, const std::string& name);

    // The frames a second Read gives: always 44100.
    static constexpr int kRate = 44100;
    // The file rates taken; others are refused as a damaged header.
    static constexpr int kMinFileRate = 1000, kMaxFileRate = 768000;
    int SampleRate() const { return kRate; }
    // The file's own.
    int FileRate() const { return info_.samplerate; }
    int FileChannels() const { return info_.channels; }
    // Why the file holds less than its header promises; empty when it does not.
    const std::string& Truncation() const { return truncation_; }
    // Where and why a file that reads for a while stops reading (damaged
    // data): the frames before it are given as the whole file; empty when
    // the file reads to its end.
    const std::string& Damage() const { return damage_; }
    // The frames Read gives in all, from what the header promises; -1 when it does not say.
    int64_t Frames() const;
    // libsndfile's SF_FORMAT_ bits of the file.
    int Format() const { return info_.format; }

    // Fills up to n frames into the two rows; fewer only at the end of the
    // file, where it also checks that the file held what libsndfile said it
    // holds. 0 once the end is reached.
    size_t Read(uint8_t* left, uint8_t* right, size_t n);
    // Reads on from `frame` (at 44100); false when the file cannot be sought.
    bool Seek(int64_t frame);

private:
    void Open();
    void CheckEnd();
    bool LengthKnown() const;
    // Reads up to n of the file's frames, mixed to stereo, into mixed_.
    size_t ReadMixed(size_t n);

    struct Fd {
        int fd = -1;
        ~Fd();
    };

    std::string path_;
    Fd fd_;   // declared before file_, so it is closed after it
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, sf_close};
    SF_INFO info_{};
    std::vector<double> buf_;
    std::vector<float> weights_;   // per file channel: its share of left, of right
    std::vector<float> mixed_;     // the file's frames as stereo, interleaved
    std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> resampler_{nullptr, src_delete};
    std::vector<float> converted_;
    size_t mixedUsed_ = 0, mixedCount_ = 0;
    bool fileEnded_ = false;
    sf_count_t total_ = 0;   // the file's frames read
    bool ended_ = false;
    bool readShort_ = false;
    std::string truncation_, damage_;
};

} // namespace korvane
