// What the window remembers, freezing the picture, and the frame cap.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QScreen>
#include <QSettings>
#include <QToolButton>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "analysis/freq_axis.h"
#include "analysis/transform_tables.h"
#include "audio/audio.h"
#include "render/camera.h"
#include "render/readout.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/recording_toggle.h"
#include "shell/window_place.h"
#include "shell/window_settings.h"
#include "support/scripted_wave.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A window on the scripted service that remembers its settings in `file`,
// shown unless `adjust` has its sound wait for the first frame.
std::unique_ptr<TForm1> Remembering(const fs::path& file, uint32_t devices = 3,
                                    const std::function<void(TForm1::Options&)>& adjust = {})
{
    // Options start at their defaults, then get the service factory and settings path; `adjust`
    // runs last, so it can replace either, as the waiting-device test does with makeService.
    TForm1::Options options;
    // `devices` is captured by value, so each service the window asks for reports that many
    // devices even after Remembering returns.
    options.makeService = [devices] {
        auto s = std::make_unique<test::ScriptedWaveService>();
        s->numDevs = devices;
        return s;
    };
    options.settingsFile = QString::fromStdString(file.string());
    if (adjust) adjust(options);
    auto form = std::make_unique<TForm1>(options);
    // With the sound deferred, the window is handed back unshown and unpumped, so the test decides
    // when the first frame (and thus the sound) can come.
    if (options.soundAfterFirstFrame) return form;   // the test shows it
    form->show();
    // Lets the show and the first queued events run before the test inspects the window.
    test::PumpEvents();
    return form;
}

fs::path Fresh(const char* name)
{
    // One folder per process id, so test runs at the same time never read each other's settings
    // files.
    const fs::path dir = fs::temp_directory_path() / ("korvane-settings-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A file left by an earlier run under the same name would be read as remembered settings;
    // removing it makes each test start from nothing.
    fs::remove(dir / name);
    return dir / name;
}

TEST(Settings, WhatTheWindowShowsComesBackNextTime)
{
    const fs::path file = Fresh("round-trip.ini");
    {
        auto f = Remembering(file);
        // Every value changed here differs from the defaults checked in the next test (scale 3,
        // yaw 0, device 0), so a value that merely fell back to its default cannot pass.
        f->ScrollBar1->setValue(7);
        f->sono_check->setChecked(false);
        f->dB_check->setChecked(true);
        f->view->camera.viewYaw = 30;
        f->view->camera.viewPanX = 0.25f;
        ASSERT_TRUE(f->SelectDevice("2"));
        // Closing is what writes the settings; the second window below reads only what this close
        // saved.
        f->close();
    }
    // A new window on the same file: every value must come back from the file, not from the closed
    // window.
    auto f = Remembering(file);
    EXPECT_EQ(f->ScrollBar1->value(), 7);
    // The scroll bar's value must also reach the analysis, not just the control.
    EXPECT_EQ(f->analysis->window.timeScale, 7);
    EXPECT_FALSE(f->sono_check->isChecked());
    EXPECT_TRUE(f->dB_check->isChecked());
    EXPECT_FLOAT_EQ(f->view->camera.viewYaw, 30);
    EXPECT_FLOAT_EQ(f->view->camera.viewPanX, 0.25f);
    EXPECT_EQ(f->devCombo->currentIndex(), 2);
    EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen);
}

TEST(Settings, AFileNotOursLeavesTheDefaults)
{
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"garbage", std::string("\x01\xff\xfe[[[\n=\n\x00\x7f", 12)},
        {"foreign", "[General]\nfoo=bar\n[view]\nscale=9\n"},
        {"out of range", "[korvane]\nversion=1\n[view]\nscale=99\n[camera]\nyaw=nan\nzoom=1e30\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Fresh("odd.ini");
        // Binary mode writes the bytes as given, with no newline translation.
        std::ofstream(file, std::ios::binary) << c.content;
        auto f = Remembering(file);
        // Each case must leave every remembered value at its start-up default and keep recording
        // from device 0.
        EXPECT_EQ(f->ScrollBar1->value(), 3) << "the starting time scale";
        EXPECT_EQ(f->view->camera.viewYaw, 0);
        EXPECT_EQ(f->view->camera.viewZoom, 0);
        EXPECT_EQ(f->devCombo->currentIndex(), 0);
        EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen) << "still recording from #0";
    }
}

// A remembered device not listed at start-up (its server away, a source not
// there yet) stays chosen, with nothing else recorded meanwhile; it records
// once it comes, and the settings name it throughout.
TEST(Settings, ARememberedDeviceNotThereYetIsWaitedForAndKept)
{
    const fs::path file = Fresh("awaited.ini");
    // Names a device the scripted service does not list at first, since it reports only three.
    std::ofstream(file) << "[korvane]\nversion=1\n[audio]\ndevice=scripted device 7\n";
    const auto remembered = [&] {
        return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value("audio/device").toString();
    };
    test::ScriptedWaveService* service = nullptr;
    auto f = Remembering(file, 3, [&](TForm1::Options& o) {
        // Replaces the default factory so the test keeps a pointer to the service and can add
        // devices later.
        o.makeService = [&] {
            auto s = std::make_unique<test::ScriptedWaveService>();
            s->numDevs = 3;
            service = s.get();
            return s;
        };
    });
    ASSERT_NE(service, nullptr);
    // While the remembered device is missing, nothing is opened in its place.
    EXPECT_FALSE(f->Audio1->Recorder->DeviceOpen) << "recording from #0 instead";
    EXPECT_EQ(f->devCombo->currentText(), "scripted device 7 (waiting)");
    EXPECT_EQ(f->notes->Label(NoteSlot::Device)->text(), "Waiting for scripted device 7, which is not listed now");
    // Closing while waiting still has to save the awaited name, not device 0 or nothing.
    f->close();
    EXPECT_EQ(remembered(), "scripted device 7");

    // Raising the count makes index 7 exist; no event reports it, so the window has to find it by
    // itself within the 20 s the next line allows.
    service->numDevs = 8;   // it comes, without a notice
    ASSERT_TRUE(test::PumpUntil([&] { return f->Audio1->Recorder->DeviceOpen; }, 20000))
        << f->notes->Label(NoteSlot::Device)->text().toStdString();
    // The window must open the remembered name's device at index 7, and the "(waiting)" entry must
    // be gone from the list.
    EXPECT_EQ(f->Audio1->AudioDeviceID(), 7);
    EXPECT_EQ(f->devCombo->currentIndex(), 7);
    EXPECT_EQ(f->devCombo->findText("scripted device 7 (waiting)"), -1);
    EXPECT_EQ(f->notes->Label(NoteSlot::Device)->text(), "");
    f->close();
    EXPECT_EQ(remembered(), "scripted device 7");
}

// A plain start: the first frame is on the screen before the sound is
// opened, which then records from the remembered device as at once.
TEST(Settings, TheSoundStartsAfterTheFirstFrameOnTheRememberedDevice)
{
    const fs::path file = Fresh("later.ini");
    {
        auto f = Remembering(file);
        ASSERT_TRUE(f->SelectDevice("2"));
        f->close();
    }
    // Counts frames drawn before Audio1 exists; `seen` stays null until the window pointer is set,
    // so frames during construction do not count.
    int framesWithoutSound = 0;
    TForm1* seen = nullptr;
    auto f = Remembering(file, 3, [&](TForm1::Options& o) {
        o.soundAfterFirstFrame = true;
        // At 600 s the fallback deadline lies far past the 20 s wait below, so only the first
        // frame can start the sound within it.
        o.soundAtTheLatestMs = 600000;   // only the first frame can start it here
        o.frameHook = [&] { framesWithoutSound += seen && !seen->Audio1; };
    });
    seen = f.get();
    // Before the sound starts there is no recorder, no record toggle and an empty device list.
    EXPECT_EQ(f->Audio1, nullptr);
    EXPECT_EQ(f->recordToggle, nullptr);
    EXPECT_EQ(f->devCombo->count(), 0);
    f->show();
    // Starting the sound must not move the focus the user set.
    f->sono_check->setFocus();   // the user's choice, which the sound's start leaves alone
    ASSERT_TRUE(test::PumpUntil([&] { return f->Audio1 != nullptr; }, 20000));
    EXPECT_GE(framesWithoutSound, 1);
    EXPECT_EQ(f->focusWidget(), f->sono_check);
    // Nine entries, as the list shows at start-up in form_test, even though only three devices
    // exist; index 2 is the one remembered above.
    EXPECT_EQ(f->devCombo->count(), 9);
    EXPECT_EQ(f->devCombo->currentIndex(), 2);
    EXPECT_EQ(f->Audio1->AudioDeviceID(), 2);
    EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen);
    ASSERT_NE(f->recordToggle, nullptr);
    EXPECT_TRUE(f->recordToggle->button->isVisible());
    EXPECT_TRUE(f->fileControls->OpenButton()->isVisible());
    f->close();
    // The saved name must be the listed name of entry 2, written again on this close.
    EXPECT_EQ(QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value("audio/device").toString(),
              f->sound->Entries()[2].name);
}

TEST(Settings, AWindowNeverShownStillStartsItsSound)
{
    // Never shown, the window draws no frame, so here the sound has to start without one.
    auto f = Remembering(Fresh("never-shown.ini"), 3, [](TForm1::Options& o) { o.soundAfterFirstFrame = true; });
    EXPECT_EQ(f->Audio1, nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return f->Audio1 != nullptr; }, 20000));
    EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen);
    // No settings were remembered in the fresh file, so device 0 is chosen.
    EXPECT_EQ(f->devCombo->currentIndex(), 0);
}

// Closed before its sound started, a window opens none and forgets nothing.
TEST(Settings, AWindowClosedBeforeItsSoundKeepsTheRememberedDevice)
{
    const fs::path file = Fresh("closed-early.ini");
    {
        auto f = Remembering(file);
        ASSERT_TRUE(f->SelectDevice("2"));
        f->close();
    }
    const QString remembered =
        QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value("audio/device").toString();
    ASSERT_FALSE(remembered.isEmpty());
    auto f = Remembering(file, 3, [](TForm1::Options& o) {
        o.soundAfterFirstFrame = true;
        // A zero deadline queues the sound's start as a zero-time timer; the close on the next
        // line comes before that timer fires.
        o.soundAtTheLatestMs = 0;
    });
    f->close();
    // Zero-time timers fire in order: once this one has, the window's has too.
    bool passed = false;
    QTimer::singleShot(0, [&] { passed = true; });
    ASSERT_TRUE(test::PumpUntil([&] { return passed; }, 20000));
    // The queued start ran after the close and opened nothing; the saved device name stays as the
    // earlier window wrote it.
    EXPECT_EQ(f->Audio1, nullptr);
    EXPECT_EQ(QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value("audio/device").toString(),
              remembered);
}

// What the code under test writes to stderr meanwhile.
class StderrCapture {
public:
    // Sends file descriptor 2 into `into` until Take is called; stderr is flushed first so text
    // buffered earlier goes to the real stderr, not the capture.
    explicit StderrCapture(const fs::path& into) : path_(into)
    {
        std::fflush(stderr);
        // Keeps a duplicate of the real stderr so Take can put it back.
        saved_ = dup(2);
        const int fd = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    // Puts the real stderr back only the first time (saved_ turns -1), then returns everything the
    // file got; later calls just read the file again.
    std::string Take()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Restores stderr even if a failed ASSERT leaves the test before Take.
    ~StderrCapture() { Take(); }

private:
    fs::path path_;
    // -1 means stderr is already restored; any other value is the saved descriptor.
    int saved_ = -1;
};

TEST(Settings, SettingsThatCannotBeSavedSaySoOnceWithTheReason)
{
    // A plain file whose path is then used as a folder, so writing under it fails with "Not a
    // directory".
    const fs::path plain = Fresh("plain-file");
    std::ofstream(plain) << "not a folder\n";
    struct Case {
        fs::path file;
        const char* reason;
    };
    // A folder used as the settings file's own path fails with "Is a directory".
    const fs::path folder = Fresh("a-folder");
    fs::create_directories(folder);
    const Case cases[] = {{plain / "korvane.ini", "Not a directory"},
                          {plain / "deeper" / "korvane.ini", "Not a directory"},
                          {folder, "Is a directory"}};
    // The sound at once; after the first frame; or never, the window closed
    // before it: then the close alone finds that the settings were not saved.
    enum class Sound { AtOnce, Later, ClosedBefore };
    // Each path is tried with each of the three ways the sound can start, nine runs in all.
    for (const Sound sound : {Sound::AtOnce, Sound::Later, Sound::ClosedBefore})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string() + (sound == Sound::AtOnce ? "" : sound == Sound::Later ? ", the sound later"
                                                                                             : ", closed before the sound"));
        StderrCapture err(fs::temp_directory_path() / ("korvane-settings-err-" + std::to_string(getpid())));
        // Only AtOnce starts the sound during construction; the other two defer it to the first
        // frame.
        auto f = Remembering(c.file, 3, [&](TForm1::Options& o) { o.soundAfterFirstFrame = sound != Sound::AtOnce; });
        // Shows the window and waits for the deferred sound to start.
        if (sound == Sound::Later) {
            f->show();
            ASSERT_TRUE(test::PumpUntil([&] { return f->Audio1 != nullptr; }, 20000));
        }
        if (sound != Sound::ClosedBefore) {
            // The note is checked only once the window has started; closed before the sound, the
            // window shows no note and the close alone reports.
            EXPECT_EQ(f->notes->Text(NoteSlot::Settings), QString("Settings will not be saved: %1").arg(c.reason));
        }
        f->close();
        // Destroying the window before Take makes sure anything written to stderr on close or
        // destruction is in the capture.
        f.reset();
        // A folder in the file's place cannot be read either: that is said apart.
        std::istringstream lines(err.Take());
        std::vector<std::string> saving;
        // Only lines about saving are kept; other messages, such as one about reading a folder,
        // are ignored.
        for (std::string line; std::getline(lines, line);)
            if (line.find("save") != std::string::npos) saving.push_back(line);
        // Exactly one line, naming the path and the system's reason, across start-up, close and
        // destruction.
        EXPECT_EQ(saving, std::vector<std::string>{"korvane: cannot save the settings in " + c.file.string() + ": " +
                                                   c.reason})
            << "once, with the reason";
    }
    // An empty result means writable: a fresh file in an existing folder qualifies, and so do
    // folders not yet made.
    EXPECT_EQ(SettingsUnwritable(QString::fromStdString(Fresh("fine.ini").string())), "");
    EXPECT_EQ(SettingsUnwritable(QString::fromStdString((folder / "new" / "deeper" / "k.ini").string())), "")
        << "folders still to be made";
}

TEST(Freeze, TheCameraMovesTheAnalysisHoldsAndResumesWithTheNewestSound)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    // Builds one 768-byte block of 384 stereo byte pairs: the left byte is 128+left for four
    // frames and 128-left for the next four, and the right byte stays at 128; left 100 gives 228
    // and 28, left 0 gives silence.
    auto feed = [&](uint8_t left) {
        std::vector<uint8_t> block(768);
        for (size_t i = 0; i < block.size(); i += 2) {
            block[i] = static_cast<uint8_t>(128 + (i % 16 < 8 ? left : -left));   // a tone on the left
            block[i + 1] = 128;
        }
        rig.wave->script.push_back({block});
        // Delivers the block to the window's recorder as if the device had returned it.
        ASSERT_TRUE(rig.wave->ReturnNext());
    };
    for (int i = 0; i < 4; ++i) feed(100);
    // One frame analyses the four tone blocks so there is something to hold.
    f.Timer1Timer();
    EXPECT_FALSE(f.notes->Label(NoteSlot::Frozen)->isVisible());
    f.ToggleFreeze();
    ASSERT_TRUE(f.Frozen());
    EXPECT_TRUE(f.notes->Label(NoteSlot::Frozen)->isVisible()) << "the window says that it is frozen";
    // Snapshots the left channel's bars and the whole waterfall to compare after the frozen
    // frames.
    std::vector<uint16_t> held(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow);
    std::vector<uint16_t> history(f.analysis->sonoHistory[0], f.analysis->sonoHistory[0] + kBinRow * kSonoRows);
    for (int i = 0; i < 4; ++i) feed(0);   // silence arrives meanwhile
    const float spin = f.view->spinAngle;
    // A camera change while frozen must still be drawn, while the analysis stays as it was.
    f.view->camera.viewYaw = 45;
    for (int frame = 0; frame < 5; ++frame) f.Timer1Timer();
    // The spin angle still advances, proving frames were drawn during the freeze.
    EXPECT_GT(f.view->spinAngle, spin) << "frames keep coming";
    EXPECT_EQ(std::vector<uint16_t>(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow), held) << "the bars held";
    EXPECT_EQ(std::vector<uint16_t>(f.analysis->sonoHistory[0], f.analysis->sonoHistory[0] + kBinRow * kSonoRows),
              history)
        << "the waterfall held";
    f.ToggleFreeze();
    EXPECT_FALSE(f.notes->Label(NoteSlot::Frozen)->isVisible());
    // One frame after thawing analyses the silent blocks queued during the freeze, so the bars
    // differ from the held tone.
    f.Timer1Timer();
    EXPECT_NE(std::vector<uint16_t>(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow), held)
        << "live again with the silence that came meanwhile";
}

// Options of the command line are for that run: the file keeps what it had,
// unless the user changes the same thing in the window.
TEST(Settings, WhatTheCommandLineChoseIsNotRemembered)
{
    const fs::path file = Fresh("run-only.ini");
    {
        auto f = Remembering(file);
        f->ScrollBar1->setValue(7);
        ASSERT_TRUE(f->SelectDevice("2"));
        f->close();
    }
    {
        auto f = Remembering(file);
        // The values main would set for this run, applied as ordinary changes before being marked
        // held.
        f->ScrollBar1->setValue(20);   // as main applies --scale 20 --device 1 --fullscreen
        ASSERT_TRUE(f->SelectDevice("1"));
        f->setWindowState(f->windowState() | Qt::WindowFullScreen);
        // Held keys keep their file values on close, so the next run starts with scale 7, device 2
        // and no full screen.
        f->settings->HoldForThisRun({"view/scale", "audio/device", "window/fullscreen"});
        f->close();
    }
    {
        auto f = Remembering(file);
        EXPECT_EQ(f->ScrollBar1->value(), 7);
        EXPECT_EQ(f->devCombo->currentIndex(), 2);
        EXPECT_FALSE(f->windowState() & Qt::WindowFullScreen) << "a plain start is not full screen";
        f->ScrollBar1->setValue(20);
        f->settings->HoldForThisRun({"view/scale"});
        // A change made after the hold counts as the user's own, so scale 9 is written despite the
        // earlier hold.
        f->ScrollBar1->setValue(9);   // the user's own choice wins
        f->close();
    }
    auto f = Remembering(file);
    EXPECT_EQ(f->ScrollBar1->value(), 9);
}

TEST(FrameCap, TheScreensRateAtMostNFramesASecondAndEveryTick)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    // Default interval is the screen's frame period rounded up, never under 9 ms; at 60 Hz that is
    // (1000+59)/60 = 17.
    const int rate = f.view->ScreenRate();
    EXPECT_EQ(f.Timer1->interval(), std::max(9, (1000 + rate - 1) / rate)) << "the screen's rate by default";
    f.SetMaxFps(0);
    EXPECT_EQ(f.Timer1->interval(), 9) << "every tick";
    f.SetMaxFps(30);
    // A 30 fps cap gives (1000+29)/30 = 34 ms.
    EXPECT_EQ(f.Timer1->interval(), 34);
    f.ScrollBar1->setValue(5);
    EXPECT_EQ(f.Timer1->interval(), 34) << "a change of scale keeps the cap";
    f.SetMaxFps(500);
    // 500 fps would give (1000+499)/500 = 2 ms, which the 9 ms floor raises to 9.
    EXPECT_EQ(f.Timer1->interval(), 9) << "never faster than the blocks come";
    f.SetMaxFps(0);
    EXPECT_EQ(f.Timer1->interval(), 9);
}

// The menu ticks the cap in force, one it does not list as well, and names
// the save commands' keys as it does Freeze's.
TEST(FrameCap, TheMenuTicksTheCapInForce)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    // Collects every visible, checked, checkable action under the menu, so exactly one tick must
    // be in force.
    auto ticked = [&] {
        QStringList texts;
        for (QAction* a : f.PopupMenu1->findChildren<QAction*>())
            if (a->isCheckable() && a->isChecked() && a->isVisible()) texts << a->text();
        return texts;
    };
    // The default entry names the screen's own rate.
    EXPECT_EQ(ticked(), QStringList{QString("As the screen shows (%1 a second)").arg(f.view->ScreenRate())});
    f.SetMaxFps(0);
    EXPECT_EQ(ticked(), QStringList{"Every tick"});
    f.SetMaxFps(10);
    EXPECT_EQ(ticked(), QStringList{"At most 10 a second"});
    f.SetMaxFps(30);
    EXPECT_EQ(ticked(), QStringList{"At most 30 a second"});
    QStringList all;
    for (QAction* a : f.PopupMenu1->actions()) all << a->text();
    EXPECT_TRUE(all.contains("&Save Screenshot\tCtrl+S")) << all.join('|').toStdString();
    EXPECT_TRUE(all.contains("Save S&onogram\tCtrl+Shift+S")) << all.join('|').toStdString();
}

TEST(Camera, TheInverseOfTheProjectionFindsThePointOfThePlane)
{
    Camera straight;
    straight.viewPanY = 1;
    Camera turned;
    turned.viewYaw = 35;
    turned.viewZoom = 1.2f;
    turned.viewPanX = -0.3f;
    turned.viewPanY = 0.6f;
    // Projects and then unprojects a grid of plane points under a level camera and a turned,
    // zoomed, panned one; each must come back within 1e-6.
    for (const Camera& c : {straight, turned}) {
        for (double x = -1.9; x <= 1.9; x += 0.2) {
            for (double y = -1; y <= 1; y += 0.25) {
                double wx = 0, wy = 0, bx = 0, by = 0;
                ASSERT_TRUE(ProjectToViewport(c, 1280, 720, x, y, 0, wx, wy));
                ASSERT_TRUE(UnprojectToPlane(c, 1280, 720, wx, wy, bx, by));
                EXPECT_NEAR(bx, x, 1e-6) << "at " << x << ", " << y << ", yaw " << c.viewYaw;
                EXPECT_NEAR(by, y, 1e-6) << "at " << x << ", " << y << ", yaw " << c.viewYaw;
            }
        }
    }
    // In the design's window the default camera puts the plane's centre at the middle of the viewport, 2 units low.
    double wx = 0, wy = 0;
    // In a 704x724 viewport the plane point (0, 1) lands exactly at (352, 362), its centre.
    ASSERT_TRUE(ProjectToViewport(straight, 704, 724, 0, 1, 0, wx, wy));
    EXPECT_NEAR(wx, 352, 1e-9);
    EXPECT_NEAR(wy, 362, 1e-9);
}

TEST(Readout, UnderABarItNamesThatBarsChannelBinAndFrequency)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    // Wide enough that the high bins' bars are wider than the pixel the pointer rounds to.
    f.resize(1600, 1000);
    // Waits until the GL surface has taken the new size, since projections use the surface's pixel
    // size.
    ASSERT_TRUE(test::PumpUntil([&] { return f.view->glDC->size() == f.mainDisp->size(); }, 20000));
    f.view->camera.viewYaw = 20;   // any camera: the readout inverts whatever the frame uses
    const double dpr = f.devicePixelRatio();
    struct Case {
        int channel, bin;
        const char* note;   // nearest the bin's centre at scale 3
    };
    for (const Case c : {Case{0, 12, "A#4"}, Case{0, 36, "F6"}, Case{0, 150, "F8"}, Case{1, 30, "D6"}}) {
        SCOPED_TRACE(c.bin);
        const int32_t* binX = f.analysis->binX;
        // -1 for the left channel, +1 for the right; with 256 bin units per plane unit the left
        // bars sit 2 units left of the right ones.
        const double side = 2 * c.channel - 1;
        // The bar's edges on the screen, and a whole pixel between them (the pointer has no other places).
        double left = 0, right = 0, wy = 0, ignored = 0;
        ASSERT_TRUE(ProjectToViewport(f.view->camera, f.view->ClientWidthPx(), f.view->ClientHeightPx(),
                                      (binX[c.bin] - 256 + 256 * side) / 256.0, -0.5, 0, left, wy));
        ASSERT_TRUE(ProjectToViewport(f.view->camera, f.view->ClientWidthPx(), f.view->ClientHeightPx(),
                                      (binX[c.bin + 1] - 256 + 256 * side) / 256.0, -0.5, 0, right, ignored));
        // The first whole logical pixel right of the bar's left edge, in device pixels: with dpr 1
        // and a left edge at 100.4, that is 101.
        const double wx = (std::floor(std::min(left, right) / dpr) + 1) * dpr;
        ASSERT_LT(wx, std::max(left, right)) << "the bar is narrower than a pixel here";
        // Viewport y counts up from the bottom in device pixels; the readout takes logical widget
        // coordinates from the top, hence the division and the flip.
        f.view->ShowReadout(static_cast<int>(std::lround(wx / dpr)), static_cast<int>(std::lround(f.mainDisp->height() - wy / dpr)));
        const QString text = f.notes->Readout()->text();
        EXPECT_TRUE(text.startsWith(c.channel == 0 ? "Left" : "Right")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString(" bin %1: ").arg(c.bin))) << text.toStdString();
        const QString hz = QString::fromLatin1(HzLabel(c.bin, f.analysis->window.timeScale, '.').text);
        // HzLabel's text ends in 'k' for kilohertz; the readout writes that as the number with "
        // kHz", otherwise the number with " Hz".
        EXPECT_TRUE(text.contains(hz.endsWith('k') ? hz.chopped(1) + " kHz" : hz + " Hz")) << text.toStdString();
        EXPECT_TRUE(text.contains(QString(" \u2248 %1, ").arg(c.note))) << text.toStdString();
    }
    f.view->ShowReadout(2, 2);   // the far top left: above the plane
    EXPECT_EQ(f.notes->Readout()->text(), "");
}

// The level is the bar's own, whatever the pointer's height on it.
TEST(Readout, UpAndDownABarItReadsThatBarsLevel)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    // Frozen, the analysis keeps the levels set below instead of overwriting them on the next
    // frame.
    f.ToggleFreeze();
    const int bin = 36;
    // Bin 36 at 300 and its left neighbour at 100: a reading from the wrong bar would show another
    // level.
    f.analysis->specNow[0][bin] = 300;
    f.analysis->specNow[0][bin - 1] = 100;
    const double dpr = f.devicePixelRatio();
    const int32_t* binX = f.analysis->binX;
    // The x of bin 36's centre on the left channel's half of the plane.
    const double x = ((binX[bin] + binX[bin + 1] - 1) / 2.0 - 256 - 256) / 256;
    // The expected level uses the system locale with one decimal, as the readout formats it.
    const QString expected = QLocale::system().toString(LevelToDecibels(300), 'f', 1) + " dB";
    // Points from near the plane's front up to well above it all lie over the same bar and must
    // read its level.
    for (const double height : {-0.9, -0.5, 0.0, 0.6}) {
        SCOPED_TRACE(height);
        double wx = 0, wy = 0;
        ASSERT_TRUE(ProjectToViewport(f.view->camera, f.view->ClientWidthPx(), f.view->ClientHeightPx(), x, height, 0, wx, wy));
        f.view->ShowReadout(static_cast<int>(std::lround(wx / dpr)), static_cast<int>(std::lround(f.mainDisp->height() - wy / dpr)));
        EXPECT_TRUE(f.notes->Readout()->text().contains(QString(" bin %1: ").arg(bin))) << f.notes->Readout()->text().toStdString();
        EXPECT_TRUE(f.notes->Readout()->text().endsWith(expected)) << f.notes->Readout()->text().toStdString();
    }
    // After the loop the readout is the one for the last height, in its whole format.
    EXPECT_EQ(f.notes->Readout()->text(), "Left bin 36: 1.4 kHz \u2248 F6, " + expected);
}

// After a resize the readout names the bar now under the pointer, which has not moved.
TEST(Readout, AResizeReadsTheBarUnderTheStillPointerAgain)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    f.resize(1200, 800);
    ASSERT_TRUE(test::PumpUntil([&] { return f.view->glDC->size() == f.mainDisp->size(); }, 20000));
    const double dpr = f.devicePixelRatio();
    const int32_t* binX = f.analysis->binX;
    // The centre of left bin 150; at this size its bar lies elsewhere on the screen after the
    // resize below.
    const double x = ((binX[150] + binX[151] - 1) / 2.0 - 256 - 256) / 256;   // left, bin 150
    double wx = 0, wy = 0;
    ASSERT_TRUE(ProjectToViewport(f.view->camera, f.view->ClientWidthPx(), f.view->ClientHeightPx(), x, -0.5, 0, wx, wy));
    const QPoint at(static_cast<int>(std::lround(wx / dpr)), static_cast<int>(std::lround(f.mainDisp->height() - wy / dpr)));
    f.view->ShowReadout(at.x(), at.y());
    const QString before = f.notes->Readout()->text();
    ASSERT_TRUE(before.contains(" bin 150: ")) << before.toStdString();
    // The pointer's place on the screen is kept, since the widget's own coordinates change meaning
    // with the resize.
    const QPoint onScreen = f.mainDisp->mapToGlobal(at);

    f.resize(800, 700);
    ASSERT_TRUE(test::PumpUntil([&] { return f.view->glDC->size() == f.mainDisp->size(); }, 20000));
    test::PumpEvents();
    const QString after = f.notes->Readout()->text();
    // The readout must be redone at resize, or it would still name bin 150.
    EXPECT_NE(after, before) << "still the bar under the pointer's old place";
    // Reading again at the same screen point has to give the text the resize produced.
    f.view->ShowReadout(f.mainDisp->mapFromGlobal(onScreen).x(), f.mainDisp->mapFromGlobal(onScreen).y());
    EXPECT_EQ(after, f.notes->Readout()->text()) << "not the bar under the pointer";
}

// Restored, the window fits the screen's free area with room for a title bar,
// however large it was made or remembered.
TEST(Window, TheRestoredWindowFitsItsScreen)
{
    test::FormRig rig;
    const QRect free = rig.form->screen()->availableGeometry();
    // The rig's window must open inside the screen's free area.
    EXPECT_TRUE(free.contains(rig.form->geometry())) << "opened off the screen";
    QWidget big;
    // A window larger than the free area by 500 in each direction, placed almost off its bottom
    // right.
    big.setGeometry(free.right() - 10, free.bottom() - 10, free.width() + 500, free.height() + 500);
    FitOnScreen(&big);
    EXPECT_LE(big.height() + 32, free.height());
    // After fitting, the window plus an 8-pixel frame width and a 32-pixel title bar lies inside
    // the free area.
    EXPECT_TRUE(free.contains(QRect(big.pos(), big.size() + QSize(8, 32))));
    const QRect inside(free.topLeft() + QPoint(40, 50), QSize(300, 200));
    QWidget small;
    small.setGeometry(inside);
    FitOnScreen(&small);
    // A window already inside is neither moved nor resized.
    EXPECT_EQ(small.geometry(), inside) << "a window that fits stays where it is";
}

TEST(Readout, LevelsInDecibelsFollowTheGridsMagnitudes)
{
    // The dB grid's lines stand 16 magnitude units apart; its top line is 0 dB.
    EXPECT_NEAR(LevelToDecibels(MagnitudeToLevel(16 * 34)), 0, 0.05);
    // Half the top line's magnitude reads about 20·log10(0.5) ≈ -6.02 dB.
    EXPECT_NEAR(LevelToDecibels(MagnitudeToLevel(16 * 17)), -6.02, 0.1);
    // Level 0 must read far below the grid, not as 0 dB or a non-number.
    EXPECT_LT(LevelToDecibels(0), -60);
}

} // namespace
} // namespace korvane
