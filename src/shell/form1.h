#pragma once
// The main window: a tool bar of controls, the GL display panel mainDisp and
// the frequency label strip PBfrq. Start-up, device switching, the frame
// loop, navigation and the save commands. Main thread only, except
// Audio1Record, which the audio component calls on its service thread.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "render/camera.h"
#include "render/render_frame.h"
#include "render/still_frame.h"
#include "shell/fps_counter.h"
#include "shell/frame_stats.h"
#include "shell/gl_context.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QScrollBar;
class QTimer;

namespace korvane {

class TAudio;
class WaveService;
class GLSurface;
class RecordingToggle;
class FileWatch;

// What capture device n opens, for people.
QString DeviceTip(TAudio& audio, int n);
// Device n's entry in the list: "soundDev #n" for 0 to 8, a sound server's
// source by its description from 9 on.
QString DeviceCaption(TAudio& audio, int n);
// The device (0 to 8, or a source listed now) a name or number stands for:
// the number itself, the device's name, its whole description or the
// entry's caption; -1 for none.
int FindDevice(TAudio& audio, const QString& nameOrNumber);

class TForm1 : public QWidget {
public:
    struct Options {
        // The wave service the audio component gets (default: MakeWaveService).
        std::function<std::unique_ptr<WaveService>()> makeService;
        // The clock behind the frame-rate counter (default: local time in ms).
        std::function<int64_t()> clock;
        // Makes the rendering context (default: CreateGLContext as start-up asks).
        std::function<GLRC(GLDC)> createContext;
        // Runs in every frame after the scene, before the swap: tests and
        // benchmarks give frames a cost with it.
        std::function<void()> frameHook;
        // Called once a second with what the program measured of itself.
        std::function<void(const FrameStats::Period&)> onStats;
        // Where the window remembers its settings; empty: it remembers nothing.
        QString settingsFile;
        // Opens the sound once the first frame is on the screen (or
        // soundAtTheLatestMs on: a window never seen still records), so that
        // none of it holds up the window; otherwise the constructor does, and
        // the sound is there when it returns.
        bool soundAfterFirstFrame = false;
        int soundAtTheLatestMs = 1000;
    };
    TForm1();
    explicit TForm1(Options options);
    ~TForm1() override;

    // Controls, as the tool bar lays them out.
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QComboBox* devCombo = nullptr;
    QCheckBox* stereoSpec_check = nullptr;
    QCheckBox* sono_check = nullptr;
    QCheckBox* Hz_check = nullptr;
    QCheckBox* dB_check = nullptr;
    QCheckBox* col_check = nullptr;
    QCheckBox* boostHi_check = nullptr;
    QCheckBox* fps_Check = nullptr;
    QCheckBox* rot8_check = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* PBfrq = nullptr;
    QLabel* audioNote = nullptr;   // overruns and a lost device, in the tool bar
    QLabel* readout = nullptr;     // the bar under the pointer, in the tool bar
    QLabel* frozenNote = nullptr;  // shown while the picture is frozen
    QWidget* mainDisp = nullptr;
    QTimer* Timer1 = nullptr;
    RecordingToggle* recordToggle = nullptr;   // Ctrl+R: recording to a WAV file
    FileWatch* fileWatch = nullptr;            // Ctrl+O: a sound file played into the picture
    QMenu* PopupMenu1 = nullptr;

    TAudio* Audio1 = nullptr;
    GLDC glDC = nullptr;
    GLRC glRC = nullptr;
    uint32_t fontBase = 0;

    // View parameters and mouse state.
    Camera camera;
    float spinAngle = 0;
    FpsCounter fps;
    std::string lastFpsText;   // the text of the last frame drawn with it

    std::unique_ptr<AnalysisState> analysis;
    FreqAxisLayout axisLayout;
    std::string startupError;   // what stopped start-up, if anything did
    // Settings chosen for this run only, with the window's value for each
    // then (HoldForThisRun).
    QList<QPair<QString, QVariant>> heldSettings;

    void FormCreate();
    // Makes the audio component, lists the devices in the tool bar, adds the
    // record and open buttons and starts recording from the first device.
    // Once; nothing when start-up failed.
    void StartSound();
    void devComboChange();
    // The entries after the nine: the sound server's sources as listed now
    // (and the note when the server does not answer).
    void ListSources();
    // Plays a sound file and shows it as it is heard, then returns to the
    // capture device; false, with a message box, when it cannot be read.
    bool WatchFile(const QString& path);
    // Picks the entry a name or number stands for, as the user would; false
    // when there is none.
    bool SelectDevice(const QString& nameOrNumber);
    // Chooses a device that is not listed now (its server away, a source not
    // there yet) by its name: it is recorded as soon as it is listed.
    void AwaitDevice(const QString& name);
    // The device the user chose, by the name the settings remember; empty
    // before the sound has started.
    QString ChosenDevice() const { return chosenDevice_; }
    void Audio1BufferPlayed();
    void Audio1Record(const uint8_t* LP, const uint8_t* RP, uint16_t BufferSize);   // service thread
    void Timer1Timer();
    void mainDispResize();
    void ScrollBar1Change();
    void FormMouseWheel(int wheelDelta);
    void mainDispMouseDown(Qt::MouseButtons buttons);
    void mainDispMouseUp();
    void mainDispMouseMove(int x, int y);
    void mainDispDblClick();
    void FormResize();
    void DrawFreqAxis();
    void SaveScreenshot1Click();
    void SaveSonogram1Click();
    // Draw at most n frames a second (0: every tick); the analysis still
    // takes the newest window in each frame.
    void SetMaxFps(int n);
    int MaxFps() const { return maxFps_; }
    // Space: holds the analysis picture; the camera still moves. Again: live.
    void ToggleFreeze();
    bool Frozen() const { return scene_.frozen; }
    void ToggleFullScreen();
    // The bin under panel point (x, y) (logical pixels from the panel's top
    // left) into `readout`; empty off the spectrum plane.
    void ShowReadout(int x, int y);
    // Recording stopped by itself: say why and try again each second.
    void Audio1RecordStopped();
    // Once a second: the overrun note, and the figures for onStats.
    void StatsTick();

    // The save commands' work: empty on success, else why it failed.
    std::string SaveScreenshotTo(const std::string& path);
    std::string SaveSonogramTo(const std::string& path);

    // The client size in device pixels, as the viewport uses it.
    int ClientWidthPx() const;
    int ClientHeightPx() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void BuildControls();
    void LayOut();
    // The notes under the controls from `top`, each as wide as its text, on
    // as many lines as they need; the number of lines.
    int LayOutNotes(int top);
    QCheckBox* AddCheck(const char* name, const char* caption, bool on, int x, int w);
    // Every control of the tool bar passes the wheel to the scale, and
    // none takes the arrow keys from it by a click or a wheel turn.
    void KeepKeysOnTheScale();
    void ShowAudioNote(const QString& text);
    // Says once, on stderr and in the tool bar, that settings cannot be saved.
    void SettingsCannotBeSaved(const QString& why);
    // Once the sound has started, whose notes take the same place.
    void NoteUnsavableSettings();
    // Starts the lost recording again; stops trying once it runs.
    void RetryRecording();
    // Recording could not start or stopped: say so and try again, less often as tries fail.
    void RecordingWaits(const QString& why);
    QString AwaitedNote() const;
    SceneSwitches Switches() const;
    void SoundAfterFirstFrame();

    Options options_;
    char decimalSeparator_ = '.';   // the user's, as one Windows-1252 character
    GLSurface* surface_ = nullptr;
    QWidget* container_ = nullptr;
    SceneState scene_;
    StillFrame stillFrame_;   // leaves a picture that would not change on the screen
    FrameStats stats_;
    QTimer* statsTimer_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    QTimer* readoutTimer_ = nullptr;
    uint32_t notedOverruns_ = 0;
    int overrunNoteSeconds_ = 0;   // how long the overrun note still shows
    bool recordingLost_ = false;   // the chosen device is not recording: tried again
    bool awaiting_ = false;        // the chosen device has no number yet (chosenDevice_)
    QString chosenDevice_;
    bool settingsUnsaved_ = false;   // said once already
    uint64_t lastBlocks_ = 0;
    int quietSeconds_ = 0;       // seconds without a block from an open device
    bool quietNoted_ = false;    // the note says so
    QString devicesNote_;        // shown while the device list lacks a server's sources
    int maxFps_ = 0;
    QAction* otherRate_ = nullptr;   // the frame-rate menu's item for a cap it does not list
    bool readoutShown_ = false;      // the pointer is over the spectrum plane
    int readoutX_ = 0, readoutY_ = 0;
};

} // namespace korvane
