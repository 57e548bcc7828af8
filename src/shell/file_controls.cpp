/*
 * Builds the tool bar's file controls and ties them to a FilePlayback. The Open button, Ctrl+O and
 * a file dropped on the window or the surface all go through Open, which calls Play and shows a
 * warning box when it fails. Playback answers through two signals. holdsPicture enables, shows and
 * sizes the pause button, the slider and the Shift keys when a file starts or ends. changed
 * refreshes the slider's place, the pause button's words and the file's note. The slider counts
 * tenths of a second, so its values and the playback's seconds convert through kSliderSteps.
 */
#include "shell/file_controls.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QProxyStyle>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cmath>

#include "shell/file_playback.h"
#include "shell/notes_line.h"
#include "shell/tool_bar.h"

namespace korvane {
namespace {

// Slider units per second: a value of 125 is 12.5 s into the file.
constexpr int kSliderSteps = 10;   // a second
// The pause button shows what it does: pause, or while paused play on.
const QString kPauseText = QStringLiteral("\u275A\u275A");
const QString kResumeText = QStringLiteral("\u25B6");

// A click on the slider's groove jumps there rather than a page on.
class JumpingSliderStyle : public QProxyStyle {
public:
    // SH_Slider_AbsoluteSetButtons names the mouse buttons that move the handle straight to the
    // click. Returning LeftButton gives that to the left button, and every other hint is the base
    // style's.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QToolButton* Button(QWidget* parent, const char* name, const QString& text, const char* tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    // Tab only: a click on the button leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

// The first local file among the dropped URLs. It is empty when there is none, which the filter
// takes as a drag it does not handle.
QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

} // namespace

FileControls::FileControls(QWidget* window, QObject* surface, ToolBar* toolBar, FilePlayback* playback,
                           std::function<int32_t()> output)
    : QObject(window), window_(window), playback_(playback), notes_(toolBar->Notes()), output_(std::move(output))
{
    // The window must accept drops before drag events reach it at all. The surface is only
    // filtered, and only when it is given.
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    if (surface) surface->installEventFilter(this);
    open_ = Button(toolBar, "openButton", "Open",
                   "Play a sound file and watch it (Ctrl+O, or drop the file on the window; Ctrl+P pauses)");
    open_->setAccessibleName("Open a sound file");
    open_->setAccessibleDescription(open_->toolTip());
    connect(open_, &QToolButton::clicked, this, [this] { OpenClick(); });
    pause_ = Button(toolBar, "pauseButton", kPauseText, "Pause the file (Ctrl+P)");
    pause_->setAccessibleName("Pause");
    pause_->setAccessibleDescription("Pauses the file, or plays it on from where it was paused (Ctrl+P)");
    pause_->setEnabled(false);
    connect(pause_, &QToolButton::clicked, playback_, &FilePlayback::TogglePause);
    position_ = new QSlider(Qt::Horizontal, toolBar);
    position_->setObjectName("positionSlider");
    position_->setToolTip("Where the file plays: drag or click to move (Shift+Left and Shift+Right: 5 s back or on; "
                          "Shift+Home: the start)");
    position_->setAccessibleName("Position in the file");
    position_->setAccessibleDescription(position_->toolTip());
    position_->setFocusPolicy(Qt::TabFocus);
    position_->setEnabled(false);
    position_->setVisible(false);
    auto* style = new JumpingSliderStyle;
    // QWidget::setStyle does not take ownership, so the slider is made the style's parent and
    // deletes it.
    style->setParent(position_);
    position_->setStyle(style);
    // While dragged, the place is taken once the slider is let go. A click
    // on the groove has moved there already as it was pressed: let go where
    // it was pressed, it moves no more.
    connect(position_, &QSlider::valueChanged, this, [this](int v) {
        if (!position_->isSliderDown()) playback_->SeekTo(double(v) / kSliderSteps);
    });
    // Lets the release handler tell a drag that ended elsewhere from a groove click that has
    // already sought.
    connect(position_, &QSlider::sliderPressed, this, [this] { pressedAt_ = position_->value(); });
    connect(position_, &QSlider::sliderReleased, this, [this] {
        if (position_->value() != pressedAt_) playback_->SeekTo(double(position_->value()) / kSliderSteps);
    });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), window, [this] { OpenClick(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window, [this] { playback_->TogglePause(); });
    // Shifted, so the arrows and Home stay the scale's.
    moveKeys_ = {new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Left), window, [this] { playback_->SeekBy(-5); }),
                 new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Right), window, [this] { playback_->SeekBy(5); }),
                 new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Home), window, [this] { playback_->SeekTo(0); })};
    // The move keys stay off until a file holds the picture, and Enable turns them on together
    // with the slider.
    for (QShortcut* key : moveKeys_) key->setEnabled(false);
    connect(playback_, &FilePlayback::holdsPicture, this, &FileControls::Enable);
    connect(playback_, &FilePlayback::changed, this, &FileControls::Show);

    toolBar->Add(open_, 6, 1, 0, 21);
    toolBar->Add(pause_, 2, 1, 0, 21);
    toolBar->Add(position_, 4, 3, 140, 17, [] { return 140; });
}

void FileControls::OpenClick()
{
    const QString path = QFileDialog::getOpenFileName(window_, "Play a sound file", {}, kSoundFileFilter);
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) Open(path);
}

bool FileControls::Open(const QString& path)
{
    QString error;
    // Without an output getter, output 0 is asked for.
    if (playback_->Play(path, output_ ? output_() : 0, error)) return true;
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString("Cannot play this file.\n%1").arg(error), QMessageBox::Ok, window_);
    box->setObjectName("watchErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box window-modal and returns at once, and WA_DeleteOnClose frees it once it
    // is dismissed.
    box->open();
    return false;
}

bool FileControls::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
        auto* drag = static_cast<QDragMoveEvent*>(e);
        // Only drags carrying a local file are taken. Others go on to the base filter, so the
        // watched object handles them as usual.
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

void FileControls::Enable(bool on)
{
    pause_->setEnabled(on);
    for (QShortcut* key : moveKeys_) key->setEnabled(on);
    position_->setEnabled(on);
    position_->setVisible(on);
    const QSignalBlocker quiet(position_);
    // The range is the whole seconds plus one more: a 12.7 s file gives 12 * 10 + 10 = 130, so its
    // last part second can be reached. Signals are blocked so that a value clamped by the new
    // range does not seek.
    position_->setRange(0, static_cast<int>(std::floor(playback_->Seconds())) * kSliderSteps + kSliderSteps);
}

void FileControls::Show()
{
    // On each of the feed's ticks: the place, and the note when its words change.
    if (playback_->Playing() && !position_->isSliderDown()) {
        // Blocked so that this move does not reach valueChanged and seek the playback to where the
        // feed already is.
        const QSignalBlocker quiet(position_);
        position_->setValue(static_cast<int>(playback_->FedSeconds() * kSliderSteps));
    }
    const bool paused = playback_->Paused();
    // While paused the button shows and says what it will do next: play on.
    pause_->setText(paused ? kResumeText : kPauseText);
    pause_->setAccessibleName(paused ? "Play on" : "Pause");
    pause_->setToolTip(paused ? "Play the file on from here (Ctrl+P)" : "Pause the file (Ctrl+P)");
    // A new width makes the tool bar lay its notes out again, whole.
    notes_->Set(NoteSlot::File, playback_->StatusText());
}

} // namespace korvane
