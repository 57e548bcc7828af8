#pragma once
// The controls of file playback: Open (Ctrl+O, or a file dropped on the
// window), pause (Ctrl+P), the place slider and its keys (Shift+Left,
// Shift+Right, Shift+Home), the error box and the file's note. They steer
// a FilePlayback and show what it says. Main thread only.
#include <QObject>
#include <QList>
#include <QString>

#include <functional>

class QShortcut;
class QSlider;
class QToolButton;
class QWidget;

namespace korvane {

class FilePlayback;
class NotesLine;
class ToolBar;

// The Open dialog's filters; the video command asks for its sound the same way.
inline constexpr const char* kSoundFileFilter =
    "Sound files (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff *.au *.w64 *.caf);;All files (*)";

class FileControls : public QObject {
public:
    // Files dropped on `window` or on `surface` (the GL panel's window) are
    // played; `output` tells the output to ask for when a file starts.
    FileControls(QWidget* window, QObject* surface, ToolBar* toolBar, FilePlayback* playback,
                 std::function<int32_t()> output);

    // Plays `path`, with a message box when it cannot.
    bool Open(const QString& path);

    QToolButton* OpenButton() const { return open_; }
    QToolButton* PauseButton() const { return pause_; }
    QSlider* PositionSlider() const { return position_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OpenClick();
    void Enable(bool on);   // a file started or ended
    void Show();            // the playback changed

    QWidget* window_;
    FilePlayback* playback_;
    NotesLine* notes_;
    std::function<int32_t()> output_;
    QToolButton* open_ = nullptr;
    QToolButton* pause_ = nullptr;
    QSlider* position_ = nullptr;
    int pressedAt_ = 0;   // the slider's value as it was pressed
    QList<QShortcut*> moveKeys_;
};

} // namespace korvane
