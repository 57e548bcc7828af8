#pragma once
// "Make a video of a file…": asks for a sound file and a video file, then
// makes the video of the window's current view (camera, check boxes, time
// scale) on a thread of its own, with a progress dialog whose Cancel stops
// it; says "Saved …" in the notes' line, or why not in a message box. One
// job at a time. The window goes on drawing and playing meanwhile: the job
// draws with a context of its own and reports back through queued calls.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "video/video_module.h"

class QAction;
class QMenu;
class QProgressDialog;
class QWidget;

namespace korvane {

class NotesLine;

class VideoCommand : public QObject {
public:
    // `view` tells the window's view when a job starts; the note goes into `notes`.
    VideoCommand(QWidget* window, NotesLine* notes, std::function<VideoView()> view);
    // Stops a running job and waits for its thread.
    ~VideoCommand() override;

    // The menu item, added to `menu`; disabled while a job runs.
    void AddTo(QMenu* menu);
    QAction* Action() const { return action_; }

    // Asks for the two files, then starts the job.
    void Ask();
    // Starts making `output` of `input` (replacing it); false when a job runs already.
    bool Start(const QString& input, const QString& output);
    bool Running() const { return job_.joinable(); }
    // Stops a running job, which removes what it began, and waits for its
    // thread (the window closing): no note, no box.
    void Stop();
    // The running job's progress dialog; nullptr when none runs.
    QProgressDialog* Progress() const;

    // The video's size and rate: the tool's defaults (tests make them small).
    int width = VideoJob{}.width, height = VideoJob{}.height, fps = VideoJob{}.fps;
    // The job's module; empty: beside the program, else in its library folder.
    QString module;

private:
    // `run` numbers the job that calls: an earlier job's calls are dropped.
    void Advanced(uint64_t run, int64_t frame, int64_t frames);
    void Ended(uint64_t run, const VideoOutcome& outcome);
    void Tell(const QString& text);
    // The module's entry, loaded on the first job; nullptr, with `why`, when it cannot be.
    MakeVideoEntry* Entry(QString& why);

    QWidget* window_;
    NotesLine* notes_;
    std::function<VideoView()> view_;
    QAction* action_ = nullptr;
    QPointer<QProgressDialog> progress_;
    QString output_;
    std::atomic<bool> stop_{false};
    bool cancelled_ = false;   // by the user, not by the window closing
    uint64_t runs_ = 0;        // jobs started
    std::thread job_;
    MakeVideoEntry* entry_ = nullptr;
};

} // namespace korvane
