#pragma once
// Watching a sound file: plays any file libsndfile reads through the audio
// component's player and feeds the same sound, as the analyser's input, into
// the sample window as it is heard. The player hands each buffer back once
// the device has played it; between two such reports the position heard
// runs on with the clock, never past the end of the buffer playing. Without
// an output device the file runs into the picture at its own pace, silently.
// (The player's buffers are about 40 ms: short ones would run dry whenever a
// frame takes long.)
// Capture pauses meanwhile and resumes at the end. Main thread only.
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;
class QWidget;

namespace korvane {

class TAudio;
class Stereo8Reader;
class PlayStream;
struct SampleWindow;

class FileWatch : public QObject {
public:
    // Files dropped on `window` or on `surface` (the GL panel's window) are opened.
    FileWatch(QWidget* window, QWidget* toolBar, QObject* surface, TAudio* audio, SampleWindow& samples);
    ~FileWatch() override;

    QToolButton* openButton = nullptr;
    QLabel* status = nullptr;   // the file's name and time, in the window's notes

    QToolButton* PauseButton() const { return pauseButton_; }
    // Starts watching `path`. False, with a one-line reason in `error`, when
    // the file cannot be read; then nothing changes.
    bool Watch(const QString& path, QString& error);
    // Watch, with a message box when it cannot.
    bool Open(const QString& path);
    // Ctrl+P: pauses or resumes the file.
    void TogglePause();
    // Back to the capture device; `then` runs once the player has closed
    // (at once when it is not open). True when `then` had to wait.
    bool StopThen(std::function<void()> then = {});
    // The player's OnBufferPlayed.
    void BufferPlayed();

    bool Watching() const { return state_ != State::Idle; }
    bool PausedNow() const { return state_ == State::Paused; }
    bool Silent() const { return silent_; }
    // File frames fed into the sample window, and the file's length in frames.
    int64_t FedFrames() const { return fed_; }
    int64_t TotalFrames() const { return total_; }
    // Played frames the player has reported heard since the file (re)started.
    int64_t PlayedFrames() const { return played_; }
    QString Note() const { return note_; }
    QString StatusText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class State { Idle, Playing, Paused, Stopping };

    void OpenClick();
    void StartOutput();
    void Played();           // the player closed
    void Feed();             // the timer: what has been heard goes into the window
    void FeedUpTo(int64_t fileFrames);
    void Finish(const QString& note);
    QString EndNote() const;   // the note a run that ends leaves
    // A reason about the file, with its name in place of its whole path.
    QString AboutFile(const std::string& why) const;
    void ShowStatus();
    int64_t HeardNow() const;   // played frames since origin_, as heard now

    QWidget* window_;
    TAudio* audio_;
    SampleWindow& samples_;
    QToolButton* pauseButton_ = nullptr;
    QTimer* feedTimer_ = nullptr;

    State state_ = State::Idle;
    QString path_, name_, note_;
    std::unique_ptr<Stereo8Reader> picture_;
    int rate_ = 44100;        // played frames a second
    int factor_ = 1;          // file frames a played frame
    int64_t total_ = 0;       // file frames
    int64_t fed_ = 0;         // file frames merged
    bool pictureEnded_ = false;
    bool fileFault_ = false;  // the picture ended on a fault of the file's, which the note tells
    bool silent_ = false;     // no output: the clock paces the picture
    bool startWhenClosed_ = false;
    std::function<void()> afterStop_;

    // The current run, from origin_ (a played frame) on.
    int64_t origin_ = 0;
    int64_t runStart_ = 0;    // ns, when it started
    int64_t played_ = 0;      // frames the player reported heard
    int64_t heardFrom_ = 0;   // ns, when origin_ was heard, as the reports tell
    std::unique_ptr<PlayStream> pending_;   // the stream the player gets once it has closed
};

} // namespace korvane
