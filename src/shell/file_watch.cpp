/*
 * Plays a sound file into the analyser's sample window in place of the capture device. Watch opens
 * the file twice, once as a Stereo8Reader for the picture and once as a PlayStream for the
 * StreamPlayer, and changes nothing until both have opened; StartOutput then finds an output or
 * leaves the run silent. A 4 ms timer runs Feed, which merges whole blocks up to the frame heard
 * now. That frame comes from the player or, while silent, from the clock since runStart_. Played
 * frames (origin_, the player) times factor_ give file frames (fed_, total_, the reader), and
 * Finish ends every run.
 */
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
#include <QProxyStyle>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analysis/sample_window.h"
#include "audio/audio.h"
#include "audio/stream_player.h"
#include "media/play_stream.h"
#include "media/stereo8_reader.h"
#include "shell/frame_stats.h"
#include "shell/one_line.h"

namespace korvane {
namespace {

// Also the size of FeedUpTo's two stack buffers and of every merge except the last; it must fit
// the uint16_t count that MergeBlock takes.
constexpr int kBlock = 384;   // frames the live capture merges at a time
// Slider values are tenths of a second: 12.5 s into a file is the value 125.
constexpr int kSliderSteps = 10;   // a second

// A click on the slider's groove jumps there rather than a page on.
class JumpingSliderStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Whole seconds, truncated, shown as minutes and two-digit seconds: 5,000,000 frames at 44100 are
// 113 s, so "1:53". A rate of 0 or less shows "0:00".
QString Clock(int64_t frames, int rate)
{
    const int64_t s = rate > 0 ? frames / rate : 0;
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

} // namespace

// The pause button, the slider and the Shift keys start disabled and are turned on and off
// together by EnableControls. The event filter on the window and on the surface takes dropped
// files.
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
    position_ = new QSlider(Qt::Horizontal, toolBar);
    position_->setObjectName("positionSlider");
    position_->setToolTip("Where the file plays: drag or click to move (Shift+Left and Shift+Right: 5 s back or on; "
                          "Shift+Home: the start)");
    position_->setFocusPolicy(Qt::NoFocus);
    position_->setEnabled(false);
    auto* style = new JumpingSliderStyle;
    // QWidget::setStyle does not take ownership, so the slider is made the style's parent and
    // deletes it.
    style->setParent(position_);
    position_->setStyle(style);
    // While dragged, the place is taken once the slider is let go.
    connect(position_, &QSlider::valueChanged, this, [this](int v) {
        // Clicks on the groove and key steps land here. ShowStatus moves the thumb inside a
        // QSignalBlocker, so its own updates never seek.
        if (!position_->isSliderDown()) SeekTo(double(v) / kSliderSteps);
    });
    connect(position_, &QSlider::sliderReleased, this, [this] { SeekTo(double(position_->value()) / kSliderSteps); });
    status = new QLabel(toolBar);
    status->setObjectName("watchStatus");
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), window, [this] { OpenClick(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window, [this] { TogglePause(); });
    // Shifted, so the arrows and Home stay the scale's.
    moveKeys_ = {new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Left), window, [this] { SeekBy(-5); }),
                 new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Right), window, [this] { SeekBy(5); }),
                 new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Home), window, [this] { SeekTo(0); })};
    for (QShortcut* key : moveKeys_) key->setEnabled(false);

    feedTimer_ = new QTimer(this);
    feedTimer_->setTimerType(Qt::PreciseTimer);
    // At 44100 file frames a second, a block of 384 lasts about 8.7 ms, so a whole block is
    // usually ready every second tick.
    feedTimer_->setInterval(4);   // about half a block
    connect(feedTimer_, &QTimer::timeout, this, [this] { Feed(); });
}

FileWatch::~FileWatch() = default;

QString FileWatch::AboutFile(const std::string& why) const
{
    // OneLine is applied to both sides, so a path that the reason quotes is matched in the same
    // one-line form. With no file yet, the reason is left whole.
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
    // The box is window-modal through open(): the call returns at once, and the box deletes itself
    // when it is closed.
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString("Cannot play this file.\n%1").arg(error), QMessageBox::Ok, window_);
    box->setObjectName("watchErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

namespace {

// The first local file among the dropped URLs; remote URLs are skipped. An empty result means the
// drag is not taken.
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
    // Both DragEnter and DragMove must be accepted for the Drop to arrive. Drags that carry no
    // local file go on to the watched object.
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
    // read twice (the picture and the sound): a stream (a FIFO, a socket)
    // would give each reader part of it.
    {
        // O_NONBLOCK keeps open() from waiting on a FIFO with no writer, and seeking to the end
        // fails on a pipe or a socket. A file that cannot be opened here is left to the readers
        // below, which give their own reason.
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
    // The second opening, for the player; it returns null with a reason rather than throwing.
    auto sound = PlayStream::Open(path.toStdString(), 0, why);
    if (!sound) {
        error = QString::fromStdString(why);
        return false;
    }
    if (player_) player_->Stop();
    picture_ = std::move(picture);
    path_ = path;
    name_ = OneLine(QFileInfo(path).fileName());
    rate_ = sound->SampleRate();
    factor_ = sound->Factor();
    total_ = sound->Frames() * factor_;
    fed_ = 0;
    pictureEnded_ = false;
    fileFault_ = false;
    origin_ = 0;
    note_.clear();
    // Kept until StartOutput hands it to the player, so the first output tried needs no third
    // opening of the file.
    pending_ = std::move(sound);
    audio_->Recorder->Paused = true;   // the picture is the file's now
    state_ = State::Playing;
    {
        const QSignalBlocker quiet(position_);
        // One step per tenth of a second, plus one spare second: 441,000 file frames at 44100 are
        // 10 s, giving a range of 0..110. The max(1, …) keeps a zero rate from dividing by zero.
        position_->setRange(0, static_cast<int>(std::min<int64_t>(total_ / std::max(1, rate_ * factor_) * kSliderSteps + kSliderSteps, INT32_MAX)));
        position_->setValue(0);
    }
    EnableControls(true);
    // The timer starts whether or not an output opened; a silent run is paced by the clock.
    StartOutput();
    feedTimer_->start();
    ShowStatus();
    return true;
}

void FileWatch::EnableControls(bool on)
{
    pauseButton_->setEnabled(on);
    position_->setEnabled(on);
    position_->setVisible(on);
    for (QShortcut* key : moveKeys_) key->setEnabled(on);
}

void FileWatch::StartOutput()
{
    // The run starts out silent with its clock at now; only a player that starts clears silent_.
    runStart_ = MonotonicNs();
    silent_ = true;
    output_.clear();
    std::unique_ptr<PlayStream> sound = std::move(pending_);
    WaveService& service = audio_->Service();
    const int outputs = static_cast<int>(service.waveOutGetNumDevs());
    if (outputs == 0) {
        note_ = "silent: there is no output device to play on";
        return;
    }
    // The output of the chosen input's number when it has one (a sound
    // server's entry has none), else the default output.
    QList<int32_t> tries;
    const int32_t chosen = audio_->AudioDeviceID();
    // Only numbers 1 to 8, below the count of outputs and with a description, are tried;
    // WAVE_MAPPER is tried after them in every case.
    if (chosen > 0 && chosen <= 8 && chosen < outputs && !service.waveOutDeviceDescription(chosen).empty())
        tries.append(chosen);
    tries.append(WAVE_MAPPER);
    if (!player_) player_ = std::make_unique<StreamPlayer>(service);
    std::string why;
    for (int32_t device : tries) {
        // Start takes the stream even when it fails, so each later try opens the file anew; if
        // that opening fails, the run is finished with its reason.
        if (!sound) sound = PlayStream::Open(path_.toStdString(), 0, why);
        if (!sound) {
            Finish(AboutFile(why));
            return;
        }
        if (player_->Start(device, static_cast<uint32_t>(rate_), std::move(sound), origin_, why)) {
            silent_ = false;
            if (device == WAVE_MAPPER) {
                output_ = "the default output";
            } else {
                const QString d = QString::fromStdString(service.waveOutDeviceDescription(device));
                // The description after its first ": ", when anything follows it: "3: Speakers"
                // shows as "Speakers".
                output_ = d.section(": ", 1).isEmpty() ? d : d.section(": ", 1);
            }
            return;
        }
    }
    note_ = QString("silent: no output could be opened (%1)").arg(OneLine(QString::fromStdString(why)));
}

uint32_t FileWatch::Starved() const
{
    return player_ ? player_->Starved() : 0;
}

int64_t FileWatch::HeardNow() const
{
    const int64_t now = MonotonicNs();
    // While silent, the place is origin_ plus the time since runStart_ at rate_: 0.5 s at 44100 is
    // origin_ + 22050. While paused, the clock stands at origin_; otherwise the player reckons the
    // place.
    if (silent_) return origin_ + (state_ == State::Playing ? (now - runStart_) * rate_ / 1000000000 : 0);
    return player_->Heard(now);
}

double FileWatch::HeardSeconds() const
{
    if (state_ == State::Idle || rate_ <= 0) return 0;
    // Clamped to the file's end, then divided by file frames a second.
    return double(std::min(HeardNow() * factor_, total_)) / (double(rate_) * factor_);
}

void FileWatch::Feed()
{
    if (state_ != State::Playing) return;
    FeedUpTo(HeardNow() * factor_);
    if (!silent_ && player_->Failed()) {
        // The output went away: the rest runs on silently.
        origin_ = fed_ / factor_;
        player_->Stop();
        silent_ = true;
        output_.clear();
        note_ = "silent: the output stopped";
        runStart_ = MonotonicNs();
    }
    // A silent run ends once the picture holds the whole file; with a player, once the player has
    // played it out.
    const bool heardAll = silent_ ? pictureEnded_ || fed_ >= total_ : player_->Ended();
    if (heardAll) {
        // All of it heard: the rest goes in and the picture keeps it.
        FeedUpTo(total_);
        Finish(EndNote());
        return;
    }
    ShowStatus();
}

void FileWatch::FeedUpTo(int64_t fileFrames)
{
    uint8_t left[kBlock], right[kBlock];
    try {
        // Only whole blocks whose end lies within both the heard place and the file are merged.
        // With fed_ at 0 and 1,000 frames heard, two blocks (768 frames) go in and 232 wait. A
        // read that returns nothing ends the picture early.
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
        if (!silent_) player_->Stop();
        silent_ = true;
        fed_ = total_;
    }
}

bool FileWatch::SeekTo(double seconds)
{
    if (state_ == State::Idle || pictureEnded_) return false;
    // In played frames, from 0 to the file's end: 12.5 s at 44100 is 551,250.
    const int64_t played = std::clamp<int64_t>(static_cast<int64_t>(seconds * rate_), 0, total_ / factor_);
    // The picture starts from what precedes the place in the window's span.
    const int64_t span = int64_t(kWindowSlots) * samples_.timeScale.load() ;
    // The reader goes back by the window's span, kWindowSlots times the time scale in file frames,
    // so the window fills with what came before the place; near the start it begins at 0.
    const int64_t from = std::max<int64_t>(0, played * factor_ - span);
    // If the reader cannot seek, everything is left as it was and the call returns false.
    if (!picture_->Seek(from)) return false;
    pictureEnded_ = false;
    fed_ = from;
    // onJump runs before the new frames go in, so the trackers start afresh on them.
    if (onJump) onJump();
    // Fills the window up to the place at once; then the silent clock and the player restart from
    // there.
    FeedUpTo(played * factor_);
    origin_ = played;
    runStart_ = MonotonicNs();
    if (!silent_) player_->Seek(played);
    ShowStatus();
    return true;
}

void FileWatch::SeekBy(double seconds)
{
    // SeekTo clamps, so stepping 5 s back from 2 s lands at the start.
    SeekTo(HeardSeconds() + seconds);
}

void FileWatch::TogglePause()
{
    if (state_ == State::Playing) {
        // The heard place is kept so that a silent clock resumes from it; resuming restarts the
        // clock at now.
        origin_ = HeardNow();
        state_ = State::Paused;
        if (!silent_) player_->Pause();
    } else if (state_ == State::Paused) {
        state_ = State::Playing;
        runStart_ = MonotonicNs();
        if (!silent_) player_->Resume();
    }
    ShowStatus();
}

void FileWatch::Stop()
{
    // Stopping keeps the current note, whereas a run that reaches its end keeps only a note about
    // the file.
    if (state_ != State::Idle) Finish(note_);
}

QString FileWatch::EndNote() const
{
    // A note of how it was played goes with the run; one of what is wrong with the file stays.
    return fileFault_ ? note_ : QString();
}

void FileWatch::Finish(const QString& note)
{
    // Resetting picture_ and pending_ closes both openings of the file; Feed also returns at once
    // once the state is Idle.
    feedTimer_->stop();
    if (player_) player_->Stop();
    state_ = State::Idle;
    silent_ = false;
    output_.clear();
    picture_.reset();
    pending_.reset();
    note_ = note;
    EnableControls(false);
    audio_->Recorder->Paused = false;   // back to the capture device
    ShowStatus();
}

void FileWatch::ShowStatus()
{
    // The thumb shows the fed place, not the heard one: fed_ of 220,500 at 44100 is the value 50.
    // It is not moved while the user holds it, and the blocker keeps setValue from seeking.
    if (state_ != State::Idle && !position_->isSliderDown()) {
        const QSignalBlocker quiet(position_);
        position_->setValue(static_cast<int>(fed_ * kSliderSteps / std::max(1, rate_ * factor_)));
    }
    const QString text = StatusText();
    // On most 4 ms ticks the text is unchanged, so nothing is set.
    if (status->text() == text) return;
    // A new width makes the window lay its notes out again, whole.
    status->setText(text);
    status->setToolTip(text);
}

QString FileWatch::StatusText() const
{
    QString text;
    // For example "▶ song.wav 0:05 / 3:20 on Speakers", with the times taken from fed_. While idle
    // only the note shows; otherwise the note follows in brackets.
    if (state_ != State::Idle) {
        const int fileRate = rate_ * factor_;
        text = QString("%1 %2 %3 / %4")
                   .arg(state_ == State::Paused ? "\u275A\u275A" : "\u25B6", name_, Clock(fed_, fileRate),
                        Clock(total_, fileRate));
        if (!output_.isEmpty()) text += " on " + output_;
    }
    if (!note_.isEmpty()) text += (text.isEmpty() ? "" : "  (") + note_ + (text.isEmpty() ? "" : ")");
    return text;
}

} // namespace korvane
