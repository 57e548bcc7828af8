// How the user steers the view: the wheel, the mouse on the panel and the
// readout under it, freezing, full screen and the frame cap.
#include "shell/form1.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QWheelEvent>

#include "analysis/freq_axis.h"
#include "render/readout.h"

namespace korvane {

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
    camera.MouseDown(buttons & Qt::LeftButton, buttons & Qt::RightButton);
}

void TForm1::mainDispMouseUp()
{
    camera.MouseUp();
}

void TForm1::mainDispMouseMove(int x, int y)
{
    camera.MouseMove(x, y);
    ShowReadout(x, y);
}

void TForm1::ShowReadout(int x, int y)
{
    readoutX_ = x;
    readoutY_ = y;
    // The viewport is the whole client, its bottom at the panel's bottom.
    const double dpr = devicePixelRatio();
    const double wx = x * dpr, wy = (mainDisp->height() - y) * dpr;
    double px = 0, py = 0;
    PlaneReading r;
    if (!analysis || !UnprojectToPlane(camera, ClientWidthPx(), ClientHeightPx(), wx, wy, px, py) ||
        !ReadPlane(analysis->binX, px, py, r)) {
        readoutShown_ = false;
        readout->clear();
        return;
    }
    // The bar's own level, as the frame on screen shows it, wherever up the bar the pointer is.
    readoutShown_ = true;
    r.level = analysis->specNow[r.channel][r.bin];
    r.decibels = LevelToDecibels(r.level);
    QString hz = QString::fromLatin1(HzLabel(r.bin, analysis->window.timeScale, decimalSeparator_).text);
    hz = hz.endsWith('k') ? hz.chopped(1) + " kHz" : hz + " Hz";
    readout->setText(QString("%1 bin %2: %3, %4 dB")
                         .arg(r.channel == 0 ? "Left" : "Right")
                         .arg(r.bin)
                         .arg(hz)
                         .arg(QLocale::system().toString(r.decibels, 'f', 1)));
}

void TForm1::mainDispDblClick()
{
    camera.Straighten();
}

void TForm1::SetMaxFps(int n)
{
    maxFps_ = std::max(0, n);
    bool listed = false;
    for (QAction* a : PopupMenu1->findChildren<QAction*>()) {
        if (a == otherRate_ || !a->isCheckable() || !a->data().isValid()) continue;
        a->setChecked(a->data().toInt() == maxFps_);
        listed = listed || a->isChecked();
    }
    // A cap the menu does not list gets an item of its own, ticked.
    otherRate_->setVisible(!listed);
    if (!listed) {
        otherRate_->setText(QString("At most %1 a second").arg(maxFps_));
        otherRate_->setData(maxFps_);
        otherRate_->setChecked(true);
    }
    if (analysis) ScrollBar1Change();
}

void TForm1::ToggleFreeze()
{
    scene_.frozen = !scene_.frozen;
    frozenNote->setVisible(scene_.frozen);
    LayOut();
}

void TForm1::ToggleFullScreen()
{
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void TForm1::wheelEvent(QWheelEvent* e)
{
    if (e->angleDelta().y() != 0) FormMouseWheel(e->angleDelta().y());
}

} // namespace korvane
