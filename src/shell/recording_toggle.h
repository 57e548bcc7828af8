#pragma once
// Recording to a file: a tool-bar toggle (and Ctrl+R) that writes what the
// recorder captures to a WAV file through the recorder's capture stream,
// shows how long it has recorded, and notices when the recorder finished
// the file by itself (device switched, window closed, write error). A
// recording outgrowing its file goes on in "NAME (2).wav" and so on; one
// whose device went away and came back goes on in the same file.
#include <QObject>
#include <QString>

#include <string>

class QTimer;
class QToolButton;
class QWidget;

namespace korvane {

enum class NoteKind;

class NotesLine;
class TRecorder;
class SoundSession;
class ToolBar;

class RecordingToggle : public QObject {
public:
    // Its button goes into `toolBar`, its notes into the tool bar's notes' line.
    RecordingToggle(QWidget* window, ToolBar* toolBar, SoundSession* sound);

    QToolButton* button = nullptr;

    // Wide enough for the longest time it shows.
    int Width() const;
    // Starts writing to `path`: empty on success, else why not (nothing
    // changes). `fresh`: a file that exists already is left alone.
    std::string StartTo(const QString& path, bool fresh = false);
    // Finishes the file; recording goes on.
    void Stop();
    bool Recording() const { return !path_.isEmpty(); }
    QString Path() const { return path_; }
    // The file being written now: Path, or a later part of it.
    QString PartPath() const;
    // The last thing worth saying (saved, or why it stopped).
    QString Note() const { return note_; }
    // Brings the button up to date with the recorder.
    void Sync();

private:
    TRecorder& Recorder() const;
    std::string LastError() const;
    void Clicked();
    void CaptureStopped();   // the recorder stopped it: a write failed
    void Continued(int part);
    void Gap(int64_t ms);
    void Ended(const QString& note, NoteKind kind);
    QString Saved() const;
    int Parts() const;
    QString PathOfPart(int part) const;
    void Show();
    void Tell(const QString& text);

    QWidget* window_;
    SoundSession* sound_;
    NotesLine* notes_;
    QTimer* tick_ = nullptr;
    QString path_;
    QString note_;
};

} // namespace korvane
