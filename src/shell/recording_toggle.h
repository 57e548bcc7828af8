#pragma once
// Recording to a file: a tool-bar toggle (and Ctrl+R) that writes what the
// recorder captures to a WAV file through the recorder's capture stream,
// shows how long it has recorded, and notices when the recorder finished
// the file by itself (device switched or lost, window closed, write error).
#include <QObject>
#include <QString>

#include <string>

class QTimer;
class QToolButton;
class QWidget;

namespace korvane {

class TAudio;

class RecordingToggle : public QObject {
public:
    RecordingToggle(QWidget* window, QWidget* toolBar, TAudio* audio);

    QToolButton* button = nullptr;

    // Wide enough for the longest time it shows.
    int Width() const;
    // Starts writing to `path`: empty on success, else why not (nothing changes).
    std::string StartTo(const QString& path);
    // Finishes the file; recording goes on.
    void Stop();
    bool Recording() const { return !path_.isEmpty(); }
    QString Path() const { return path_; }
    // The last thing worth saying (saved, or why it stopped).
    QString Note() const { return note_; }
    // Brings the button up to date with the recorder.
    void Sync();

private:
    void Clicked();
    void CaptureStopped();   // the recorder stopped it: a write failed
    void Ended(const QString& note);
    void Show();
    void Tell(const QString& text);

    QWidget* window_;
    TAudio* audio_;
    QTimer* tick_ = nullptr;
    QString path_;
    QString note_;
};

} // namespace korvane
