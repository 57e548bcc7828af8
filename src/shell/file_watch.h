#pragma once
// Watching a sound file: plays any file libsndfile reads through a stream
// player, which keeps the output fed on threads of its own, and feeds the
// same sound, as the analyser's input, into the sample window as it is
// heard. The file plays on the output of the chosen input's number when
// there is one, else on the default output; without any output it runs
// into the picture at its own pace, silently. A slider and keys move
// through it; the picture starts afresh from the new place.
// Capture pauses meanwhile and resumes at the end. Main thread only.
#include <QObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QShortcut;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;

namespace korvane {

class TAudio;
class Stereo8Reader;
class PlayStream;
class StreamPlayer;
struct SampleWindow;

class FileWatch : public QObject {
public:
    // Files dropped on `window` or on `surface` (the GL panel's window) are opened.
    FileWatch(QWidget* window, QWidget* toolBar, QObject* surface, TAudio* audio, SampleWindow& samples);
    ~FileWatch() override;

    QToolButton* openButton = nullptr;
    QLabel* status = nullptr;   // the file's name and time, in the window's notes

    QToolButton* PauseButton() const { return pauseButton_; }
    QSlider* PositionSlider() const { return position_; }
    // Runs when the picture jumps to another place of the file: the window
    // starts its trackers and waterfall afresh.
    std::function<void()> onJump;
    // Starts watching `path`. False, with a one-line reason in `error`, when
    // the file cannot be read; then nothing changes.
    bool Watch(const QString& path, QString& error);
    // Watch, with a message box when it cannot.
    bool Open(const QString& path);
    // Ctrl+P: pauses or resumes the file.
    void TogglePause();
    // Back to the capture device; the output is closed when it returns.
    void Stop();
    // Moves to `seconds` into the file (clamped to it), playing or paused;
    // false when nothing is watched or the file cannot be sought.
    bool SeekTo(double seconds);
    // Moves by `seconds` from the place heard now.
    void SeekBy(double seconds);
    // The place heard now, in seconds of the file.
    double HeardSeconds() const;

    bool Watching() const { return state_ != State::Idle; }
    bool PausedNow() const { return state_ == State::Paused; }
    bool Silent() const { return silent_; }
    // File frames fed into the sample window.
    int64_t FedFrames() const { return fed_; }
    // Buffers played as silence because reading the file fell behind.
    uint32_t Starved() const;
    QString Note() const { return note_; }
    // Where the file plays, for people; empty while silent.
    QString Output() const { return output_; }
    QString StatusText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class State { Idle, Playing, Paused };

    void OpenClick();
    void StartOutput();
    void Feed();             // the timer: what has been heard goes into the window
    void FeedUpTo(int64_t fileFrames);
    void Finish(const QString& note);
    QString EndNote() const;   // the note a run that ends leaves
    // A reason about the file, with its name in place of its whole path.
    QString AboutFile(const std::string& why) const;
    void ShowStatus();
    void EnableControls(bool on);
    int64_t HeardNow() const;   // the played frame heard now

    QWidget* window_;
    TAudio* audio_;
    SampleWindow& samples_;
    QToolButton* pauseButton_ = nullptr;
    QSlider* position_ = nullptr;
    QList<QShortcut*> moveKeys_;
    QTimer* feedTimer_ = nullptr;
    std::unique_ptr<StreamPlayer> player_;

    State state_ = State::Idle;
    QString path_, name_, note_, output_;
    std::unique_ptr<Stereo8Reader> picture_;
    int rate_ = 44100;        // played frames a second
    int factor_ = 1;          // file frames a played frame
    int64_t total_ = 0;       // file frames
    int64_t fed_ = 0;         // file frames merged
    bool pictureEnded_ = false;
    bool fileFault_ = false;  // the picture ended on a fault of the file's, which the note tells
    bool silent_ = false;     // no output: the clock paces the picture

    // While silent, the clock runs from origin_ (a played frame) at runStart_ (ns).
    int64_t origin_ = 0;
    int64_t runStart_ = 0;
    std::unique_ptr<PlayStream> pending_;   // the stream opened by Watch, for the player
};

} // namespace korvane
