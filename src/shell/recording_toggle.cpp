/*
 * Runs the record button and Ctrl+R, which share one click handler: when not recording, a save
 * dialog picks a WAV path and StartTo hands the recorder an opened capture file; when recording, a
 * click stops it. The sound session's signals (stopped, continued into a new part, a gap) and a
 * 250 ms timer keep the button's clock, colours and the Recording note in step with the recorder.
 * Ended is where a recording's path is cleared and its closing note is set, and Show then redraws
 * the button from that state.
 */
#include "shell/recording_toggle.h"

#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include "audio/audio.h"
#include "shell/capture_file.h"
#include "shell/notes_line.h"
#include "shell/one_line.h"
#include "shell/sound_session.h"
#include "shell/tool_bar.h"

namespace korvane {
namespace {

const char* kIdleText = "\u25CF Rec";
const char* kHint = "Record what you hear and see to a WAV file (Ctrl+R starts and stops)";

// Hours are not wrapped, and minutes and seconds take two digits each: 3725 s gives "1:02:05".
QString Clock(uint64_t seconds)
{
    return QString("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

} // namespace

// The tool bar gets Width as a callback, so it can reserve room for the running clock.
RecordingToggle::RecordingToggle(QWidget* window, ToolBar* toolBar, SoundSession* sound)
    : QObject(window), window_(window), sound_(sound), notes_(toolBar->Notes())
{
    button = new QToolButton(toolBar);
    button->setObjectName("recordButton");
    button->setCheckable(true);
    button->setText(kIdleText);
    button->setToolTip(kHint);
    button->setAccessibleDescription(kHint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QToolButton::clicked, this, [this] { Clicked(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), window, [this] { Clicked(); });
    connect(sound_, &SoundSession::captureStopped, this, [this] { CaptureStopped(); });
    connect(sound_, &SoundSession::captureContinued, this, [this](int part) { Continued(part); });
    connect(sound_, &SoundSession::captureGap, this, [this](qint64 ms) { Gap(ms); });
    // Stopping or switching the device finishes the file.
    connect(sound_, &SoundSession::switched, this, [this] { Sync(); });
    tick_ = new QTimer(this);
    tick_->setInterval(250);
    connect(tick_, &QTimer::timeout, this, [this] { Sync(); });
    toolBar->Add(button, 12, 1, 0, 21, [this] { return Width(); });
}

TRecorder& RecordingToggle::Recorder() const
{
    return *sound_->Audio()->Recorder;
}

std::string RecordingToggle::LastError() const
{
    return sound_->Audio()->LastError;
}

// The longest clock caption plus 16 px, or the idle caption if that is wider, so the button keeps
// one width whether idle or recording (up to 99 hours).
int RecordingToggle::Width() const
{
    return std::max(button->sizeHint().width(), button->fontMetrics().horizontalAdvance("\u25CF 00:00:00 ") + 16);
}

void RecordingToggle::Clicked()
{
    if (Recording()) {
        Stop();
        return;
    }
    Show();   // the button stays off until a file is chosen
    QFileDialog dialog(window_, "Record to a WAV file", QString(), "WAV files (*.wav)");
    dialog.setObjectName("recordDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("wav");   // a name typed bare is a WAV file, and the Open dialog lists it
    dialog.selectFile(DefaultRecordingPath());
    // A cancelled dialog changes nothing; the button was already set back to unchecked by Show
    // above.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString path = dialog.selectedFiles().front();
    if (const std::string error = StartTo(path); !error.empty())
        Tell(QString("Could not record to %1: %2").arg(path, QString::fromStdString(error)));
}

// `fresh` goes to OpenCaptureFile as is; the recorder takes the stream and the part-file naming,
// and a failure there is reported through the audio's LastError.
std::string RecordingToggle::StartTo(const QString& path, bool fresh)
{
    if (Recording()) return "already recording to " + path_.toStdString();
    std::string error;
    const std::string name = QFile::encodeName(path).toStdString();
    // Checked before opening, so that a failure below deletes only a file that this call created,
    // never one the user already had.
    const bool existed = QFileInfo::exists(path);
    auto stream = OpenCaptureFile(name, error, fresh);
    if (!stream) return error;
    if (!Recorder().StartCapture(std::move(stream), CapturePartFiles(name))) {
        // Nothing is left of a file made for a recording that never began
        // (its header could not be written: a full disk), so that the same
        // name can be asked for again once there is room.
        if (!existed) ::unlink(name.c_str());
        return LastError();
    }
    path_ = path;
    // A new recording drops the previous one's closing note from the tool tip and the notes line.
    note_.clear();
    notes_->Set(NoteSlot::Recording, {});
    // The timer both moves the clock and lets Sync notice a recorder that stopped on its own.
    tick_->start();
    Show();
    return {};
}

void RecordingToggle::Stop()
{
    if (!Recording()) return;
    const bool finished = Recorder().StopCapture();
    // Saved() is evaluated before Ended clears path_, so the note still names the file and its
    // part count.
    if (finished)
        Ended(Saved(), NoteKind::Usual);
    else
        Ended(QString::fromStdString(LastError()), NoteKind::Error);
}

QString RecordingToggle::PartPath() const
{
    return PathOfPart(Parts());
}

int RecordingToggle::Parts() const
{
    // The recorder's count: a notice of the latest part may still be on its way.
    return Recording() ? Recorder().CapturePart() : 1;
}

// Part 1 is path_ itself; later parts take their names from CapturePartPath, which works on the
// encoded name and is decoded back.
QString RecordingToggle::PathOfPart(int part) const
{
    if (part <= 1) return path_;
    return QFile::decodeName(CapturePartPath(QFile::encodeName(path_).toStdString(), part).c_str());
}

QString RecordingToggle::Saved() const
{
    if (Parts() <= 1) return QString("Saved %1").arg(path_);
    // With three parts this reads "Saved a.wav in 3 files, the last" followed by part 3's path.
    return QString("Saved %1 in %2 files, the last %3").arg(path_).arg(Parts()).arg(PartPath());
}

void RecordingToggle::Sync()
{
    // Stopping or switching the device finishes the file.
    if (Recording() && !Recorder().Capturing) Ended(Saved(), NoteKind::Usual);
    Show();
}

void RecordingToggle::Continued(int part)
{
    if (!Recording()) return;
    // part - 1 names the file that filled up: on part 2, the note names path_ and then part 2's
    // path.
    note_ = QString("%1 is as long as a WAV file can be: recording goes on in %2")
                .arg(PathOfPart(part - 1), PathOfPart(part));
    notes_->Set(NoteSlot::Recording, OneLine(note_), NoteKind::Usual);
    Show();
}

void RecordingToggle::Gap(int64_t ms)
{
    if (!Recording()) return;
    note_ = QString("Recording went on in %1 after a gap of %2 s without sound")
                .arg(PartPath())
                .arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
    // With no kind given, the Recording slot's default applies, which is the error colour, unlike
    // the continuation note above.
    notes_->Set(NoteSlot::Recording, OneLine(note_));
    Show();
}

void RecordingToggle::CaptureStopped()
{
    if (!Recording()) return;
    const QString why = QString::fromStdString(LastError());
    // When there are several parts, the note gives the range from the first file to the last.
    const QString path = Parts() > 1 ? QString("%1 to %2").arg(path_, PartPath()) : path_;
    Ended(QString("Recording stopped: %1; what was recorded is kept in %2").arg(why, path), NoteKind::Error);
    // note_ was just set by Ended, so the box repeats the full closing note.
    Tell(note_);
}

void RecordingToggle::Ended(const QString& note, NoteKind kind)
{
    path_.clear();
    note_ = note;
    tick_->stop();
    // note_ keeps the raw text for the tool tip and the box; only the one-line label gets OneLine,
    // because a path may hold a newline.
    notes_->Set(NoteSlot::Recording, OneLine(note_), kind);
    Show();
}

void RecordingToggle::Show()
{
    button->setChecked(Recording());
    // Called by what a press does; the caption is a symbol and a clock.
    button->setAccessibleName(Recording() ? "Stop recording" : "Record");
    if (!Recording()) {
        button->setText(kIdleText);
        button->setToolTip(note_.isEmpty() ? QString(kHint) : note_ + "\n" + kHint);
        // Unset: the tool bar's own, as before the first recording.
        button->setPalette(QPalette());
        button->setFont(QFont());
        return;
    }
    // With no wave format or a zero byte rate the clock shows 0:00:00 instead of dividing by zero;
    // at 176400 bytes/s, 1764000 bytes read "0:00:10".
    const uint32_t perSecond = Recorder().WaveFormat ? Recorder().WaveFormat->nAvgBytesPerSec : 0;
    const uint64_t seconds = perSecond ? Recorder().CaptureBytes() / perSecond : 0;
    button->setText("\u25CF " + Clock(seconds));
    button->setToolTip(QString("Recording to %1 (Ctrl+R stops)").arg(PartPath()));
    // Copied from the tool bar's palette, so only the text roles turn red and every other role
    // matches the tool bar.
    QPalette red = button->parentWidget()->palette();
    red.setColor(QPalette::ButtonText, QColor(192, 0, 0));
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    button->setPalette(red);
    QFont bold = button->parentWidget()->font();
    bold.setBold(true);
    button->setFont(bold);
}

void RecordingToggle::Tell(const QString& text)
{
    // open() shows the box without blocking, and WA_DeleteOnClose frees it when it is dismissed.
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                                window_);
    box->setObjectName("recordingBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace korvane
