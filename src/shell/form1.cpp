#include "shell/form1.h"

#include <GL/gl.h>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <cstdio>

#include "analysis/freq_axis.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"
#include "audio/audio.h"
#include "shell/freq_strip.h"
#include "render/gl_text.h"
#include "shell/gl_font.h"
#include "shell/gl_surface.h"
#include "shell/window_settings.h"
#include "shell/file_watch.h"
#include "shell/recording_toggle.h"
#include "shell/one_line.h"

namespace korvane {
namespace {

// How often, at most, the frame-rate text alone brings a still picture up to date.
constexpr int64_t kCounterOnlyMs = 250;

constexpr int kToolBarRow = 24;     // one row of controls
constexpr int kNoteLine = 16;       // a line of notes under them
constexpr int kStripHeight = 28;

const char* kBoostHint =
    "Boosts higher frequencies. DISTORTS the diagram - but makes it look more \"natural\" (approximated Phon-correction)";

} // namespace

TForm1::TForm1() : TForm1(Options{}) {}

TForm1::TForm1(Options options) : options_(std::move(options))
{
    if (!options_.makeService) options_.makeService = [] { return MakeWaveService(); };
    if (!options_.clock) options_.clock = LocalMilliseconds;
    const QString sep = QLocale::system().decimalPoint();
    if (sep.size() == 1 && sep[0].unicode() < 256) decimalSeparator_ = static_cast<char>(sep[0].unicode());
    if (!options_.createContext)
        options_.createContext = [](GLDC dc) { return CreateGLContext(dc, opDoubleBuffered, 32, 24, 0, 0, 0, 0); };
    setObjectName("Form1");
    setWindowTitle("Korvane R9 - real-time spectrum analyser and sonogram");
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
    // The tool bar is laid out for an 11-pixel sans-serif font.
    QFont small(QStringLiteral("Liberation Sans"));
    small.setPixelSize(11);
    setFont(small);
    BuildControls();

    // Opens maximised; restored it has the design size, centred.
    resize(704, 724);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    setWindowState(Qt::WindowMaximized);

    FormCreate();
    if (!options_.soundAfterFirstFrame)
        StartSound();
    else   // however long the first frame takes to be seen
        QTimer::singleShot(options_.soundAtTheLatestMs, this, [this] { SoundAfterFirstFrame(); });
    if (!options_.settingsFile.isEmpty()) {
        LoadWindowSettings(*this, options_.settingsFile);
        if (!options_.soundAfterFirstFrame) NoteUnsavableSettings();
    }
}

void TForm1::NoteUnsavableSettings()
{
    if (const QString why = SettingsUnwritable(options_.settingsFile); !why.isEmpty()) SettingsCannotBeSaved(why);
}

void TForm1::SettingsCannotBeSaved(const QString& why)
{
    if (settingsUnsaved_) return;
    settingsUnsaved_ = true;
    std::fprintf(stderr, "korvane: cannot save the settings in %s: %s\n",
                 qPrintable(OneLine(options_.settingsFile)), qPrintable(why));
    ShowAudioNote(QString("Settings will not be saved: %1").arg(why));
}

TForm1::~TForm1()
{
    // The component delivers into the analysis state on its own thread: stop
    // it before that state goes.
    delete Audio1;
    Audio1 = nullptr;
}

QCheckBox* TForm1::AddCheck(const char* name, const char* caption, bool on, int x, int w)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), Panel1);
    box->setObjectName(name);
    box->setChecked(on);
    box->setGeometry(x, 3, w, 17);
    return box;
}

void TForm1::BuildControls()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");

    Label1 = new QLabel("Scale", Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(6, 5, 27, 13);
    Label1->setToolTip("Scale time in order to analyze (sub)Bass");

    ScrollBar1 = new QScrollBar(Qt::Horizontal, Panel1);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->setGeometry(40, 3, 80, 16);
    ScrollBar1->setRange(kMinTimeScale, kMaxTimeScale);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setValue(1);
    // Qt turns a scroll bar's keys round by default; here Right raises the scale, as the thumb moves.
    ScrollBar1->setInvertedControls(false);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });

    devCombo = new QComboBox(Panel1);
    devCombo->setObjectName("devCombo");
    devCombo->setGeometry(128, 1, 119, 21);
    connect(devCombo, &QComboBox::activated, this, [this] { devComboChange(); });

    stereoSpec_check = AddCheck("stereoSpec_check", "stereoFFT", true, 256, 66);
    sono_check = AddCheck("sono_check", "&Sonogram", true, 324, 70);
    Hz_check = AddCheck("Hz_check", "&Hz", true, 410, 35);
    dB_check = AddCheck("dB_check", "dB", false, 448, 34);
    col_check = AddCheck("col_check", "&Colours", true, 485, 57);
    boostHi_check = AddCheck("boostHi_check", "Boost Hi", true, 545, 62);
    boostHi_check->setToolTip(kBoostHint);
    fps_Check = AddCheck("fps_Check", "&fps", true, 610, 35);
    rot8_check = AddCheck("rot8_check", "rot8", false, 648, 41);

    mainDisp = new QWidget(this);
    mainDisp->setObjectName("mainDisp");
    mainDisp->setAutoFillBackground(true);
    QPalette navy = mainDisp->palette();
    navy.setColor(QPalette::Window, QColor(0, 0, 128));
    mainDisp->setPalette(navy);

    surface_ = new GLSurface;
    surface_->onMouseDown = [this](Qt::MouseButtons b) { mainDispMouseDown(b); };
    surface_->onMouseUp = [this] { mainDispMouseUp(); };
    surface_->onMouseMove = [this](int x, int y) { mainDispMouseMove(x, y); };
    surface_->onDoubleClick = [this] { mainDispDblClick(); };
    surface_->onWheel = [this](int d) { FormMouseWheel(d); };
    surface_->onResize = [this] { mainDispResize(); };
    surface_->onExpose = [this] { stillFrame_.Forget(); };
    container_ = QWidget::createWindowContainer(surface_, mainDisp);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    PBfrq = new QLabel(Panel2);
    PBfrq->setObjectName("PBfrq");

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->addAction("&Save Screenshot\tCtrl+S", this, [this] { SaveScreenshot1Click(); });
    PopupMenu1->addAction("Save S&onogram\tCtrl+Shift+S", this, [this] { SaveSonogram1Click(); });
    PBfrq->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PBfrq, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(PBfrq->mapToGlobal(at)); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this, [this] { SaveScreenshot1Click(); });
    new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this, [this] { SaveSonogram1Click(); });
    new QShortcut(QKeySequence(Qt::Key_Space), this, [this] { ToggleFreeze(); });
    new QShortcut(QKeySequence(Qt::Key_F11), this, [this] { ToggleFullScreen(); });
    PopupMenu1->addSeparator();
    QMenu* rates = PopupMenu1->addMenu("&Frame rate");
    auto* rateGroup = new QActionGroup(rates);
    for (const int fps : {0, 60, 30, 15}) {
        QAction* a = rates->addAction(fps ? QString("At most %1 a second").arg(fps) : QString("Every tick"),
                                      this, [this, fps] { SetMaxFps(fps); });
        a->setCheckable(true);
        a->setChecked(fps == 0);
        a->setData(fps);
        rateGroup->addAction(a);
    }
    // A cap given on the command line that none of the above names.
    otherRate_ = rates->addAction(QString(), this, [this] { SetMaxFps(otherRate_->data().toInt()); });
    otherRate_->setCheckable(true);
    otherRate_->setVisible(false);
    rateGroup->addAction(otherRate_);
    PopupMenu1->addAction("&Freeze\tSpace", this, [this] { ToggleFreeze(); });
    PopupMenu1->addAction("F&ull screen\tF11", this, [this] { ToggleFullScreen(); });

    audioNote = new QLabel(Panel1);
    audioNote->setObjectName("audioNote");
    QPalette red = audioNote->palette();
    red.setColor(QPalette::WindowText, QColor(192, 0, 0));
    audioNote->setPalette(red);

    frozenNote = new QLabel("Frozen (Space goes live)", Panel1);
    frozenNote->setObjectName("frozenNote");
    QPalette blue = frozenNote->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 192));
    frozenNote->setPalette(blue);
    frozenNote->hide();

    readout = new QLabel(Panel1);
    readout->setObjectName("readout");
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    statsTimer_ = new QTimer(this);
    statsTimer_->setObjectName("statsTimer");
    statsTimer_->setInterval(1000);
    connect(statsTimer_, &QTimer::timeout, this, [this] { StatsTick(); });
    statsTimer_->start();
    // The bar under a still pointer keeps moving with the sound: read it
    // again a few times a second, not in every frame.
    readoutTimer_ = new QTimer(this);
    readoutTimer_->setInterval(200);
    connect(readoutTimer_, &QTimer::timeout, this, [this] {
        if (readoutShown_ && !scene_.frozen) ShowReadout(readoutX_, readoutY_);
    });
    readoutTimer_->start();
    retryTimer_ = new QTimer(this);
    retryTimer_->setInterval(1000);
    connect(retryTimer_, &QTimer::timeout, this, [this] { RetryRecording(); });

    KeepKeysOnTheScale();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(10);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    LayOut();
}

void TForm1::KeepKeysOnTheScale()
{
    for (QWidget* control : Panel1->findChildren<QWidget*>()) {
        // The wheel steps the time scale wherever the pointer is, over the
        // tool bar's controls too, which would otherwise take it for themselves.
        control->installEventFilter(this);
        // Neither a wheel turn nor a click takes the arrow keys from the
        // scale; Tab still reaches every control.
        if (control != ScrollBar1 && (control->focusPolicy() & Qt::ClickFocus)) control->setFocusPolicy(Qt::TabFocus);
    }
    Panel1->installEventFilter(this);
    // The scroll bar is the active control: arrow keys step the scale,
    // unless the user has chosen another already.
    if (!focusWidget() || focusWidget() == ScrollBar1) ScrollBar1->setFocus(Qt::OtherFocusReason);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    // A note or the readout changed its text.
    if (watched == Panel1 && e->type() == QEvent::LayoutRequest) {
        LayOut();
        return false;
    }
    if (e->type() == QEvent::Wheel) {
        if (const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y(); delta != 0) FormMouseWheel(delta);
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::LayOut()
{
    const int w = width(), h = height();
    // The controls in their order, wrapping onto another row where the
    // window is too narrow for them; each keeps its caption's width.
    int x = 0, row = 0;
    auto place = [&](QWidget* control, int gap, int top, int cw, int height) {
        if (x > 0 && x + gap + cw > w - 4) {
            x = 0;
            ++row;
        }
        x += x > 0 ? gap : 6;
        control->setGeometry(x, row * kToolBarRow + top, cw, height);
        x += cw;
    };
    auto hinted = [](QWidget* control, int designWidth) { return std::max(designWidth, control->sizeHint().width()); };
    place(Label1, 0, 5, hinted(Label1, 27), 13);
    place(ScrollBar1, 7, 3, 80, 16);
    // Wide enough for the longest entry (a source's description), within reason.
    int widest = 0;
    for (int i = 0; i < devCombo->count(); ++i)
        widest = std::max(widest, devCombo->fontMetrics().horizontalAdvance(devCombo->itemText(i)));
    place(devCombo, 8, 1, std::clamp(widest + 40, 119, 260), 21);
    place(stereoSpec_check, 9, 3, hinted(stereoSpec_check, 66), 17);
    for (QCheckBox* box : {sono_check, Hz_check, dB_check, col_check, boostHi_check, fps_Check, rot8_check})
        place(box, 3, 3, hinted(box, 0), 17);
    if (recordToggle) place(recordToggle->button, 12, 1, recordToggle->Width(), 21);
    if (fileWatch) {
        place(fileWatch->openButton, 6, 1, hinted(fileWatch->openButton, 0), 21);
        place(fileWatch->PauseButton(), 2, 1, hinted(fileWatch->PauseButton(), 0), 21);
        if (!fileWatch->PositionSlider()->isHidden()) place(fileWatch->PositionSlider(), 4, 3, 140, 17);
    }

    // Under the controls, lines of their own for the notes, so that none is
    // ever cut: what is frozen, the device's state, the watched file; the
    // readout keeps the right end of the last line.
    const int notesTop = (row + 1) * kToolBarRow;
    const int lines = LayOutNotes(notesTop);
    Panel1->setGeometry(0, 0, w, notesTop + lines * kNoteLine + 2);
    Panel2->setGeometry(0, h - kStripHeight, w, kStripHeight);
    PBfrq->setGeometry(0, 0, w, kStripHeight);
    const int top = Panel1->height();
    mainDisp->setGeometry(0, top, w, std::max(0, h - top - kStripHeight));
    container_->setGeometry(0, 0, mainDisp->width(), mainDisp->height());
}

int TForm1::LayOutNotes(int top)
{
    const int w = width(), lineHeight = kNoteLine - 2;
    int x = 6, line = 0;
    QList<QLabel*> notes{frozenNote, audioNote};
    if (fileWatch) notes.append(fileWatch->status);
    for (QLabel* note : notes) {
        const bool shown = note == frozenNote ? Frozen() : !note->text().isEmpty();
        const int nw = std::min(note->sizeHint().width(), w - 12);
        if (!shown) {
            note->setGeometry(6, top, 0, lineHeight);
            continue;
        }
        if (x > 6 && x + nw > w - 6) {
            x = 6;
            ++line;
        }
        note->setGeometry(x, top + line * kNoteLine, nw, lineHeight);
        x += nw + 12;
    }
    // As wide as its longest reading, so that the lines stay put as the pointer moves.
    const int readoutWidth = std::min(readout->fontMetrics().horizontalAdvance("Right bin 192: 22.05 kHz, -100.0 dB") + 8, w - 12);
    if (x > 6 && x + readoutWidth > w - 6) ++line;
    readout->setGeometry(w - 6 - readoutWidth, top + line * kNoteLine, readoutWidth, lineHeight);
    return line + 1;
}

void TForm1::FormCreate()
{
    analysis = std::make_unique<AnalysisState>();
    scene_.analysis = analysis.get();
    scene_.decimalSeparator = decimalSeparator_;
    try {
        InitAnalysis(*analysis);
        DrawFreqAxis();
        ScrollBar1->setValue(analysis->window.timeScale);
        glDC = surface_;
        glRC = options_.createContext(glDC);
        ActivateGLContext(glDC, glRC);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        BuildFontLists(fontBase, "Arial", devicePixelRatio());
        scene_.fontBase = fontBase;
        DeactivateGLContext();
    } catch (const GLError& e) {
        // The window still opens; the frame loop then draws nothing.
        startupError = e.what();
        if (GLActivationDepth() > 0) DeactivateGLContext();
        glRC = nullptr;
        auto* box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                                    QString::fromStdString(startupError), QMessageBox::Ok, this);
        box->setObjectName("startupErrorBox");
        box->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(0, box, [box] { box->open(); });
        return;
    }

    camera.viewPanY = 1;
    ScrollBar1Change();
    KeepKeysOnTheScale();
    LayOut();
}

void TForm1::StartSound()
{
    if (!glRC || Audio1) return;   // no window to show it in, or started already
    Audio1 = new TAudio(this, options_.makeService());
    recordToggle = new RecordingToggle(this, Panel1, Audio1);
    recordToggle->ShowNote = [this](const QString& text) { ShowAudioNote(text); };
    fileWatch = new FileWatch(this, Panel1, glDC, Audio1, analysis->window);
    fileWatch->onJump = [this] { StartAfresh(*analysis); };
    // Made after the window was shown: Qt showed only the children it had.
    if (Panel1->isVisible())
        for (QWidget* c : Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c->isHidden() && !c->testAttribute(Qt::WA_WState_ExplicitShowHide)) c->show();
    KeepKeysOnTheScale();   // the buttons just made too
    LayOut();
    devCombo->clear();
    for (int n = 0; n <= 8; ++n) {
        Audio1->SetAudioDeviceID(n);
        devCombo->addItem(QString("soundDev #%1").arg(n), n);
        devCombo->setItemData(n, DeviceTip(*Audio1, n), Qt::ToolTipRole);
    }
    ListSources();
    Audio1->OnDevicesChanged = [this](TAudio*) { ListSources(); };
    TRecorder& r = *Audio1->Recorder;
    r.SetChannels(Stereo);
    r.SetSplitChannels(true);
    r.SetNoSamples(analysis->tables.windowLength);
    r.SetSampleRate(44100);
    // Nothing the user does yet: the window may be on the screen already.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    r.Triggered = true;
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


int TForm1::ClientWidthPx() const
{
    return static_cast<int>(std::lround(width() * devicePixelRatio()));
}

int TForm1::ClientHeightPx() const
{
    return static_cast<int>(std::lround(height() * devicePixelRatio()));
}

void TForm1::Timer1Timer()
{
    spinAngle = spinAngle + 0.3f;
    scene_.spinAngle = spinAngle;
    if (!glRC) return;   // start-up failed before the context existed
    const int W = ClientWidthPx(), H = ClientHeightPx();
    const bool showFps = fps_Check->isChecked();
    const int64_t now = showFps ? options_.clock() : 0;
    FrameAsk ask{camera.viewZoom, camera.viewYaw, camera.viewPanX, camera.viewPanY, Switches(), W, H, scene_.frozen,
                 0, analysis->window.timeScale.load(), decimalSeparator_, showFps, showFps ? lastFpsText : std::string()};
    if (ask.switches.rot8) ask.spinAngle = spinAngle;
    // Nothing the picture shows has changed: leave it on the screen. The
    // counter's own text, when nothing else changes, is brought up to date a
    // few times a second, which is also all it then counts.
    if (stillFrame_.Repeats(*analysis, ask) &&
        (!showFps || now - fps.fpsLastStamp < kCounterOnlyMs || fps.Peek(now, decimalSeparator_) == lastFpsText))
        return;
    try {
        ActivateGLContext(glDC, glRC);
    } catch (const GLError&) {
        return;   // said once at start-up; not on every tick
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    SetProjection(W, H);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    if (showFps) {
        glPushMatrix();
        glTranslatef(-1, 0.4f, -4);
        lastFpsText = fps.Tick(now, decimalSeparator_);
        ask.fpsText = lastFpsText;
        glColor3f(1, 1, 1);
        BeginText();
        PrintText(fontBase, lastFpsText, -0.5f, 0.9f);
        EndText();
        glPopMatrix();
    }
    stillFrame_.Drawing(*analysis, ask);
    glPushMatrix();
    ApplyCamera(camera);
    RenderFrame(scene_, ask.switches);
    glPopMatrix();
    stillFrame_.Drawn(*analysis);
    if (options_.frameHook) options_.frameHook();
    SwapGLBuffers(glDC, glRC);
    stats_.Frame(analysis->frameWindowAt, MonotonicNs());
    try {
        DeactivateGLContext();
    } catch (const GLError&) {
    }
    // The first frame is on the screen: now the sound (not within this tick).
    if (options_.soundAfterFirstFrame && surface_->isExposed())
        QTimer::singleShot(0, this, [this] { SoundAfterFirstFrame(); });
}

void TForm1::SoundAfterFirstFrame()
{
    if (!options_.soundAfterFirstFrame) return;
    options_.soundAfterFirstFrame = false;
    StartSound();
    if (options_.settingsFile.isEmpty()) return;
    // The device the window remembers, which needed the list; the note,
    // which the device's first note would have cleared.
    LoadDeviceSetting(*this, options_.settingsFile);
    NoteUnsavableSettings();
}

void TForm1::mainDispResize()
{
    stillFrame_.Forget();
    if (!glDC || !glRC) return;
    try {
        ActivateGLContext(glDC, glRC);
        SetProjection(ClientWidthPx(), ClientHeightPx());
        DeactivateGLContext();
    } catch (const GLError&) {
    }
}

void TForm1::ScrollBar1Change()
{
    analysis->window.timeScale = ScrollBar1->value();
    Timer1->stop();
    const long double perBlock = 1000.0L / (44100.0L / analysis->tables.windowLength);
    int interval = static_cast<int>(std::nearbyint(perBlock));
    if (maxFps_ > 0) interval = std::max(interval, (1000 + maxFps_ - 1) / maxFps_);
    Timer1->setInterval(interval);
    Timer1->start();
    FormResize();
}

void TForm1::FormResize()
{
    DrawFreqAxis();
}

void TForm1::DrawFreqAxis()
{
    FillBinX(analysis->binX);
    LayoutFreqLabels(analysis->binX, analysis->window.timeScale, decimalSeparator_, axisLayout);
    if (!PBfrq || PBfrq->width() <= 0) return;
    // In device pixels, so that the strip is sharp at any scale factor.
    const qreal dpr = devicePixelRatio();
    QImage strip(static_cast<int>(std::lround(PBfrq->width() * dpr)), static_cast<int>(std::lround(kStripHeight * dpr)),
                 QImage::Format_RGB32);
    // Set before painting, so that the painting is in logical units.
    strip.setDevicePixelRatio(dpr);
    PaintFreqStrip(strip, axisLayout);
    PBfrq->setPixmap(QPixmap::fromImage(strip));
}

void TForm1::resizeEvent(QResizeEvent*)
{
    LayOut();
    if (analysis) FormResize();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    Timer1->stop();   // no frame after this
    options_.soundAfterFirstFrame = false;   // nor a sound to open
    if (!options_.settingsFile.isEmpty() && !SaveWindowSettings(*this, options_.settingsFile)) {
        const QString why = SettingsUnwritable(options_.settingsFile);
        SettingsCannotBeSaved(why.isEmpty() ? QString("it could not be written") : why);
    }
    e->accept();
}

} // namespace korvane
