// The keys after the mouse on the picture: real pointer and key events from
// the X server (through xdotool), as a user's hand makes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QScrollBar>
#include <QWindow>

#include "shell/form1.h"
#include "shell/gl_surface.h"
#include "shell/live_view.h"
#include "support/event_loop.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

using test::FormRig;

// Runs xdotool with the given arguments and reports success only if it finishes within 20 s, exits
// normally and returns 0.
bool Xdotool(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct MouseCase {
    const char* name;
    QStringList act;   // what the hand does on the picture, after the pointer is put on it
};

// Makes gtest print a case by its name rather than by its bytes.
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class PictureKeys : public ::testing::TestWithParam<MouseCase> {};

TEST_P(PictureKeys, TheKeysStayWithTheScale)
{
    // xdotool drives an X server, so the test skips on other Qt platforms.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    FormRig rig;
    TForm1& f = *rig.form;
    f.showNormal();
    f.resize(704, 724);
    f.activateWindow();
    // Waits until the form is active and its surface is exposed, so the pointer and the keys reach
    // it.
    ASSERT_TRUE(test::PumpUntil([&] { return f.isActiveWindow() && f.view->Surface()->isExposed(); }, 20000));
    const QString surface = QString::number(f.view->Surface()->winId());
    // Places the pointer at 200, 150 inside the surface's own window before the mouse action.
    ASSERT_TRUE(Xdotool({"mousemove", "--window", surface, "200", "150"}));
    ASSERT_TRUE(Xdotool(GetParam().act));
    test::PumpEvents();

    // After the mouse action, Right must raise ScrollBar1 by one, Tab must move focus to devCombo,
    // Shift+Tab must bring it back, and Left must return the value to where it started.
    const int scale = f.ScrollBar1->value();
    ASSERT_TRUE(Xdotool({"key", "Right"}));
    EXPECT_TRUE(test::PumpUntil([&] { return f.ScrollBar1->value() == scale + 1; }, 20000)) << "Right did nothing";
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    EXPECT_TRUE(test::PumpUntil([&] { return f.focusWidget() == f.devCombo; }, 20000)) << "Tab did nothing";
    ASSERT_TRUE(Xdotool({"key", "shift+Tab"}));
    EXPECT_TRUE(test::PumpUntil([&] { return f.focusWidget() == f.ScrollBar1; }, 20000)) << "Shift+Tab did nothing";
    ASSERT_TRUE(Xdotool({"key", "Left"}));
    EXPECT_TRUE(test::PumpUntil([&] { return f.ScrollBar1->value() == scale; }, 20000)) << "Left did nothing";
}

// The suffix of each test's name is the case's name.
INSTANTIATE_TEST_SUITE_P(
    Mouse, PictureKeys,
    ::testing::Values(MouseCase{"Click", {"click", "1"}}, MouseCase{"RightClick", {"click", "3"}},
                      MouseCase{"DoubleClick", {"click", "--repeat", "2", "--delay", "60", "1"}},
                      MouseCase{"Drag", {"mousedown", "1", "mousemove_relative", "--sync", "30", "20", "mouseup", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
