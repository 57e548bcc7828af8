#include "shell/video_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>

#include <algorithm>
#include <chrono>

#include "shell/file_controls.h"
#include "shell/gl_font.h"
#include "shell/notes_line.h"
#include "shell/one_line.h"

namespace korvane {
namespace {

const char* kVideoFilter = "MP4 video, H.264 and AAC (*.mp4);;WebM video, VP9 and Opus (*.webm)";
// A queued call a frame would swamp the window's event loop at small sizes.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
constexpr int kJobNice = 10;

} // namespace

VideoCommand::VideoCommand(QWidget* window, NotesLine* notes, std::function<VideoView()> view)
    : QObject(window), window_(window), notes_(notes), view_(std::move(view))
{
    action_ = new QAction(QString::fromUtf8("Make a &video of a file\u2026"), this);
    action_->setObjectName("makeVideoAction");
    connect(action_, &QAction::triggered, this, [this] { Ask(); });
}

VideoCommand::~VideoCommand()
{
    Stop();
}

void VideoCommand::AddTo(QMenu* menu)
{
    menu->addAction(action_);
}

void VideoCommand::Ask()
{
    if (Running()) return;
    QFileDialog open(window_, "Make a video of a sound file", {}, kSoundFileFilter);
    open.setObjectName("videoSoundDialog");
    open.setAcceptMode(QFileDialog::AcceptOpen);
    open.setFileMode(QFileDialog::ExistingFile);
    if (open.exec() != QDialog::Accepted || open.selectedFiles().isEmpty()) return;
    const QFileInfo input(open.selectedFiles().front());

    // The dialog asks before replacing a file, so the job may replace it.
    QFileDialog save(window_, "Save the video", input.absolutePath(), kVideoFilter);
    save.setObjectName("videoDialog");
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.setDefaultSuffix("mp4");
    connect(&save, &QFileDialog::filterSelected, &save,
            [&save](const QString& filter) { save.setDefaultSuffix(filter.contains("*.webm") ? "webm" : "mp4"); });
    save.selectFile(input.completeBaseName() + ".mp4");
    if (save.exec() != QDialog::Accepted || save.selectedFiles().isEmpty()) return;
    Start(input.filePath(), save.selectedFiles().front());
}

MakeVideoEntry* VideoCommand::Entry(QString& why)
{
    if (entry_) return entry_;
    QStringList tried;
    if (!module.isEmpty()) tried << module;
    else {
        const QDir dir(QCoreApplication::applicationDirPath());
        tried << dir.filePath(kVideoModuleName) << QDir::cleanPath(dir.filePath(KORVANE_MODULE_DIR "/") + kVideoModuleName);
    }
    for (const QString& file : tried) {
        if (!QFileInfo::exists(file)) continue;
        // Kept loaded to the end: a job's threads may still be in it.
        QLibrary lib(file);
        lib.setLoadHints(QLibrary::PreventUnloadHint);
        if (auto* f = reinterpret_cast<MakeVideoEntry*>(lib.resolve(kMakeVideoEntry))) return entry_ = f;
        why = lib.errorString();
        return nullptr;
    }
    why = QString("the video module %1 is not installed").arg(tried.back());
    return nullptr;
}

bool VideoCommand::Start(const QString& input, const QString& output)
{
    if (Running()) return false;
    QString why;
    MakeVideoEntry* make = Entry(why);
    if (!make) {
        Tell(QString("No video was made.\n%1").arg(OneLine(why)));
        return false;
    }
    VideoJob job;
    job.input = QFile::encodeName(input).toStdString();
    job.output = QFile::encodeName(output).toStdString();
    job.width = width;
    job.height = height;
    job.fps = fps;
    job.view = view_();
    job.overwrite = true;
    job.buildFont = PictureFontLists;
    output_ = output;
    stop_ = false;
    cancelled_ = false;
    notes_->Set(NoteSlot::Video, {});
    action_->setEnabled(false);

    // Modeless: the window stays in the user's hands meanwhile.
    const QString what = QString("Making %1 of %2").arg(QFileInfo(output).fileName(), QFileInfo(input).fileName());
    auto* dialog = new QProgressDialog(what, "Cancel", 0, 100, window_);
    dialog->setObjectName("videoProgress");
    dialog->setWindowTitle("Make a video");
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        cancelled_ = true;
        stop_ = true;
        if (progress_) progress_->setLabelText("Stopping\u2026");
    });
    dialog->setValue(0);
    dialog->show();
    progress_ = dialog;

    // The job's threads touch no widget: what they tell comes back queued to
    // this object, and a call still queued when it is deleted is dropped.
    const uint64_t run = ++runs_;
    job_ = std::thread([this, run, make, job = std::move(job)] {
        // The live picture comes first: the job and the threads it starts
        // (the renderer's, the encoders') yield to the window's.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kJobNice);
        auto next = std::chrono::steady_clock::now();
        VideoOutcome outcome;
        try {
            make(job, stop_, [this, run, &next](const VideoProgress& p) {
                const auto now = std::chrono::steady_clock::now();
                if (now < next) return;
                next = now + kProgressEvery;
                QMetaObject::invokeMethod(
                    this, [this, run, frame = p.frame, frames = p.frames] { Advanced(run, frame, frames); },
                    Qt::QueuedConnection);
            }, outcome);
        } catch (const std::exception& e) {
            // Nothing may leave the thread: the window would end.
            outcome.error = e.what();
        }
        QMetaObject::invokeMethod(this, [this, run, outcome] { Ended(run, outcome); }, Qt::QueuedConnection);
    });
    return true;
}

QProgressDialog* VideoCommand::Progress() const
{
    return progress_;
}

void VideoCommand::Advanced(uint64_t run, int64_t frame, int64_t frames)
{
    if (run != runs_ || !progress_ || !Running() || stop_) return;
    if (frames > 0)
        progress_->setValue(static_cast<int>(std::clamp<int64_t>(frame * 100 / frames, 0, 100)));
    else
        progress_->setRange(0, 0);   // the file does not say how long it is
}

void VideoCommand::Stop()
{
    if (!Running()) return;
    stop_ = true;
    job_.join();
    // A call of the job's still queued finds it ended and does nothing.
    if (progress_) progress_->deleteLater();
    progress_ = nullptr;
    action_->setEnabled(true);
}

void VideoCommand::Ended(uint64_t run, const VideoOutcome& outcome)
{
    if (run != runs_ || !Running()) return;   // stopped by the window: nothing to say
    job_.join();              // its thread's last act was to queue this call
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    progress_ = nullptr;
    action_->setEnabled(true);
    if (outcome.error.empty()) {
        QString note = "Saved " + output_;
        if (!outcome.note.empty()) note += " (" + QString::fromStdString(outcome.note) + ")";
        notes_->Set(NoteSlot::Video, OneLine(note));
    } else if (cancelled_) {
        notes_->Set(NoteSlot::Video, OneLine(QString("Video cancelled: nothing was saved at %1").arg(output_)));
    } else {
        Tell(QString("No video was made.\n%1").arg(OneLine(QString::fromStdString(outcome.error))));
    }
}

void VideoCommand::Tell(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                                window_);
    box->setObjectName("videoErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace korvane
