#include "media/stereo8_reader.h"

#include "media/downmix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvane {
namespace {

// The lines in which libsndfile states the audio chunk's length against what
// the file holds, as in "data : 32000 (should be 9956)", when a file is cut
// short: WAV, W64 and RF64 name the chunk "data", AIFF "SSND", AU "Data Size".
// It reads such a file as far as it goes and says nothing else. Its other
// "(should be ...)" lines (Bytes/sec, Block Align, the container's size) are
// about fields a reader does not need. A stated 0xFFFFFFFF is the streaming
// writers' "unknown", not a promise.
bool HeaderPromisesMore(SNDFILE* f)
{
    char log[8192] = {};
    sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
    std::string_view rest(log);
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const size_t colon = line.find(':'), should = line.find("(should be ");
        if (colon == std::string_view::npos || should == std::string_view::npos || should < colon) continue;
        std::string_view name = line.substr(0, colon);
        name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        if (name != "data" && name != "SSND" && name != "Data Size") continue;
        const unsigned long long stated = std::strtoull(line.data() + colon + 1, nullptr, 10);
        const unsigned long long actual = std::strtoull(line.data() + should + 11, nullptr, 10);
        if (stated > actual && stated != 0xFFFFFFFFull) return true;
    }
    return false;
}

// Normalised to [-1, 1): x * 128 is exact for every integer format up to 32
// bits; round to the nearest 8-bit step and clip. rint rounds as nearbyint
// does, without saving and restoring the floating-point state each sample.
uint8_t To8(double x)
{
    const double v = x * 128;
    if (std::isnan(v)) return 128;
    return static_cast<uint8_t>(static_cast<int>(std::clamp(std::rint(v), -128.0, 127.0)) + 128);
}

} // namespace

std::string ReadFailure(SNDFILE* file)
{
    std::string text = sf_strerror(file);
    for (const std::string_view head : {"Internal error : ", "Error : ", "Error: "})
        if (text.starts_with(head)) text.erase(0, head.size());
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The texts that say nothing to a user, said in words that do.
    struct Plain {
        std::string_view has, say;
    };
    static constexpr Plain kPlain[] = {
        {"unknown error in flac decoder", "the FLAC data is damaged"},
        {"unspecified internal error", "the data is damaged (the decoder gave up)"},
        {"sf_info struct incomplete", "its header is incomplete or damaged"},
        {"format not recognised", "not a sound file this program knows (format not recognised)"},
    };
    for (const Plain& p : kPlain)
        if (lower.find(p.has) != std::string::npos) return std::string(p.say);
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text.empty() ? "unknown error" : text;
}

Stereo8Reader::Stereo8Reader(const std::string& path, bool readShort) : path_(path), readShort_(readShort)
{
    // Opening a FIFO blocks until someone writes to it; without O_NONBLOCK a
    // FIFO whose writer has gone would hang us here. Reads block again below,
    // so a live writer is waited for and a gone one reads as the end.
    fd_.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_.fd < 0) throw BadInput("cannot open " + path + ": " + std::strerror(errno));
    Open();
}

Stereo8Reader::Stereo8Reader(int fd, const std::string& name) : path_(name)
{
    fd_.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_.fd < 0) throw BadInput("cannot read " + name + ": " + std::strerror(errno));
    Open();
}

void Stereo8Reader::Open()
{
    const std::string& path = path_;
    struct stat st {};
    if (::fstat(fd_.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw BadInput(path + " is a directory, not an audio file");
    // libsndfile would call nothing at all "Format not recognised".
    if (S_ISREG(st.st_mode) && st.st_size == 0) throw BadInput(path + " is empty");
    const int flags = ::fcntl(fd_.fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd_.fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        throw BadInput("cannot read " + path + ": " + std::strerror(errno));

    file_.reset(sf_open_fd(fd_.fd, SFM_READ, &info_, SF_FALSE));
    if (!file_) throw BadInput("cannot read " + path + ": " + ReadFailure(nullptr));
    if (info_.channels < 1) throw BadInput(path + " has no channels");
    if (HeaderPromisesMore(file_.get())) {
        truncation_ = path + " is truncated: its header promises more audio than the file holds";
        if (!readShort_) throw BadInput(truncation_);
    }
    if (info_.frames <= 0) throw BadInput(path + " holds no audio frames");

    weights_ = DownmixWeights(file_.get(), info_.channels);
    if (info_.samplerate != kRate) {
        if (info_.samplerate <= 0) throw BadInput(path + " states no sample rate");
        // A rate no sound is kept at is a damaged header: refused at once, in
        // every use, rather than read as hours of frames.
        if (info_.samplerate < kMinFileRate || info_.samplerate > kMaxFileRate)
            throw BadInput(path + "'s header says " + std::to_string(info_.samplerate) +
                           " Hz, which is no sound file's rate (" + std::to_string(kMinFileRate) + " to " +
                           std::to_string(kMaxFileRate) + " Hz); the header is damaged");
        int error = 0;
        resampler_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error));
        if (!resampler_) throw BadInput(std::string("cannot convert the sample rate: ") + src_strerror(error));
    }
}

int64_t Stereo8Reader::Frames() const
{
    if (!LengthKnown()) return -1;
    if (!resampler_) return info_.frames;
    return static_cast<int64_t>(std::llround(static_cast<double>(info_.frames) * kRate / info_.samplerate));
}

size_t Stereo8Reader::ReadMixed(size_t n)
{
    const size_t ch = static_cast<size_t>(info_.channels);
    buf_.resize(n * ch);
    mixed_.resize(2 * n);
    size_t got = 0;
    while (got < n) {
        const sf_count_t r = sf_readf_double(file_.get(), buf_.data() + got * ch, static_cast<sf_count_t>(n - got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    for (size_t i = 0; i < got; ++i) {
        const double* frame = &buf_[i * ch];
        double l = 0, r = 0;
        for (size_t c = 0; c < ch; ++c) {
            l += weights_[2 * c] * frame[c];
            r += weights_[2 * c + 1] * frame[c];
        }
        mixed_[2 * i] = static_cast<float>(l);
        mixed_[2 * i + 1] = static_cast<float>(r);
    }
    total_ += static_cast<sf_count_t>(got);
    return got;
}

size_t Stereo8Reader::Read(uint8_t* left, uint8_t* right, size_t n)
{
    if (ended_) return 0;
    size_t got = 0;
    if (!resampler_) {
        got = ReadMixed(n);
        for (size_t i = 0; i < got; ++i) {
            left[i] = To8(mixed_[2 * i]);
            right[i] = To8(mixed_[2 * i + 1]);
        }
    } else {
        converted_.resize(2 * n);
        while (got < n) {
            if (mixedUsed_ == mixedCount_ && !fileEnded_) {
                mixedCount_ = ReadMixed(1024);
                mixedUsed_ = 0;
                fileEnded_ = mixedCount_ == 0;
            }
            SRC_DATA d{};
            d.data_in = mixed_.data() + 2 * mixedUsed_;
            d.input_frames = static_cast<long>(mixedCount_ - mixedUsed_);
            d.data_out = converted_.data();
            d.output_frames = static_cast<long>(n - got);
            d.src_ratio = double(kRate) / info_.samplerate;
            d.end_of_input = fileEnded_ ? 1 : 0;
            if (const int error = src_process(resampler_.get(), &d))
                throw BadInput("cannot convert the sample rate of " + path_ + ": " + src_strerror(error));
            mixedUsed_ += static_cast<size_t>(d.input_frames_used);
            for (long i = 0; i < d.output_frames_gen; ++i) {
                left[got + static_cast<size_t>(i)] = To8(converted_[2 * static_cast<size_t>(i)]);
                right[got + static_cast<size_t>(i)] = To8(converted_[2 * static_cast<size_t>(i) + 1]);
            }
            got += static_cast<size_t>(d.output_frames_gen);
            if (fileEnded_ && d.output_frames_gen == 0) break;
        }
    }
    if (got == 0) {
        ended_ = true;
        CheckEnd();
    }
    return got;
}

bool Stereo8Reader::Seek(int64_t frame)
{
    const sf_count_t at = resampler_ ? static_cast<sf_count_t>(std::llround(double(frame) * info_.samplerate / kRate))
                                     : static_cast<sf_count_t>(frame);
    if (!info_.seekable || sf_seek(file_.get(), at, SEEK_SET) < 0) return false;
    total_ = at;
    ended_ = false;
    if (resampler_) {
        src_reset(resampler_.get());
        mixedUsed_ = mixedCount_ = 0;
        fileEnded_ = false;
    }
    return true;
}

void Stereo8Reader::CheckEnd()
{
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        if (total_ == 0) throw BadInput("cannot read " + path_ + ": " + ReadFailure(file_.get()));
        char at[32];
        std::snprintf(at, sizeof at, "%.2f", static_cast<double>(total_) / info_.samplerate);
        damage_ = path_ + " cannot be read past " + at + " s: " + ReadFailure(file_.get());
        return;
    }
    if (LengthKnown() && total_ < info_.frames)
        throw BadInput(path_ + " is truncated: its header promises " + std::to_string(info_.frames) +
                       " frames, it holds " + std::to_string(total_));
    if (total_ == 0) throw BadInput(path_ + " holds no audio frames");
}

bool Stereo8Reader::LengthKnown() const
{
    // SF_COUNT_MAX is libsndfile's "unknown", as for a FLAC header written
    // before its encoder knew the length. On a pipe some formats (W64) take
    // the length from a file size it cannot know: near SF_COUNT_MAX bytes,
    // over at most 8 KiB a frame.
    if (info_.frames == SF_COUNT_MAX) return false;
    return info_.seekable || info_.frames < SF_COUNT_MAX / 16384;
}

Stereo8Reader::Fd::~Fd()
{
    if (fd >= 0) ::close(fd);
}

} // namespace korvane
