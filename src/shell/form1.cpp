/*
 * Main window of the analyser. It builds the tool bar, the GL live view, the frequency strip and
 * the popup menu around one AnalysisState, which the view, the sound session and file playback all
 * use. Timer1 drives the view's frames at an interval derived from the block length and the scale.
 * Sound starts at once, or when the first frame is seen, or at a deadline, whichever comes first;
 * only then are file playback and its controls made and wired to the session. Closing saves the
 * settings, and the destructor stops playback and sound before the children go.
 */
#include "shell/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "analysis/analysis_constants.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"
#include "audio/audio.h"
#include "shell/control_names.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/freq_strip.h"
#include "shell/gl_surface.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/recording_toggle.h"
#include "shell/save_commands.h"
#include "shell/sound_session.h"
#include "shell/tool_bar.h"
#include "shell/video_command.h"
#include "shell/window_place.h"
#include "shell/window_settings.h"

namespace korvane {
namespace {

constexpr int kStripHeight = 28;
const char* kFrozenNote = "Frozen (Space goes live)";
const char* kBoostHint =
    "Boosts higher frequencies. DISTORTS the diagram - but makes it look more \"natural\" (approximated Phon-correction)";

} // namespace

TForm1::TForm1() : TForm1(Options{}) {}

TForm1::TForm1(Options options) : options_(std::move(options))
{
    // Without a factory of its own, the window opens the platform's wave service.
    if (!options_.makeService) options_.makeService = [] { return MakeWaveService(); };
    soundPending_ = options_.soundAfterFirstFrame;
    const QString sep = QLocale::system().decimalPoint();
    // Only a one-character separator below 256 fits the char handed to the view and the axis;
    // otherwise the member's default stays.
    if (sep.size() == 1 && sep[0].unicode() < 256) decimalSeparator_ = static_cast<char>(sep[0].unicode());
    setObjectName("Form1");
    setWindowTitle("Korvane R9 - real-time spectrum analyser and sonogram");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    // The tool bar is laid out for an 11-pixel sans-serif font.
    QFont small(QStringLiteral("Liberation Sans"));
    small.setPixelSize(11);
    setFont(small);
    // Made before BuildControls, because the view, the sound session and the settings are given
    // references into it.
    analysis = std::make_unique<AnalysisState>();
    BuildControls();
    NameTheControls(*this);

    // Opens maximised; restored it has the design size, centred, on the screen.
    resize(704, 724);
    FitOnScreen(this, true);
    setWindowState(Qt::WindowMaximized);

    FormCreate();
    // StartSound does nothing unless FormCreate has started the view.
    if (!soundPending_)
        StartSound();
    else   // however long the first frame takes to be seen
        QTimer::singleShot(options_.soundAtTheLatestMs, this, [this] { SoundAfterFirstFrame(); });
    settings->Load();
    FitOnScreen(this);   // a place remembered from a larger screen
    // With sound pending, this note waits for SoundAfterFirstFrame, after the remembered device
    // has been loaded.
    if (!soundPending_) settings->NoteIfUnsavable();
}

TForm1::~TForm1()
{
    // The file's player plays on the component's outputs, and the component
    // delivers into the analysis state on its own thread: both stop first.
    delete fileControls;
    // fileControls was given playback, so it goes first. The session then closes before Qt deletes
    // the children, and Audio1, which came from the session, is dropped.
    delete playback;
    sound->Close();
    Audio1 = nullptr;
}

void TForm1::BuildControls()
{
    Panel1 = new ToolBar(this);
    notes = Panel1->Notes();
    Label1 = new QLabel("Sc&ale", Panel1);
    Label1->setObjectName("Label1");
    Label1->setToolTip("Scale time in order to analyze (sub)Bass");
    ScrollBar1 = new QScrollBar(Qt::Horizontal, Panel1);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->setRange(kMinTimeScale, kMaxTimeScale);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setValue(1);
    // Qt turns a scroll bar's keys round by default; here Right raises the scale, as the thumb moves.
    ScrollBar1->setInvertedControls(false);
    // Every change of value, whether from the bar, the wheel, the keys or the settings, resets the
    // time scale and the frame timer.
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    Label1->setBuddy(ScrollBar1);
    devCombo = new QComboBox(Panel1);
    devCombo->setObjectName("devCombo");
    connect(devCombo, &QComboBox::activated, this, [this] { devComboChange(); });
    Panel1->SetScale(ScrollBar1);
    Panel1->Add(Label1, 0, 5, 27, 13);
    Panel1->Add(ScrollBar1, 7, 3, 80, 16, [] { return 80; });
    Panel1->Add(devCombo, 8, 1, 119, 21, [this] { return DeviceListWidth(devCombo); });
    // Each box gets its object name and starting state and joins the tool bar in order.
    auto check = [this](QCheckBox*& box, const char* name, const char* caption, bool on, int gap, int width) {
        box = new QCheckBox(QString::fromUtf8(caption), Panel1);
        box->setObjectName(name);
        box->setChecked(on);
        Panel1->Add(box, gap, 3, width, 17);
    };
    check(stereoSpec_check, "stereoSpec_check", "stereoFF&T", true, 9, 66);
    check(sono_check, "sono_check", "&Sonogram", true, 3, 0);
    check(Hz_check, "Hz_check", "&Hz", true, 3, 0);
    check(dB_check, "dB_check", "d&B", false, 3, 0);
    check(col_check, "col_check", "&Colours", true, 3, 0);
    check(boostHi_check, "boostHi_check", "Boost H&i", true, 3, 0);
    boostHi_check->setToolTip(kBoostHint);
    check(fps_Check, "fps_Check", "&fps", true, 3, 0);
    check(rot8_check, "rot8_check", "&rot8", false, 3, 0);
    // The tool bar's wheel steps the scale too, and its changes of size lay the whole window out
    // again.
    Panel1->onWheel = [this](int delta) { FormMouseWheel(delta); };
    Panel1->onChanged = [this] { LayOut(); };

    mainDisp = new QWidget(this);
    mainDisp->setObjectName("mainDisp");
    mainDisp->setAutoFillBackground(true);
    QPalette navy = mainDisp->palette();
    navy.setColor(QPalette::Window, QColor(0, 0, 128));
    mainDisp->setPalette(navy);
    // Lambdas, so the view reads the check boxes each time it asks rather than keeping copies.
    LiveView::Options look{options_.clock, options_.createContext, options_.frameHook, [this] { return Switches(); },
                           [this] { return fps_Check->isChecked(); }};
    view = new LiveView(this, mainDisp, *analysis, decimalSeparator_, std::move(look));
    GLSurface* surface = view->Surface();
    surface->onMouseDown = [this](Qt::MouseButtons b) { mainDispMouseDown(b); };
    surface->onMouseUp = [this] { mainDispMouseUp(); };
    surface->onMouseMove = [this](int x, int y) { mainDispMouseMove(x, y); };
    surface->onDoubleClick = [this] { mainDispDblClick(); };
    surface->onWheel = [this](int d) { FormMouseWheel(d); };
    surface->onResize = [this] { mainDispResize(); };
    connect(view, &LiveView::readoutChanged, notes, &NotesLine::SetReadout);
    connect(view, &LiveView::frozenChanged, this, [this](bool on) { notes->Set(NoteSlot::Frozen, on ? kFrozenNote : ""); });
    // capChanged reruns ScrollBar1Change, which asks the view for the frame interval again.
    connect(view, &LiveView::capChanged, this, [this] { ScrollBar1Change(); });

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    PBfrq = new QLabel(Panel2);
    PBfrq->setObjectName("PBfrq");
    BuildMenu();

    // The session delivers into analysis->window, the same window that file playback feeds.
    sound = new SoundSession(this, analysis->window);
    connect(sound, &SoundSession::noteChanged, this, [this](const QString& n) { notes->Set(NoteSlot::Device, n); });
    connect(sound, &SoundSession::entriesChanged, this, [this] {
        ShowDeviceEntries(devCombo, sound->Entries(), sound->CurrentEntry());
        LayOut();   // the list may be wider or narrower now
    });
    connect(sound, &SoundSession::bufferPlayed, this, [this] { Audio1BufferPlayed(); });
    // Each second the session reports blocks and overruns; the view's stats close a period, which
    // goes to onStats when that is set.
    connect(sound, &SoundSession::secondPassed, this, [this](quint64 blocks, quint32 overruns) {
        const FrameStats::Period period = view->Stats().Close(blocks, overruns);
        if (options_.onStats) options_.onStats(period);
    });
    auto* seconds = new QTimer(this);
    seconds->setObjectName("statsTimer");
    seconds->setInterval(1000);
    // Ticks the session once a second, whatever the frame rate.
    connect(seconds, &QTimer::timeout, sound, &SoundSession::Tick);
    seconds->start();
    settings = std::make_unique<WindowSettings>(
        options_.settingsFile,
        WindowSettings::Parts{this,
                              {stereoSpec_check, sono_check, Hz_check, dB_check, col_check, boostHi_check, fps_Check,
                               rot8_check},
                              ScrollBar1, &view->camera, sound, notes});

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setTimerType(Qt::PreciseTimer);
    // A starting interval only; ScrollBar1Change sets the one actually used.
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
    LayOut();
}

void TForm1::BuildMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction("&Save Screenshot\tCtrl+S", this, [this] { SaveScreenshot1Click(); });
    PopupMenu1->addAction("Save S&onogram\tCtrl+Shift+S", this, [this] { SaveSonogram1Click(); });
    // The lambda gives the camera, the switches and the scale as they stand when the command asks.
    video = new VideoCommand(this, notes, [this] { return VideoView{view->camera, Switches(), ScrollBar1->value()}; });
    video->AddTo(PopupMenu1);
    // The menu opens at the pointer on a right-click on the frequency strip.
    PBfrq->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PBfrq, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(PBfrq->mapToGlobal(at)); });
    // Parented to the window, so these keys work whichever of its children has focus.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this, [this] { SaveScreenshot1Click(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this, [this] { SaveSonogram1Click(); });
    new QShortcut(QKeySequence(Qt::Key_Space), this, [this] { ToggleFreeze(); });
    new QShortcut(QKeySequence(Qt::Key_F11), this, [this] { ToggleFullScreen(); });
    PopupMenu1->addSeparator();
    view->AddRateMenu(PopupMenu1);
    PopupMenu1->addAction("&Freeze\tSpace", this, [this] { ToggleFreeze(); });
    PopupMenu1->addAction("F&ull screen\tF11", this, [this] { ToggleFullScreen(); });
}

void TForm1::FocusTheScale()
{
    // The scroll bar is the active control: arrow keys step the scale,
    // unless the user has chosen another already.
    if (!focusWidget() || focusWidget() == ScrollBar1) ScrollBar1->setFocus(Qt::OtherFocusReason);
}

void TForm1::LayOut()
{
    const int w = width(), h = height();
    // Panel1 lays itself out at this width and returns where the area below it starts. The view
    // fills from there down to the strip: 724 high with a tool bar of 50 leaves 724 - 50 - 28 =
    // 646, never below 0.
    const int top = Panel1->LayOut(w);
    Panel2->setGeometry(0, h - kStripHeight, w, kStripHeight);
    PBfrq->setGeometry(0, 0, w, kStripHeight);
    mainDisp->setGeometry(0, top, w, std::max(0, h - top - kStripHeight));
    view->Container()->setGeometry(0, 0, mainDisp->width(), mainDisp->height());
}

void TForm1::FormCreate()
{
    // The analysis is set up before the axis, which reads its binX and its time scale.
    InitAnalysis(*analysis);
    DrawFreqAxis();
    ScrollBar1->setValue(analysis->window.timeScale);
    if (!view->Start(startupError)) {
        // The window still opens; the frame loop then draws nothing.
        auto* box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                                    QString::fromStdString(startupError), QMessageBox::Ok, this);
        box->setObjectName("startupErrorBox");
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Queued, so the box opens once the event loop runs, after the constructor has returned.
        QTimer::singleShot(0, box, [box] { box->open(); });
        return;
    }
    ScrollBar1Change();
    FocusTheScale();
    LayOut();
}

void TForm1::StartSound()
{
    if (!view->Started() || Audio1) return;   // no window to show it in, or started already
    sound->Start(options_.makeService(), analysis->tables.windowLength);
    Audio1 = sound->Audio();
    // Made only now, because it plays on the session's wave service.
    playback = new FilePlayback(this, Audio1->Service(), analysis->window);
    // While the file holds the picture, the session holds capture; a jump starts the analysis
    // afresh; and the session stops the file before it switches.
    connect(playback, &FilePlayback::holdsPicture, sound, &SoundSession::HoldCapture);
    connect(playback, &FilePlayback::jumped, this, [this] { StartAfresh(*analysis); });
    connect(sound, &SoundSession::aboutToSwitch, playback, &FilePlayback::Stop);
    recordToggle = new RecordingToggle(this, Panel1, sound);
    // A file plays on the output of the chosen input's number, when it has one.
    fileControls = new FileControls(this, view->Surface(), Panel1, playback, [this] { return Audio1->AudioDeviceID(); });
    FocusTheScale();
    LayOut();
    // setCurrentIndex raises no activated signal, so the choice is applied here explicitly.
    devCombo->setCurrentIndex(0);
    devComboChange();
}

SceneSwitches TForm1::Switches() const
{
    SceneSwitches s;
    s.sono = sono_check->isChecked();
    s.rot8 = rot8_check->isChecked();
    s.dB = dB_check->isChecked();
    s.Hz = Hz_check->isChecked();
    s.col = col_check->isChecked();
    s.stereoSpec = stereoSpec_check->isChecked();
    s.boostHi = boostHi_check->isChecked();
    return s;
}

void TForm1::devComboChange()
{
    const QVariant device = devCombo->currentData();
    if (device.isValid()) sound->Choose(device.toInt());
}

bool TForm1::SelectDevice(const QString& nameOrNumber) { return sound->Select(nameOrNumber); }
// False until the sound has started, since the file controls are made only then.
bool TForm1::WatchFile(const QString& path) { return fileControls && fileControls->Open(path); }

void TForm1::Audio1BufferPlayed()
{
    // Only the component's own player raises it; the window's files play
    // through a player of their own, which never does.
    setWindowTitle(windowTitle() + ".");
}

void TForm1::Timer1Timer()
{
    view->Frame();
    // The first frame is on the screen: now the sound (not within this tick).
    if (soundPending_ && view->Seen()) QTimer::singleShot(0, this, [this] { SoundAfterFirstFrame(); });
}

void TForm1::SoundAfterFirstFrame()
{
    // Timer ticks between the queueing and this call can queue it again; the flag makes every
    // later call return.
    if (!soundPending_) return;
    soundPending_ = false;
    StartSound();
    // The device the window remembers, which needed the list.
    settings->LoadDevice();
    settings->NoteIfUnsavable();
}

void TForm1::mainDispResize() { view->Resized(); }

void TForm1::ScrollBar1Change()
{
    analysis->window.timeScale = ScrollBar1->value();
    // Stopped and restarted so the new interval counts from now.
    Timer1->stop();
    // The milliseconds one window length lasts at kSampleRate: with 44,100 and 1,024 that is 1,000
    // / (44,100 / 1,024) ≈ 23.2, rounded to 23, which the view turns into a frame interval.
    const long double perBlock = 1000.0L / (static_cast<long double>(kSampleRate) / analysis->tables.windowLength);
    Timer1->setInterval(view->FrameIntervalMs(static_cast<int>(std::nearbyint(perBlock))));
    Timer1->start();
    FormResize();
    view->FollowPointer();   // the same bar now stands for other frequencies
}

// One step per wheel event, whatever its size: below zero lowers the scale and above zero raises
// it, within the bar's range. setValue then runs ScrollBar1Change.
void TForm1::FormMouseWheel(int wheelDelta)
{
    if (wheelDelta < 0) {
        if (ScrollBar1->value() > ScrollBar1->minimum()) ScrollBar1->setValue(ScrollBar1->value() - 1);
    } else if (ScrollBar1->value() < ScrollBar1->maximum()) {
        ScrollBar1->setValue(ScrollBar1->value() + 1);
    }
}

void TForm1::mainDispMouseDown(Qt::MouseButtons buttons)
{
    ScrollBar1->setFocus(Qt::MouseFocusReason);   // a click on the picture gives the keys back to it: Space, arrows
    view->MouseDown(buttons);
}
void TForm1::mainDispMouseUp() { view->MouseUp(); }
void TForm1::mainDispMouseMove(int x, int y) { view->MouseMove(x, y); }
void TForm1::mainDispDblClick() { view->DoubleClick(); }
void TForm1::FormResize() { DrawFreqAxis(); }

void TForm1::DrawFreqAxis()
{
    // Bin positions come first, then the labels for the current time scale. The strip is drawn
    // only once it has a width, at the screen's pixel ratio.
    FillBinX(analysis->binX);
    LayoutFreqLabels(analysis->binX, analysis->window.timeScale, decimalSeparator_, axisLayout);
    if (PBfrq && PBfrq->width() > 0) PBfrq->setPixmap(FreqStripPixmap(PBfrq->width(), kStripHeight, devicePixelRatio(), axisLayout));
}

void TForm1::SaveScreenshot1Click()
{
    const std::string path = AskPicturePath(this, "Save Screenshot");
    // An empty path means the dialog was cancelled; the outcome of the save goes to
    // ReportSaveError.
    if (!path.empty()) ReportSaveError(this, path, SaveScreenshotTo(path));
}

void TForm1::SaveSonogram1Click()
{
    const std::string path = AskPicturePath(this, "Save Sonogram");
    if (!path.empty()) ReportSaveError(this, path, SaveSonogramTo(path));
}

std::string TForm1::SaveScreenshotTo(const std::string& path) { return view->SaveScreenshotTo(path); }
std::string TForm1::SaveSonogramTo(const std::string& path) { return SaveSonogram(*analysis, path); }
void TForm1::SetMaxFps(int n) { view->SetMaxFps(n); }
void TForm1::ToggleFreeze() { view->ToggleFreeze(); }
bool TForm1::Frozen() const { return view->Frozen(); }
// XOR flips only the full-screen flag, so a maximised window is maximised again on leaving full
// screen.
void TForm1::ToggleFullScreen() { setWindowState(windowState() ^ Qt::WindowFullScreen); }

void TForm1::resizeEvent(QResizeEvent*)
{
    LayOut();
    // FormResize needs the analysis; the guard skips it while there is none.
    if (analysis) FormResize();
}

void TForm1::wheelEvent(QWheelEvent* e)
{
    // Wheel turns that are only horizontal are ignored.
    if (e->angleDelta().y() != 0) FormMouseWheel(e->angleDelta().y());
}

void TForm1::closeEvent(QCloseEvent* e)
{
    Timer1->stop();         // no frame after this
    soundPending_ = false;  // nor a sound to open
    video->Stop();          // a video being made is removed
    settings->Save();
    // Every close is accepted once the timer, the pending sound and the video have stopped and the
    // settings are saved.
    e->accept();
}

} // namespace korvane
