#pragma once
// The main window: the controls, the GL display panel mainDisp and the
// frequency label strip PBfrq, and the parts each feature lives in, put
// together here; each handler forwards to the part it belongs to. Main
// thread only.
#include <QWidget>

#include <memory>
#include <string>

#include "analysis/analysis_state.h"
#include "analysis/freq_axis.h"
#include "shell/form_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QScrollBar;
class QTimer;

namespace korvane {

class TAudio;
class SoundSession;
class LiveView;
class ToolBar;
class NotesLine;
class RecordingToggle;
class FilePlayback;
class FileControls;
class VideoCommand;
class WindowSettings;
struct SceneSwitches;

class TForm1 : public QWidget {
public:
    using Options = FormOptions;
    TForm1();
    explicit TForm1(Options options);
    ~TForm1() override;

    // Controls.
    ToolBar* Panel1 = nullptr;   // the tool bar, with the notes' line under its controls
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
    QWidget* mainDisp = nullptr;
    QTimer* Timer1 = nullptr;
    QMenu* PopupMenu1 = nullptr;

    // What start-up makes.
    TAudio* Audio1 = nullptr;   // the sound session's
    std::unique_ptr<AnalysisState> analysis;
    FreqAxisLayout axisLayout;
    std::string startupError;   // what stopped start-up, if anything did

    // The parts.
    SoundSession* sound = nullptr;             // the device, its list, notes and figures
    LiveView* view = nullptr;                  // the picture on mainDisp
    NotesLine* notes = nullptr;                // under the tool bar's controls
    RecordingToggle* recordToggle = nullptr;   // Ctrl+R: recording to a WAV file
    FilePlayback* playback = nullptr;          // a sound file played into the picture
    FileControls* fileControls = nullptr;      // Ctrl+O, Ctrl+P and the place slider
    VideoCommand* video = nullptr;             // the strip menu's "Make a video of a file…"
    std::unique_ptr<WindowSettings> settings;

    void FormCreate();
    // Starts the sound: the devices, the record and open buttons, recording
    // from the first device. Once; nothing when start-up failed.
    void StartSound();
    void devComboChange();
    // Picks the entry a name or number stands for, as the user would; false
    // when there is none.
    bool SelectDevice(const QString& nameOrNumber);
    // Plays a sound file into the picture; false, with a message box, when it cannot be read.
    bool WatchFile(const QString& path);
    void Audio1BufferPlayed();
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
    // Draw at most n frames a second (0: every tick; negative: as the screen shows, the default).
    void SetMaxFps(int n);
    // Space: holds the analysis picture; the camera still moves. Again: live.
    void ToggleFreeze();
    bool Frozen() const;
    void ToggleFullScreen();

    // The save commands' work: empty on success, else why it failed.
    std::string SaveScreenshotTo(const std::string& path);
    std::string SaveSonogramTo(const std::string& path);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void BuildControls();
    void BuildMenu();
    void LayOut();
    SceneSwitches Switches() const;
    void SoundAfterFirstFrame();
    void FocusTheScale();

    Options options_;
    char decimalSeparator_ = '.';   // the user's, as one Windows-1252 character
    bool soundPending_ = false;     // the sound waits for the first frame seen
};

} // namespace korvane
