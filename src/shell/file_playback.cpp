#include "shell/file_playback.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analysis/analysis_constants.h"
#include "analysis/sample_window.h"
#include "audio/stream_player.h"
#include "media/play_stream.h"
#include "media/stereo8_reader.h"
#include "platform/wave_service.h"
#include "platform/monotonic_clock.h"
#include "shell/one_line.h"

namespace korvane {
namespace {

constexpr int kBlock = kWindowSlots;   // frames merged at a time, as the live input's blocks
constexpr int kFeedMs = 4;             // about half a block
constexpr int64_t kRetryNs = 500000000; // how often a silent file asks for an output again

QString Clock(int64_t frames, int rate)
{
    const int64_t s = rate > 0 ? frames / rate : 0;
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// A stream (a FIFO, a socket) would give each of the file's two readers part of it.
bool Seekable(const QString& path, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;   // the readers say why
    const bool ok = ::lseek(fd, 0, SEEK_END) >= 0;
    if (!ok)
        error = QString("cannot play %1: %2 (only a file can be played, not a FIFO or other stream)")
                    .arg(OneLine(path), QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return ok;
}

} // namespace

FilePlayback::FilePlayback(QObject* owner, WaveService& outputs, SampleWindow& samples)
    : QObject(owner), outputs_(outputs), samples_(samples)
{
    feedTimer_ = new QTimer(this);
    feedTimer_->setTimerType(Qt::PreciseTimer);
    feedTimer_->setInterval(kFeedMs);
    connect(feedTimer_, &QTimer::timeout, this, &FilePlayback::Feed);
}

FilePlayback::~FilePlayback() = default;

QString FilePlayback::AboutFile(const std::string& why) const
{
    QString text = OneLine(QString::fromStdString(why));
    if (!path_.isEmpty()) text.replace(OneLine(path_), name_);
    return text;
}

bool FilePlayback::Play(const QString& path, int32_t output, QString& error)
{
    // Everything is read and checked before anything changes. The file is
    // read twice: the picture and the sound.
    if (!Seekable(path, error)) return false;
    std::unique_ptr<Stereo8Reader> picture;
    try {
        picture = std::make_unique<Stereo8Reader>(path.toStdString());
    } catch (const BadInput& e) {
        error = QString::fromStdString(e.what());
        return false;
    }
    std::string why;
    auto sound = PlayStream::Open(path.toStdString(), 0, why);
    if (!sound) {
        error = QString::fromStdString(why);
        return false;
    }
    if (player_) player_->Stop();
    picture_ = std::move(picture);
    path_ = path;
    name_ = OneLine(QFileInfo(path).fileName());
    rate_ = static_cast<int>(sound->SampleRate());
    total_ = ToPicture(sound->Frames());
    fed_ = 0;
    pictureEnded_ = false;
    fileFault_ = false;
    origin_ = 0;
    note_.clear();
    state_ = State::Playing;
    Q_EMIT holdsPicture(true);
    asked_ = output;
    runStart_ = MonotonicNs();
    silent_ = true;
    output_.clear();
    nextTryNs_ = runStart_;
    if (!OpenOutput(std::move(sound), 0)) return true;
    feedTimer_->start();
    Q_EMIT changed();
    return true;
}

bool FilePlayback::OpenOutput(std::unique_ptr<PlayStream> sound, int64_t from)
{
    // The output of the number asked for when it has one, else the default.
    nextTryNs_ = MonotonicNs() + kRetryNs;
    QList<int32_t> tries;
    const int outputs = static_cast<int>(outputs_.waveOutGetNumDevs());
    if (asked_ > 0 && asked_ <= 8 && asked_ < outputs && !outputs_.waveOutDeviceDescription(asked_).empty())
        tries.append(asked_);
    tries.append(WAVE_MAPPER);
    if (outputs == 0) {
        note_ = "silent: there is no output device to play on";
        return true;
    }
    if (!player_) player_ = std::make_unique<StreamPlayer>(outputs_);
    std::string why;
    for (int32_t device : tries) {
        if (!sound) sound = PlayStream::Open(path_.toStdString(), 0, why);
        if (!sound) {   // gone since it was read
            Finish(AboutFile(why));
            return false;
        }
        if (player_->Start(device, static_cast<uint32_t>(rate_), std::move(sound), from, why)) {
            silent_ = false;
            note_.clear();
            player_->SetTitle(name_.toStdString());
            std::string name, description;
            outputs_.waveOutDeviceIdentity(device, name, description);
            output_ = device == WAVE_MAPPER    ? QString("the default output")
                      : description.empty() ? QString::fromStdString(name)
                                            : QString::fromStdString(description);
            return true;
        }
    }
    note_ = QString("silent: no output could be opened (%1)").arg(OneLine(QString::fromStdString(why)));
    // From the end of the tries: each may wait for a server that does not
    // answer, and the window must get its turn between them.
    nextTryNs_ = MonotonicNs() + kRetryNs;
    return true;
}

void FilePlayback::TryOutputAgain()
{
    // Each half second while silent: a server that came (back) plays the
    // file on from the place heard.
    if (state_ != State::Playing || !silent_ || fileFault_ || pictureEnded_ || MonotonicNs() < nextTryNs_) return;
    const int64_t from = HeardNow();
    const QString before = note_;
    if (!OpenOutput(nullptr, from)) return;
    if (silent_) note_ = before;
}

uint32_t FilePlayback::Starved() const
{
    return player_ ? player_->Starved() : 0;
}

int64_t FilePlayback::ToPicture(int64_t played) const
{
    // The picture reads the file at 44100, whatever rate it is played at.
    return rate_ > 0 ? played * Stereo8Reader::kRate / rate_ : 0;
}

int64_t FilePlayback::HeardNow() const
{
    const int64_t now = MonotonicNs();
    if (silent_) return origin_ + (state_ == State::Playing ? (now - runStart_) * rate_ / 1000000000 : 0);
    return player_->Heard(now);
}

double FilePlayback::HeardSeconds() const
{
    if (state_ == State::Idle || rate_ <= 0) return 0;
    return double(std::min(ToPicture(HeardNow()), total_)) / Stereo8Reader::kRate;
}

double FilePlayback::Seconds() const
{
    return rate_ > 0 ? double(total_) / Stereo8Reader::kRate : 0;
}

double FilePlayback::FedSeconds() const
{
    return rate_ > 0 ? double(fed_) / Stereo8Reader::kRate : 0;
}

void FilePlayback::Feed()
{
    if (state_ != State::Playing) return;
    if (!silent_ && player_->Failed()) {
        // The output went away: the file runs on silently from the place
        // heard until an output opens again.
        origin_ = std::min(HeardNow(), total_ * rate_ / Stereo8Reader::kRate);
        player_->Stop();
        silent_ = true;
        output_.clear();
        note_ = "silent: the output stopped";
        runStart_ = MonotonicNs();
        nextTryNs_ = runStart_;
    }
    FeedUpTo(ToPicture(HeardNow()));
    TryOutputAgain();
    const bool heardAll = silent_ ? pictureEnded_ || fed_ >= total_ : player_->Ended();
    if (heardAll) {
        // All of it heard: the rest goes in and the picture keeps it. A note
        // of how it was played goes with the run; one of what is wrong with
        // the file stays.
        FeedUpTo(total_);
        Finish(fileFault_ ? note_ : QString());
        return;
    }
    Q_EMIT changed();
}

void FilePlayback::FeedUpTo(int64_t fileFrames)
{
    uint8_t left[kBlock], right[kBlock];
    try {
        while (!pictureEnded_ && fed_ + kBlock <= std::min(fileFrames, total_)) {
            const size_t n = picture_->Read(left, right, kBlock);
            if (n == 0) {
                // Damaged part-way: said in the window as any fault of the file.
                if (!picture_->Damage().empty()) throw BadInput(picture_->Damage());
                pictureEnded_ = true;
                break;
            }
            MergeBlock(samples_, left, right, static_cast<uint16_t>(n), MonotonicNs());
            fed_ += static_cast<int64_t>(n);
        }
        // The last, short block once the end has been heard.
        if (!pictureEnded_ && fileFrames >= total_ && fed_ < total_) {
            const size_t n = picture_->Read(left, right, static_cast<size_t>(std::min<int64_t>(kBlock, total_ - fed_)));
            if (n > 0) MergeBlock(samples_, left, right, static_cast<uint16_t>(n), MonotonicNs());
            fed_ += static_cast<int64_t>(n);
            if (fed_ >= total_) pictureEnded_ = true;
        }
    } catch (const BadInput& e) {
        pictureEnded_ = true;
        fileFault_ = true;
        note_ = AboutFile(e.what());
        if (!silent_) player_->Stop();
        silent_ = true;
        fed_ = total_;
    }
}

bool FilePlayback::SeekTo(double seconds)
{
    if (state_ == State::Idle || pictureEnded_) return false;
    const int64_t played = std::clamp<int64_t>(static_cast<int64_t>(seconds * rate_), 0, total_ * rate_ / Stereo8Reader::kRate);
    // The picture starts from what precedes the place in the window's span.
    const int64_t span = int64_t(kWindowSlots) * samples_.timeScale.load();
    const int64_t from = std::max<int64_t>(0, ToPicture(played) - span);
    if (!picture_->Seek(from)) return false;
    pictureEnded_ = false;
    fed_ = from;
    Q_EMIT jumped();
    FeedUpTo(ToPicture(played));
    origin_ = played;
    runStart_ = MonotonicNs();
    if (!silent_) player_->Seek(played);
    Q_EMIT changed();
    return true;
}

void FilePlayback::SeekBy(double seconds)
{
    SeekTo(HeardSeconds() + seconds);
}

void FilePlayback::TogglePause()
{
    if (state_ == State::Playing) {
        origin_ = HeardNow();
        state_ = State::Paused;
        if (!silent_) player_->Pause();
    } else if (state_ == State::Paused) {
        state_ = State::Playing;
        runStart_ = MonotonicNs();
        if (!silent_) player_->Resume();
    }
    Q_EMIT changed();
}

void FilePlayback::Stop()
{
    if (state_ != State::Idle) Finish(note_);
}

void FilePlayback::Finish(const QString& note)
{
    feedTimer_->stop();
    if (player_) player_->Stop();
    state_ = State::Idle;
    silent_ = false;
    output_.clear();
    picture_.reset();
    note_ = note;
    Q_EMIT holdsPicture(false);   // back to the capture device
    Q_EMIT changed();
}

QString FilePlayback::Output() const
{
    const std::string place = output_.isEmpty() || !player_ ? std::string() : player_->Place();
    return place.empty() ? output_ : QString("%1 (%2)").arg(output_, OneLine(QString::fromStdString(place)));
}

QString FilePlayback::StatusText() const
{
    QString text;
    if (state_ != State::Idle) {
        text = QString("%1 %2 %3 / %4")
                   .arg(state_ == State::Paused ? "\u275A\u275A" : "\u25B6", name_, Clock(fed_, Stereo8Reader::kRate),
                        Clock(total_, Stereo8Reader::kRate));
        if (const QString where = Output(); !where.isEmpty()) text += " on " + where;
    }
    if (!note_.isEmpty()) text += (text.isEmpty() ? "" : "  (") + note_ + (text.isEmpty() ? "" : ")");
    return text;
}

} // namespace korvane
