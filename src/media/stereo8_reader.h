#pragma once
// An audio file as the analyser's input, read through libsndfile a block at a
// time: stereo, unsigned 8-bit with 128 for silence; mono goes to both
// channels, further channels are dropped. Memory stays bounded by one block
// whatever length the header states, or when it states none (a stream, a
// pipe). Bad input throws BadInput carrying the one line the tool prints.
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

class Stereo8Reader {
public:
    // Opens the file and checks its header; never blocks on a FIFO without a writer.
    // A file cut short is refused, unless `readShort`: then it is read as far
    // as it goes and Truncation() says so.
    explicit Stereo8Reader(const std::string& path, bool readShort = false);
    // Reads an open descriptor (standard input), called `name` in messages;
    // the descriptor itself stays open.
    Stereo8Reader(int fd, const std::string& name);

    int SampleRate() const { return info_.samplerate; }
    // Why the file holds less than its header promises; empty when it does not.
    const std::string& Truncation() const { return truncation_; }
    // The frames the header promises; -1 when it does not say.
    int64_t Frames() const { return LengthKnown() ? info_.frames : -1; }
    // libsndfile's SF_FORMAT_ bits of the file.
    int Format() const { return info_.format; }

    // Fills up to n frames into the two rows; fewer only at the end of the
    // file, where it also checks that the file held what libsndfile said it
    // holds. 0 once the end is reached.
    size_t Read(uint8_t* left, uint8_t* right, size_t n);
    // Reads on from `frame`; false when the file cannot be sought.
    bool Seek(int64_t frame);

private:
    void Open();
    void CheckEnd();
    bool LengthKnown() const;

    struct Fd {
        int fd = -1;
        ~Fd();
    };

    std::string path_;
    Fd fd_;   // declared before file_, so it is closed after it
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file_{nullptr, sf_close};
    SF_INFO info_{};
    std::vector<double> buf_;
    sf_count_t total_ = 0;
    bool ended_ = false;
    bool readShort_ = false;
    std::string truncation_;
};

} // namespace korvane
