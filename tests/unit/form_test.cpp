// The main window under Xvfb, recording from the scripted wave service.
#include <gtest/gtest.h>
#include <GL/gl.h>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/audio.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/tool_bar.h"
#include "shell/form1.h"
#include "shell/recording_toggle.h"
#include "shell/gl_context.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

using test::FormRig;

TEST(Form, StateAfterStartUp)
{
    FormRig rig;
    TForm1& f = *rig.form;
    EXPECT_EQ(f.startupError, "");
    EXPECT_EQ(f.ScrollBar1->value(), 3);
    EXPECT_EQ(f.analysis->window.timeScale, 3);
    const int rate = f.view->ScreenRate();
    EXPECT_EQ(f.Timer1->interval(), std::max(9, (1000 + rate - 1) / rate)) << "as many frames as the screen shows";
    EXPECT_TRUE(f.Timer1->isActive());
    ASSERT_EQ(f.devCombo->count(), 9);
    for (int n = 0; n < 9; ++n) EXPECT_EQ(f.devCombo->itemText(n), QString("soundDev #%1").arg(n));
    EXPECT_EQ(f.devCombo->currentIndex(), 0);
    EXPECT_EQ(f.devCombo->itemData(0, Qt::ToolTipRole).toString(), "scripted device 0");
    EXPECT_EQ(f.devCombo->itemData(5, Qt::ToolTipRole).toString(), "No capture device number 5");
    EXPECT_EQ(f.Audio1->AudioDeviceID(), 0);
    EXPECT_TRUE(f.Audio1->Recorder->DeviceOpen);
    EXPECT_EQ(rig.wave->LastFormat().channels, 2);
    EXPECT_EQ(rig.wave->LastFormat().rate, 44100u);
    EXPECT_EQ(f.Audio1->Recorder->BufferBytes, 768);
    EXPECT_TRUE(f.Audio1->Recorder->Triggered);
    EXPECT_EQ(f.view->camera.viewPanY, 1.0f);
    // The check boxes as the tool bar starts.
    EXPECT_TRUE(f.stereoSpec_check->isChecked());
    EXPECT_TRUE(f.sono_check->isChecked());
    EXPECT_TRUE(f.Hz_check->isChecked());
    EXPECT_FALSE(f.dB_check->isChecked());
    EXPECT_TRUE(f.col_check->isChecked());
    EXPECT_TRUE(f.boostHi_check->isChecked());
    EXPECT_TRUE(f.fps_Check->isChecked());
    EXPECT_FALSE(f.rot8_check->isChecked());
    EXPECT_EQ(f.sono_check->text(), "&Sonogram");
    EXPECT_TRUE(f.boostHi_check->toolTip().contains("\"natural\" (approximated Phon-correction)"));
}

TEST(Form, RecordedBlocksReachTheSampleWindow)
{
    FormRig rig;
    std::vector<uint8_t> block;
    for (int i = 0; i < 384; ++i) block.insert(block.end(), {10, 20});
    rig.wave->script.push_back({block});
    ASSERT_TRUE(rig.wave->ReturnNext());
    uint8_t copy[768];
    CopyWindow(rig.form->analysis->window, copy);
    EXPECT_EQ(copy[383], 10);
    EXPECT_EQ(copy[767], 20);
}

TEST(Form, WheelMovesTheTimeScaleWithinItsRange)
{
    FormRig rig;
    TForm1& f = *rig.form;
    QSignalSpy changes(f.ScrollBar1, &QScrollBar::valueChanged);
    f.FormMouseWheel(120);
    EXPECT_EQ(f.analysis->window.timeScale, 4);
    f.FormMouseWheel(-120);
    f.FormMouseWheel(-120);
    EXPECT_EQ(f.analysis->window.timeScale, 2);
    EXPECT_EQ(changes.count(), 3);

    f.ScrollBar1->setValue(1);
    changes.clear();
    f.FormMouseWheel(-120);
    EXPECT_EQ(f.ScrollBar1->value(), 1);
    f.ScrollBar1->setValue(32);
    EXPECT_EQ(f.axisLayout.labels[1].text.text, std::string("4")) << "the strip follows the time scale";
    changes.clear();
    f.FormMouseWheel(120);
    EXPECT_EQ(f.ScrollBar1->value(), 32);
    EXPECT_EQ(changes.count(), 0) << "no change at either end";
}

TEST(Form, TheScrollBarHasTheFocusAndTheWheelStepsTheScaleOverEveryControl)
{
    FormRig rig;
    TForm1& f = *rig.form;
    EXPECT_EQ(f.focusWidget(), f.ScrollBar1) << "arrow keys must not switch the device";
    auto wheel = [](QWidget* over, int delta) {
        QWheelEvent e(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &e);
    };
    wheel(f.ScrollBar1, 120);
    EXPECT_EQ(f.ScrollBar1->value(), 4) << "up is up over the scroll bar too";
    wheel(f.devCombo, 120);
    EXPECT_EQ(f.ScrollBar1->value(), 5);
    EXPECT_EQ(f.devCombo->currentIndex(), 0) << "the device stays";
    wheel(f.boostHi_check, -120);
    EXPECT_EQ(f.ScrollBar1->value(), 4);
    EXPECT_TRUE(f.Audio1->Recorder->DeviceOpen);
}

// The keys go the way the thumb moves, and neither a wheel turn over the
// device list nor a click on a check box takes them from the scale.
TEST(Form, ArrowKeysStepTheScaleTheWayTheThumbMovesWhateverWasTouched)
{
    FormRig rig(9);
    TForm1& f = *rig.form;
    f.activateWindow();
    test::PumpEvents();
    ASSERT_EQ(f.ScrollBar1->value(), 3);
    QTest::keyClick(f.focusWidget(), Qt::Key_Right);
    EXPECT_EQ(f.ScrollBar1->value(), 4) << "Right raises the scale";
    QTest::keyClick(f.focusWidget(), Qt::Key_Left);
    QTest::keyClick(f.focusWidget(), Qt::Key_Left);
    EXPECT_EQ(f.ScrollBar1->value(), 2) << "Left lowers it";

    QWheelEvent turn(QPointF(5, 5), f.devCombo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.devCombo, &turn);
    QTest::mouseClick(f.boostHi_check, Qt::LeftButton);
    EXPECT_FALSE(f.boostHi_check->isChecked()) << "the click still works";
    test::PumpEvents();
    EXPECT_EQ(f.focusWidget(), f.ScrollBar1);
    const int scale = f.ScrollBar1->value();
    QTest::keyClick(f.focusWidget(), Qt::Key_Down);
    QTest::keyClick(f.focusWidget(), Qt::Key_Up);
    QTest::keyClick(f.focusWidget(), Qt::Key_Right);
    EXPECT_EQ(f.devCombo->currentIndex(), 0) << "the device stays";
    EXPECT_EQ(f.ScrollBar1->value(), scale + 1);
    EXPECT_TRUE(f.Audio1->Recorder->DeviceOpen);
}

// The picture keeps 52 rows above the panel whatever the tool bar's height:
// the frame-rate text is whole in the panel at every size.
TEST(Form, TheFrameRateTextIsWholeInThePictureAtEverySize)
{
    FormRig rig;
    test::ExpectFpsTextWhole(*rig.form, QSize(1920, 1080),
                             {QSize(1280, 720), QSize(1024, 600), QSize(704, 724), QSize(700, 600), QSize(560, 420),
                              QSize(420, 700)});
}

// Every view is whole in the panel at every size from 640x480 up, wide or
// tall: the lit part of the picture touches neither its top nor its sides.
TEST(Form, EveryViewIsWholeAtEverySize)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.Timer1->stop();
    f.fps_Check->setChecked(false);
    // The label of the last bar stands past the plane's right end, as the
    // design draws it; caps in their place.
    f.Hz_check->setChecked(false);
    f.showNormal();
    for (int b = 0; b < 40; ++b) {   // a loud tone, more in the left channel, so every meter shows
        std::vector<uint8_t> samples;
        for (int i = 0; i < 384; ++i)
            samples.insert(samples.end(), {static_cast<uint8_t>(128 + 120 * std::sin(i * 0.3)),
                                           static_cast<uint8_t>(128 + 60 * std::sin(i * 0.3 + 1))});
        rig.wave->script.push_back({samples});
        ASSERT_TRUE(rig.wave->ReturnNext());
        f.Timer1Timer();
    }
    f.ToggleFreeze();
    for (const QSize size : {QSize(640, 480), QSize(800, 600), QSize(1024, 600), QSize(704, 724), QSize(1280, 720),
                             QSize(1920, 1080), QSize(900, 400)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        f.resize(size);
        ASSERT_TRUE(test::PumpUntil([&] { return f.view->glDC->size() == f.mainDisp->size(); }, 20000));
        const std::string path = QDir::temp().filePath("korvane-whole.png").toStdString();
        ASSERT_EQ(f.SaveScreenshotTo(path), "");   // the first frame at a size: Mesa sizes the buffers as it swaps
        ASSERT_EQ(f.SaveScreenshotTo(path), "");
        const QImage shot(QString::fromStdString(path));
        QRect lit;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGray(shot.pixel(x, y)) > 16) lit |= QRect(x, y, 1, 1);
        ASSERT_FALSE(lit.isEmpty());
        EXPECT_GT(lit.top(), 0) << "cut at the top";
        EXPECT_GT(lit.left(), 0) << "cut at the left";
        EXPECT_LT(lit.right(), shot.width() - 1) << "cut at the right";
    }
    f.ToggleFreeze();
}

// Tab and Shift+Tab go round every control and come back to the scale; each
// key acts where the focus is, and the device changes only by a choice.
TEST(Form, TheKeyboardReachesEveryControlAndTrapsNowhere)
{
    FormRig rig(3);
    TForm1& f = *rig.form;
    f.activateWindow();
    ASSERT_TRUE(test::PumpUntil([&] { return f.isActiveWindow(); }, 20000));
    QWindow* window = f.windowHandle();
    ASSERT_EQ(f.focusWidget(), f.ScrollBar1);
    const QList<QWidget*> round{f.ScrollBar1, f.devCombo, f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check,
                                f.col_check, f.boostHi_check, f.fps_Check, f.rot8_check, f.recordToggle->button,
                                f.fileControls->OpenButton()};
    for (int i = 1; i <= round.size(); ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        EXPECT_EQ(f.focusWidget(), round[i % round.size()]) << "Tab " << i;
    }
    for (int i = round.size() - 1; i >= 0; --i) {
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(f.focusWidget(), round[i]) << "Shift+Tab to " << i;
    }

    // Space and Enter act on a focused check box; Space on the scale freezes.
    f.dB_check->setFocus();
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(f.dB_check->isChecked());
    EXPECT_FALSE(f.Frozen());
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(f.dB_check->isChecked());
    f.mainDispMouseDown(Qt::LeftButton);   // a click on the picture
    f.mainDispMouseUp();
    EXPECT_EQ(f.focusWidget(), f.ScrollBar1);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(f.Frozen());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(f.Frozen());

    // Every check box has a key of its own.
    for (QCheckBox* box : {f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check, f.col_check, f.boostHi_check,
                           f.fps_Check, f.rot8_check}) {
        SCOPED_TRACE(box->objectName().toStdString());
        const qsizetype amp = box->text().indexOf('&');
        ASSERT_GE(amp, 0) << "no key";
        const bool was = box->isChecked();
        QTest::keyClick(window, static_cast<Qt::Key>(box->text().at(amp + 1).toUpper().unicode()), Qt::AltModifier);
        // A key clicks as the mouse does: pressed, then let go a moment later.
        EXPECT_TRUE(test::PumpUntil([&] { return box->isChecked() != was; }, 20000));
    }

    // The arrows step the scale wherever the focus is, and the focus stays.
    for (QWidget* control : round) {
        SCOPED_TRACE(control->objectName().toStdString());
        control->setFocus();
        const int scale = f.ScrollBar1->value();
        QTest::keyClick(window, Qt::Key_Right);
        EXPECT_EQ(f.ScrollBar1->value(), scale + 1) << "Right";
        QTest::keyClick(window, Qt::Key_Up);
        EXPECT_EQ(f.ScrollBar1->value(), scale + 2) << "Up";
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Left);
        EXPECT_EQ(f.ScrollBar1->value(), scale) << "Down and Left";
        EXPECT_EQ(f.focusWidget(), control);
    }
    EXPECT_FALSE(f.devCombo->view()->isVisible()) << "an arrow opened the list";

    // Enter on the closed device list opens it; the input stays until a choice is made there.
    f.devCombo->setFocus();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(f.devCombo->currentIndex(), 0);
    EXPECT_EQ(f.Audio1->AudioDeviceID(), 0);
    ASSERT_TRUE(test::PumpUntil([&] { return f.devCombo->view()->isVisible(); }, 20000)) << "the list did not open";
    f.devCombo->hidePopup();
}

// At the design width, a common laptop's and a large screen's: every control
// on screen in its order, none over another, and every note in full.
TEST(Form, TheToolBarFitsAndEveryNoteIsReadableAtAnyWidth)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.setWindowState(Qt::WindowNoState);
    f.notes->Set(NoteSlot::Device, "Recording stopped: The sound server's source is gone. (trying again)");
    f.notes->Set(NoteSlot::File, "tones.wav  0:05 / 0:30");
    f.notes->Readout()->setText("Right bin 192: 22.05 kHz, -100.0 dB");
    f.ToggleFreeze();
    for (const int width : {704, 1280, 1920}) {
        SCOPED_TRACE(width);
        f.resize(width, 724);
        test::PumpEvents();
        ASSERT_EQ(f.width(), width);
        QList<QWidget*> controls{f.Label1, f.ScrollBar1, f.devCombo};
        for (QCheckBox* box : {f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check, f.col_check,
                               f.boostHi_check, f.fps_Check, f.rot8_check})
            controls << box;
        controls << f.recordToggle->button << f.fileControls->OpenButton() << f.fileControls->PauseButton();
        QRect before;
        for (QWidget* c : controls) {
            SCOPED_TRACE(c->objectName().toStdString());
            const QRect at = c->geometry();
            EXPECT_GE(at.left(), 0);
            EXPECT_LE(at.right(), width - 1) << "off the window's edge";
            EXPECT_GE(at.width(), c->sizeHint().width()) << "its caption is cut";
            if (!before.isNull()) {
                const bool sameRow = at.top() / 24 == before.top() / 24;
                EXPECT_TRUE(sameRow ? at.left() > before.right() : at.top() > before.top()) << "out of order or over another";
            }
            before = at;
        }
        for (QLabel* note : {f.notes->Label(NoteSlot::Frozen), f.notes->Label(NoteSlot::Device), f.notes->Label(NoteSlot::File), f.notes->Readout()}) {
            SCOPED_TRACE(note->objectName().toStdString());
            EXPECT_TRUE(note->isVisible());
            EXPECT_GE(note->width(), note->sizeHint().width()) << "the note is cut: " << note->text().toStdString();
            EXPECT_LE(note->geometry().right(), width - 1);
            EXPECT_GE(note->y(), before.bottom()) << "under the controls";
            EXPECT_LE(note->geometry().bottom(), f.Panel1->height());
            for (QLabel* other : {f.notes->Label(NoteSlot::Frozen), f.notes->Label(NoteSlot::Device), f.notes->Label(NoteSlot::File),
                                  f.notes->Readout()}) {
                if (other != note) {
                    EXPECT_FALSE(note->geometry().intersects(other->geometry()));
                }
            }
        }
        EXPECT_EQ(f.mainDisp->y(), f.Panel1->height()) << "the picture starts under the tool bar";
    }
    EXPECT_EQ(f.recordToggle->button->width() >= f.recordToggle->button->fontMetrics().horizontalAdvance("\u25CF 0:00:02") + 8, true)
        << "the recording time fits its button";
}

TEST(Form, EveryCaptionFitsItsBoxInTheToolBarsOrder)
{
    FormRig rig;
    TForm1& f = *rig.form;
    QRect before = f.devCombo->geometry();
    for (QCheckBox* box : {f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check, f.col_check, f.boostHi_check,
                           f.fps_Check, f.rot8_check}) {
        SCOPED_TRACE(box->text().toStdString());
        EXPECT_GE(box->width(), box->sizeHint().width()) << "the caption is clipped";
        EXPECT_TRUE(box->y() > before.y() || box->x() > before.right()) << "overlaps the box before it";
        before = box->geometry();
    }
}

// The window's surface has no alpha: a compositor would show the desktop
// through the black the frame clears to.
TEST(Form, ThePanelsSurfaceHasNoAlpha)
{
    FormRig rig;
    TForm1& f = *rig.form;
    ASSERT_NE(f.view->glDC, nullptr);
    EXPECT_LE(f.view->glDC->requestedFormat().alphaBufferSize(), 0);
    // Where the buffer has alpha all the same (an ARGB buffer on Wayland), the picture is opaque.
    f.view->SaveScreenshotTo((QDir::temp().filePath("korvane-opaque.png")).toStdString());
    ActivateGLContext(f.view->glDC, f.view->glRC);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    DeactivateGLContext();
    EXPECT_EQ(clear[3], 1.0f) << "cleared transparent";
}

TEST(Form, DraggingMovesTheCamera)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.mainDispMouseMove(100, 100);
    f.mainDispMouseDown(Qt::LeftButton);
    f.mainDispMouseMove(110, 150);
    EXPECT_FLOAT_EQ(f.view->camera.viewZoom, 1.0f);
    EXPECT_FLOAT_EQ(f.view->camera.viewYaw, 2.0f);
    f.mainDispMouseUp();
    f.mainDispMouseMove(0, 0);
    EXPECT_FLOAT_EQ(f.view->camera.viewZoom, 1.0f) << "no drag, no change";
    f.mainDispMouseDown(Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(f.view->camera.dragMode, 2) << "the right button wins";
    f.mainDispMouseMove(30, -15);
    EXPECT_FLOAT_EQ(f.view->camera.viewPanX, 0.2f);
    EXPECT_FLOAT_EQ(f.view->camera.viewPanY, 0.9f);
    f.mainDispMouseUp();
    f.mainDispMouseDown(Qt::MiddleButton);
    EXPECT_EQ(f.view->camera.dragMode, 0);
    f.mainDispDblClick();
    EXPECT_EQ(f.view->camera.viewYaw, 0.0f);
    EXPECT_EQ(f.view->camera.viewZoom, 0.0f);
    EXPECT_FLOAT_EQ(f.view->camera.viewPanX, 0.2f) << "pans stay";
}

TEST(Form, FramesRunAndShowTheRate)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.Timer1->stop();   // only the frames below
    f.rot8_check->setChecked(true);   // a spinning waterfall: every tick draws
    f.view->fps = FpsCounter{};
    for (int i = 0; i < 5; ++i) {
        rig.now += 10;
        f.Timer1Timer();
    }
    EXPECT_EQ(f.view->lastFpsText, "4 fps");
    EXPECT_EQ(GLActivationDepth(), 0);
    f.fps_Check->setChecked(false);
    const int64_t stamp = f.view->fps.fpsLastStamp;
    rig.now += 10;
    f.Timer1Timer();
    EXPECT_EQ(f.view->fps.fpsLastStamp, stamp) << "stamps stay while the box is off";
}

// Once silence has brought every tracker and the waterfall to rest, each
// tick would draw the same picture again: none is drawn, until something the
// picture shows changes.
TEST(Form, APictureThatWouldNotChangeIsLeftOnTheScreen)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.Timer1->stop();   // only the ticks below
    f.fps_Check->setChecked(false);
    auto framesIn = [&](int ticks) {
        const int before = rig.framesDrawn;
        for (int i = 0; i < ticks; ++i) {
            rig.now += 9;
            f.Timer1Timer();
        }
        return rig.framesDrawn - before;
    };
    auto block = [&](uint8_t left, uint8_t right) {
        std::vector<uint8_t> samples;
        for (int i = 0; i < 384; ++i) samples.insert(samples.end(), {uint8_t(i % 2 ? left : 128), right});
        rig.wave->script.push_back({samples});
        ASSERT_TRUE(rig.wave->ReturnNext());
    };
    auto settle = [&] {
        int ticks = 0;
        while (framesIn(1) == 1 && ++ticks < 3000) {}
        return ticks < 3000;
    };
    block(128, 128);
    ASSERT_TRUE(settle()) << "silence comes to rest";
    EXPECT_EQ(framesIn(200), 0);

    // Each change is drawn, and then rests again.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"sound", [&] { block(250, 128); }},
        {"the same silence again", [&] { block(128, 128); }},
        {"the camera", [&] { f.view->camera.viewYaw += 5; }},
        {"a switch", [&] { f.dB_check->toggle(); }},
        {"the time scale", [&] { f.ScrollBar1->setValue(f.ScrollBar1->value() + 1); }},
        {"the panel shown again", [&] { QExposeEvent e(QRegion(0, 0, 10, 10)); QCoreApplication::sendEvent(f.view->glDC, &e); }},
        {"the counter shown", [&] { f.fps_Check->setChecked(true); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        EXPECT_GE(framesIn(1), 1);
        ASSERT_TRUE(settle());
    }
    // A spinning waterfall turns in silence too: every tick draws.
    f.rot8_check->setChecked(true);
    EXPECT_EQ(framesIn(50), 50);
    f.rot8_check->setChecked(false);
    ASSERT_TRUE(settle());
    // With nothing else changing, the counter's text is brought up to date
    // at most four times a second; it counts the frames drawn, so it falls.
    f.view->fps.fpsShown = 100;   // as it stood while the sound was busy
    f.view->fps.fpsLastStamp = rig.now;
    const int frames = framesIn(1000);   // 9 s
    EXPECT_LE(frames, 4 * 9 + 1);
    EXPECT_GE(frames, 1);
    EXPECT_LT(std::stof(f.view->lastFpsText), 50.0f);

    // Frozen, sound changes nothing; the camera still does.
    f.ToggleFreeze();
    EXPECT_GE(framesIn(1), 1) << "the note and the picture as frozen";
    f.fps_Check->setChecked(false);
    framesIn(1);
    block(250, 30);
    EXPECT_EQ(framesIn(50), 0);
    f.view->camera.viewZoom += 1;
    EXPECT_EQ(framesIn(50), 1);
    f.ToggleFreeze();
    EXPECT_GE(framesIn(1), 1) << "live again, the sound that came meanwhile is drawn";
    EXPECT_EQ(f.analysis->frameWindow[2 * 384 - 1], 30);
}

// The scene steps once for each block of sound, drawn or not: drawn after
// every block or after every fourth, the trackers and the waterfall are the
// same once the same blocks have come.
TEST(Form, TheSceneStepsOnceForEachBlockWhateverTheFrameRate)
{
    auto play = [](int blocksAFrame) {
        auto rig = std::make_unique<FormRig>();
        TForm1& f = *rig->form;
        f.Timer1->stop();
        f.fps_Check->setChecked(false);
        for (int b = 0; b < 120; ++b) {
            // A tone for ten blocks, then silence the peaks fall in.
            std::vector<uint8_t> samples;
            for (int i = 0; i < 384; ++i) {
                const auto v = static_cast<uint8_t>(b < 10 ? 128 + 100 * std::sin(i * 0.7) : 128);
                samples.insert(samples.end(), {v, v});
            }
            rig->wave->script.push_back({samples});
            EXPECT_TRUE(rig->wave->ReturnNext());
            if ((b + 1) % blocksAFrame == 0) {
                rig->now += 9;
                f.Timer1Timer();
            }
        }
        return rig;
    };
    const auto every = play(1), fourth = play(4);
    const AnalysisState& a = *every->form->analysis;
    const AnalysisState& b = *fourth->form->analysis;
    EXPECT_EQ(a.blocksAnalysed, b.blocksAnalysed);
    EXPECT_EQ(std::memcmp(a.specPeak, b.specPeak, sizeof a.specPeak), 0) << "the peaks fell at another pace";
    EXPECT_EQ(std::memcmp(a.peakAge, b.peakAge, sizeof a.peakAge), 0);
    EXPECT_EQ(std::memcmp(a.specDecay, b.specDecay, sizeof a.specDecay), 0);
    EXPECT_EQ(std::memcmp(a.sonoHistory, b.sonoHistory, sizeof a.sonoHistory), 0) << "the waterfall ran at another pace";
    // The tone is 110 rows back in both: a row a block.
    int toneRow = -1;
    for (int r = 0; r < kSonoRows; ++r)
        if (*std::max_element(a.sonoHistory[r], a.sonoHistory[r] + kBinRow) > 0) {
            toneRow = r;
            break;
        }
    EXPECT_EQ(toneRow, kSonoRows - 120);
}

TEST(Form, ADeviceThatDoesNotExistStopsRecordingQuietly)
{
    FormRig rig;
    TForm1& f = *rig.form;
    f.devCombo->setCurrentIndex(5);
    f.devComboChange();
    test::PumpEvents();
    EXPECT_FALSE(f.Audio1->Recorder->DeviceOpen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no message";
    EXPECT_TRUE(f.Timer1->isActive());
    f.devCombo->setCurrentIndex(0);
    f.devComboChange();
    EXPECT_TRUE(f.Audio1->Recorder->DeviceOpen);
}

TEST(Form, ClosingStopsTheFrames)
{
    FormRig rig;
    rig.form->close();
    EXPECT_FALSE(rig.form->Timer1->isActive());
}

TEST(Form, LabelStrip)
{
    FormRig rig;
    TForm1& f = *rig.form;
    const QImage strip = f.PBfrq->pixmap().toImage();
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.height(), 28);
    const QRgb blue = qRgb(0, 0, 64), grey = qRgb(160, 160, 160);
    EXPECT_EQ(strip.pixel(3, 3), blue);
    EXPECT_EQ(strip.pixel(strip.width() - 1, 5), grey) << "last column";
    EXPECT_EQ(strip.pixel(5, strip.height() - 1), grey) << "last row";
    int labelPixels = 0;
    for (int x = 0; x < 500; ++x)
        for (int y = 0; y < 27; ++y) labelPixels += strip.pixel(x, y) != blue;
    EXPECT_GT(labelPixels, 300) << "labels drawn";
    // Each label's ink starts at its left edge in its own row's band (y 0 the
    // upper row, y 12 the lower), so rows swapped or shifted do not pass.
    auto inkIn = [&](int x0, int x1, int y0) {
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y0 + 12; ++y)
                if (strip.pixel(x, y) != blue) return true;
        return false;
    };
    int checked = 0;
    for (int i = 0; i < f.axisLayout.count; ++i) {
        const FreqLabel& label = f.axisLayout.labels[i];
        if (label.x < 3 || label.x + 6 > 500) continue;
        ASSERT_TRUE(label.y == 0 || label.y == 12) << label.bin;
        EXPECT_TRUE(inkIn(label.x, label.x + 3, label.y)) << "bin " << label.bin << ": no ink in its row at x " << label.x;
        EXPECT_FALSE(inkIn(label.x - 3, label.x, label.y)) << "bin " << label.bin << ": ink before its left edge";
        ++checked;
    }
    EXPECT_GE(checked, 30) << "labels in view";
}

TEST(Form, AGLFailureAtStartUpShowsOneBoxAndTheWindowStillOpens)
{
    FormRig rig(1, [](GLDC) -> GLRC { throw GLError("wglMakeCurrent failed"); });
    TForm1& f = *rig.form;
    EXPECT_EQ(f.startupError, "wglMakeCurrent failed");
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Audio1, nullptr) << "the later steps did not run";
    EXPECT_EQ(f.devCombo->count(), 0);
    for (int i = 0; i < 5; ++i) f.Timer1Timer();
    test::PumpEvents();
    const auto boxes = f.findChildren<QMessageBox*>("startupErrorBox");
    ASSERT_EQ(boxes.size(), 1) << "one box, not one per tick";
    EXPECT_EQ(boxes[0]->text(), "wglMakeCurrent failed");
    EXPECT_TRUE(boxes[0]->isVisible());
    boxes[0]->close();
}

TEST(GLContextLayer, NestingAndErrors)
{
    FormRig rig;
    TForm1& f = *rig.form;
    auto expectError = [](auto call, const char* text) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const GLError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    expectError([&] { ActivateGLContext(nullptr, f.view->glRC); }, "DC must not be 0");
    expectError([&] { ActivateGLContext(f.view->glDC, nullptr); }, "RC must not be 0");
    ActivateGLContext(f.view->glDC, f.view->glRC);
    ActivateGLContext(f.view->glDC, f.view->glRC);
    EXPECT_EQ(GLActivationDepth(), 2);
    QWindow other;
    GLRC otherRC = CreateGLContext(&other, opDoubleBuffered, 32, 24, 0, 0, 0, 0);
    expectError([&] { ActivateGLContext(&other, otherRC); }, "Incoherent DC/RC pair.");
    DeactivateGLContext();
    EXPECT_EQ(GLActivationDepth(), 1);
    DeactivateGLContext();
    EXPECT_EQ(GLActivationDepth(), 0);
    ActivateGLContext(&other, otherRC);
    DeactivateGLContext();
}

} // namespace
} // namespace korvane
