#include "shell/control_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>

#include "shell/accessible_role.h"
#include "shell/form1.h"

namespace korvane {

void NameTheControls(TForm1& f)
{
    SetAccessibleRole(&f, QAccessible::Window);
    f.setAccessibleName("Korvane");
    f.setAccessibleDescription("Real-time spectrum analyser and sonogram of the sound from the chosen input");
    f.ScrollBar1->setAccessibleName("Scale");
    f.ScrollBar1->setAccessibleDescription(
        "Time scale 1 to 32: higher values reach lower frequencies. The arrow keys step it wherever the focus is");
    f.devCombo->setAccessibleName("Input");
    // On Linux Qt names a list by its entry and gives its label as the
    // "labelled by" relation, which screen readers read with it.
    auto* label = new QLabel("Input", f.devCombo->parentWidget());
    label->setObjectName("devComboLabel");
    label->setBuddy(f.devCombo);
    label->hide();
    f.devCombo->setAccessibleDescription("The device or sound server source the picture shows; Space opens the list");
    // A check box is called by its caption; its hint, where it has one, describes it.
    for (QCheckBox* box : {f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check, f.col_check, f.boostHi_check,
                           f.fps_Check, f.rot8_check}) {
        box->setAccessibleName(QString(box->text()).remove('&'));
        if (!box->toolTip().isEmpty()) box->setAccessibleDescription(box->toolTip());
    }
    SetAccessibleRole(f.PBfrq, QAccessible::Graphic);
    f.PBfrq->setAccessibleName("Frequency strip");
    f.PBfrq->setAccessibleDescription("The frequencies of the bins at this scale; right-click for saving, the frame "
                                      "rate, freezing and full screen");
}

} // namespace korvane
