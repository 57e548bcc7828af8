// The window as a screen reader sees it, walked through Qt's accessibility
// interface: every control named for what it is or does.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaEnum>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <map>

#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/form1.h"
#include "shell/live_view.h"
#include "shell/recording_toggle.h"
#include "shell/tool_bar.h"
#include "support/event_loop.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

using test::FormRig;

struct Node {
    QAccessible::Role role;
    QString name, description;
};

// Every object below `iface` with a widget or window of its own, by it; the
// tree as text, a line per object, into `tree`.
void Walk(QAccessibleInterface* iface, int depth, std::map<QObject*, Node>& seen, QString& tree)
{
    if (!iface || depth > 12) return;
    const Node node{iface->role(), iface->text(QAccessible::Name), iface->text(QAccessible::Description)};
    if (QObject* o = iface->object()) seen[o] = node;
    if (!iface->state().invisible) {
        const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
        tree += QString(depth * 2, ' ') + roles.valueToKey(node.role) + " \"" + node.name + "\"";
        if (!node.description.isEmpty()) tree += " - " + node.description;
        tree += "\n";
    }
    for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), depth + 1, seen, tree);
}

TEST(AccessibleTree, EveryControlHasANameForWhatItIsOrDoes)
{
    FormRig rig(3);
    TForm1& f = *rig.form;
    QAccessible::setActive(true);
    std::map<QObject*, Node> seen;
    QString tree;
    Walk(QAccessible::queryAccessibleInterface(&f), 0, seen, tree);
    RecordProperty("tree", tree.toStdString());
    SCOPED_TRACE(tree.toStdString());

    struct Case {
        QObject* control;
        QAccessible::Role role;
        const char* name;
        bool described;   // a description asked for (a check box's only where it has a hint)
    };
    const Case cases[] = {
        {&f, QAccessible::Window, "Korvane", true},
        {f.Panel1, QAccessible::ToolBar, "Tool bar", false},
        {f.ScrollBar1, QAccessible::ScrollBar, "Scale", true},
        {f.devCombo, QAccessible::ComboBox, "Input", true},
        {f.stereoSpec_check, QAccessible::CheckBox, "stereoFFT", false},
        {f.sono_check, QAccessible::CheckBox, "Sonogram", false},
        {f.Hz_check, QAccessible::CheckBox, "Hz", false},
        {f.dB_check, QAccessible::CheckBox, "dB", false},
        {f.col_check, QAccessible::CheckBox, "Colours", false},
        {f.boostHi_check, QAccessible::CheckBox, "Boost Hi", true},
        {f.fps_Check, QAccessible::CheckBox, "fps", false},
        {f.rot8_check, QAccessible::CheckBox, "rot8", false},
        {f.recordToggle->button, QAccessible::CheckBox, "Record", true},
        {f.fileControls->OpenButton(), QAccessible::Button, "Open a sound file", true},
        {f.fileControls->PauseButton(), QAccessible::Button, "Pause", true},
        {f.fileControls->PositionSlider(), QAccessible::Slider, "Position in the file", true},
        {f.view->Container(), QAccessible::Graphic, "Picture", true},
        {f.PBfrq, QAccessible::Graphic, "Frequency strip", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seen.count(c.control)) << "not in the tree";
        const Node& n = seen[c.control];
        EXPECT_EQ(n.role, c.role);
        QString name = n.name;
        if (c.control == f.devCombo) {
            // Named by its entry, with its label beside it as screen readers take it on Linux.
            QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.devCombo);
            name.clear();
            for (const auto& [other, relation] : list->relations(QAccessible::Label)) name = other->text(QAccessible::Name);
        }
        EXPECT_EQ(name, c.name);
        if (c.described) EXPECT_FALSE(n.description.isEmpty());
    }
    // No control of the tool bar goes unnamed.
    for (QWidget* w : f.Panel1->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        ASSERT_TRUE(seen.count(w));
        EXPECT_FALSE(seen[w].name.isEmpty());
    }
}

} // namespace
} // namespace korvane
