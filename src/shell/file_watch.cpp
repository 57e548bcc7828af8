#include "shell/file_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analysis/sample_window.h"
#include "audio/audio.h"
#include "media/play_stream.h"
#include "media/stereo8_reader.h"
#include "shell/frame_stats.h"
#include "shell/one_line.h"

namespace korvane {
namespace {

constexpr int kBlock = 384;   // frames the live capture merges at a time

QString Clock(int64_t frames, int rate)
{
    const int64_t s = rate > 0 ? frames / rate : 0;
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

} // namespace

FileWatch::FileWatch(QWidget* window, QWidget* toolBar, QObject* surface, TAudio* audio, SampleWindow& samples)
    : QObject(window), window_(window), audio_(audio), samples_(samples)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    if (surface) surface->installEventFilter(this);
    openButton = new QToolButton(toolBar);
    openButton->setObjectName("openButton");
    openButton->setText("Open");
    openButton->setToolTip("Play a sound file and watch it (Ctrl+O, or drop the file on the window; Ctrl+P pauses)");
    openButton->setAutoRaise(true);
    openButton->setFocusPolicy(Qt::NoFocus);
    connect(openButton, &QToolButton::clicked, this, [this] { OpenClick(); });
    pauseButton_ = new QToolButton(toolBar);
    pauseButton_->setObjectName("pauseButton");
    pauseButton_->setText("\u275A\u275A");
    pauseButton_->setToolTip("Pause or resume the file (Ctrl+P)");
    pauseButton_->setAutoRaise(true);
    pauseButton_->setFocusPolicy(Qt::NoFocus);
    pauseButton_->setEnabled(false);
    connect(pauseButton_, &QToolButton::clicked, this, [this] { TogglePause(); });
    status = new QLabel(toolBar);
    status->setObjectName("watchStatus");
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), window, [this] { OpenClick(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window, [this] { TogglePause(); });

    audio_->OnPlayed = [this](TPlayer*) { Played(); };
    feedTimer_ = new QTimer(this);
    feedTimer_->setTimerType(Qt::PreciseTimer);
    feedTimer_->setInterval(4);   // about half a block
    connect(feedTimer_, &QTimer::timeout, this, [this] { Feed(); });
}

FileWatch::~FileWatch() = default;

QString FileWatch::AboutFile(const std::string& why) const
{
    QString text = OneLine(QString::fromStdString(why));
    if (!path_.isEmpty()) text.replace(OneLine(path_), name_);
    return text;
}

void FileWatch::OpenClick()
{
    const QString path = QFileDialog::getOpenFileName(window_, "Play a sound file", {},
                                                      "Sound files (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff "
                                                      "*.au *.w64 *.caf);;All files (*)");
    if (!path.isEmpty()) Open(path);
}

bool FileWatch::Open(const QString& path)
{
    QString error;
    if (Watch(path, error)) return true;
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString("Cannot play this file.\n%1").arg(error), QMessageBox::Ok, window_);
    box->setObjectName("watchErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

namespace {

QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

} // namespace

bool FileWatch::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDragMoveEvent*>(e);
        if (DroppedFile(drag->mimeData()).isEmpty()) return QObject::eventFilter(watched, e);
        drag->acceptProposedAction();
        return true;
    }
    if (e->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(e);
        const QString path = DroppedFile(drop->mimeData());
        if (path.isEmpty()) return QObject::eventFilter(watched, e);
        drop->acceptProposedAction();
        // After the drag has ended: a message box must not open inside it.
        QTimer::singleShot(0, this, [this, path] { Open(path); });
        return true;
    }
    return QObject::eventFilter(watched, e);
}

bool FileWatch::Watch(const QString& path, QString& error)
{
    // Everything is read and checked before anything changes. The file is
    // read twice (the picture and the sound) and read again after a pause:
    // a stream (a FIFO, a socket) would give each reader part of it.
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            error = QString("cannot play %1: %2 (only a file can be played, not a FIFO or other stream)")
                        .arg(OneLine(path), why);
            ::close(fd);
            return false;
        }
        if (fd >= 0) ::close(fd);
    }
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
    if (state_ == State::Playing && !silent_) audio_->Player->StopPlaying();
    picture_ = std::move(picture);
    path_ = path;
    name_ = OneLine(QFileInfo(path).fileName());
    rate_ = sound->SampleRate();
    factor_ = sound->Factor();
    total_ = sound->Frames() * factor_;
    fed_ = 0;
    pictureEnded_ = false;
    fileFault_ = false;
    afterStop_ = {};
    origin_ = 0;
    note_.clear();
    pending_ = std::move(sound);
    audio_->Recorder->Paused = true;   // the picture is the file's now
    state_ = State::Playing;
    pauseButton_->setEnabled(true);
    StartOutput();
    feedTimer_->start();
    ShowStatus();
    return true;
}

void FileWatch::StartOutput()
{
    runStart_ = MonotonicNs();
    played_ = 0;
    heardFrom_ = 0;
    TPlayer& player = *audio_->Player;
    if (player.DeviceOpen) {   // still closing from before: go on once it has
        startWhenClosed_ = true;
        return;
    }
    startWhenClosed_ = false;
    std::unique_ptr<PlayStream> sound = std::move(pending_);
    if (!sound) {
        std::string why;
        sound = PlayStream::Open(path_.toStdString(), origin_, why);
        if (!sound) {
            Finish(AboutFile(why));
            return;
        }
    }
    silent_ = true;
    if (audio_->Service().waveOutGetNumDevs() == 0) {
        note_ = "silent: no output device";
        return;
    }
    // Buffers of about 40 ms: short enough to follow, long enough to ride out a slow frame.
    const auto frames = static_cast<uint16_t>(std::clamp(rate_ / 25, 256, 16383));
    if (!player.SetPlayFormat(Stereo, _16, static_cast<uint16_t>(rate_), frames) ||
        !player.StartPlaying(std::move(sound))) {
        note_ = "silent: " + QString::fromStdString(audio_->LastError);
        return;
    }
    silent_ = false;
    runStart_ = MonotonicNs();
}

void FileWatch::BufferPlayed()
{
    if (state_ != State::Playing || silent_) return;
    const TPlayer& p = *audio_->Player;
    played_ += p.Headers[p.DoneIndex]->dwBufferLength / 4;
    // A report comes late when a frame being drawn holds it up: the earliest
    // start the reports imply is the truest, unless the sound itself stopped
    // for a while (the device ran dry), which moves the start on for good.
    const int64_t start = MonotonicNs() - played_ * 1000000000 / rate_;
    if (heardFrom_ == 0 || start > heardFrom_ + 20000000 || start < heardFrom_) heardFrom_ = start;
}

int64_t FileWatch::HeardNow() const
{
    const int64_t now = MonotonicNs();
    if (silent_) return (now - runStart_) * rate_ / 1000000000;
    const TPlayer& p = *audio_->Player;
    if (!p.DeviceOpen || p.QueuedCount == 0) return played_;
    // The clock runs on from the reports, within the buffer playing now.
    const int64_t playing = p.Headers[p.DoneIndex]->dwBufferLength / 4;
    const int64_t clock = (now - (heardFrom_ != 0 ? heardFrom_ : runStart_)) * rate_ / 1000000000;
    return std::clamp(clock, played_, played_ + playing);
}

void FileWatch::Feed()
{
    if (state_ == State::Playing && !startWhenClosed_) FeedUpTo((origin_ + HeardNow()) * factor_);
    if (state_ == State::Playing && silent_ && (pictureEnded_ || fed_ >= total_)) Finish(EndNote());
    ShowStatus();
}

void FileWatch::FeedUpTo(int64_t fileFrames)
{
    uint8_t left[kBlock], right[kBlock];
    try {
        while (!pictureEnded_ && fed_ + kBlock <= std::min(fileFrames, total_)) {
            const size_t n = picture_->Read(left, right, kBlock);
            if (n == 0) {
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
        if (!silent_) audio_->Player->StopPlaying();
        fed_ = total_;
    }
}

void FileWatch::Played()
{
    if (startWhenClosed_) {
        StartOutput();
        return;
    }
    switch (state_) {
    case State::Playing:
        if (silent_) return;
        if (origin_ + played_ >= total_ / factor_) {
            // All of it heard: the rest goes in and the picture keeps it.
            FeedUpTo(total_);
            Finish(EndNote());
        } else if (!pictureEnded_) {
            // The output went away: the rest runs on silently.
            note_ = "silent: the output stopped";
            origin_ = fed_ / factor_;
            silent_ = true;
            runStart_ = MonotonicNs();
        } else {
            Finish(note_);
        }
        return;
    case State::Stopping:
        Finish(note_);
        return;
    default:
        return;
    }
}

void FileWatch::TogglePause()
{
    if (state_ == State::Playing) {
        state_ = State::Paused;
        origin_ = fed_ / factor_;
        if (!silent_) audio_->Player->StopPlaying();
    } else if (state_ == State::Paused) {
        state_ = State::Playing;
        note_.remove("silent: the output stopped");
        StartOutput();
    }
    ShowStatus();
}

bool FileWatch::StopThen(std::function<void()> then)
{
    if (state_ == State::Idle) return false;
    if (audio_->Player->DeviceOpen) {
        state_ = State::Stopping;
        startWhenClosed_ = false;
        pending_.reset();
        afterStop_ = std::move(then);
        audio_->Player->StopPlaying();
        return true;
    }
    Finish(note_);
    return false;
}

QString FileWatch::EndNote() const
{
    // A note of how it was played goes with the run; one of what is wrong with the file stays.
    return fileFault_ ? note_ : QString();
}

void FileWatch::Finish(const QString& note)
{
    feedTimer_->stop();
    state_ = State::Idle;
    silent_ = false;
    startWhenClosed_ = false;
    picture_.reset();
    pending_.reset();
    note_ = note;
    pauseButton_->setEnabled(false);
    audio_->Recorder->Paused = false;   // back to the capture device
    ShowStatus();
    if (auto then = std::move(afterStop_)) {
        afterStop_ = {};
        then();
    }
}

void FileWatch::ShowStatus()
{
    const QString text = StatusText();
    if (status->text() == text) return;
    // A new width makes the window lay its notes out again, whole.
    status->setText(text);
    status->setToolTip(text);
}

QString FileWatch::StatusText() const
{
    QString text;
    if (state_ != State::Idle) {
        const int fileRate = rate_ * factor_;
        text = QString("%1 %2 %3 / %4")
                   .arg(state_ == State::Paused ? "\u275A\u275A" : "\u25B6", name_, Clock(fed_, fileRate),
                        Clock(total_, fileRate));
    }
    if (!note_.isEmpty()) text += (text.isEmpty() ? "" : "  (") + note_ + (text.isEmpty() ? "" : ")");
    return text;
}

} // namespace korvane
