#pragma once
// A sound file played into the picture: any file libsndfile reads plays
// through a stream player, which keeps the output fed on threads of its
// own, and the same sound goes into the sample window as it is heard. On
// the output asked for when there is one, else on the default output;
// without any, the file runs into the picture at its own pace, silently.
// Seeking starts the picture afresh from the new place. No widgets; main
// thread only.
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QTimer;

namespace korvane {

class WaveService;
class Stereo8Reader;
class PlayStream;
class StreamPlayer;
struct SampleWindow;

class FilePlayback : public QObject {
    Q_OBJECT
public:
    FilePlayback(QObject* owner, WaveService& outputs, SampleWindow& samples);
    ~FilePlayback() override;

    // Starts playing `path`, on output `output` if it can (a number of the
    // wave service's, 0 for none in particular). False, with a one-line
    // reason in `error`, when the file cannot be read; then nothing changes.
    bool Play(const QString& path, int32_t output, QString& error);
    void TogglePause();
    // Ends the file; the picture is the device's again.
    void Stop();
    // Moves to `seconds` into the file (clamped to it), playing or paused;
    // false when nothing plays or the file cannot be sought.
    bool SeekTo(double seconds);
    // Moves by `seconds` from the place heard now.
    void SeekBy(double seconds);
    // The place heard now, and the file's length, in seconds.
    double HeardSeconds() const;
    double Seconds() const;
    // The place fed into the picture, in seconds.
    double FedSeconds() const;

    bool Playing() const { return state_ != State::Idle; }
    bool Paused() const { return state_ == State::Paused; }
    bool Silent() const { return silent_; }
    // File frames fed into the sample window.
    int64_t FedFrames() const { return fed_; }
    // Buffers played as silence because reading the file fell behind.
    uint32_t Starved() const;
    QString Note() const { return note_; }
    // Where the file plays, for people (with the sound server's output the
    // stream is on now, when it says); empty while silent.
    QString Output() const;
    // The name, place, output and note, for the notes' line.
    QString StatusText() const;

Q_SIGNALS:
    // The file took the picture over (true) or gave it back (false).
    void holdsPicture(bool held);
    // The picture jumped to another place of the file: it starts afresh.
    void jumped();
    // The place, the state or the note changed.
    void changed();

private:
    enum class State { Idle, Playing, Paused };

    // Opens the output asked for, else the default, and plays `sound` (the
    // file opened anew when null) from played frame `from`; a note says why
    // not. False when the file is gone (it has been finished).
    bool OpenOutput(std::unique_ptr<PlayStream> sound, int64_t from);
    void TryOutputAgain();
    void Feed();   // the timer: what has been heard goes into the window
    void FeedUpTo(int64_t fileFrames);
    void Finish(const QString& note);
    // A reason about the file, with its name in place of its whole path.
    QString AboutFile(const std::string& why) const;
    int64_t HeardNow() const;   // the played frame heard now
    int64_t ToPicture(int64_t played) const;

    WaveService& outputs_;
    SampleWindow& samples_;
    QTimer* feedTimer_ = nullptr;
    std::unique_ptr<StreamPlayer> player_;

    State state_ = State::Idle;
    QString path_, name_, note_, output_;
    std::unique_ptr<Stereo8Reader> picture_;
    int rate_ = 0;            // played frames a second
    int64_t total_ = 0;       // the picture's frames (at 44100)
    int64_t fed_ = 0;         // the picture's frames merged
    bool pictureEnded_ = false;
    bool fileFault_ = false;  // the picture ended on a fault of the file's, which the note tells
    bool silent_ = false;     // no output: the clock paces the picture
    int32_t asked_ = 0;       // the output asked for
    int64_t nextTryNs_ = 0;   // while silent, when to ask for an output again

    // While silent, the clock runs from origin_ (a played frame) at runStart_ (ns).
    int64_t origin_ = 0;
    int64_t runStart_ = 0;
};

} // namespace korvane
