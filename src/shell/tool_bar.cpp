#include "shell/tool_bar.h"

#include <QEvent>
#include <QWheelEvent>

#include <algorithm>

#include "shell/notes_line.h"

namespace korvane {
namespace {

constexpr int kRow = 24;   // one row of controls

} // namespace

ToolBar::ToolBar(QWidget* window) : QWidget(window)
{
    setObjectName("Panel1");
    installEventFilter(this);
    notes_ = new NotesLine(this);
    notes_->onChanged = [this] {
        if (onChanged) onChanged();
    };
}

void ToolBar::SetScale(QWidget* scale)
{
    scale_ = scale;
}

void ToolBar::Add(QWidget* control, int gap, int top, int width, int height, std::function<int()> widthNow)
{
    items_.append({control, gap, top, width, height, std::move(widthNow)});
    const Item& item = items_.back();
    // The control and whatever it is made of (a list's line edit, say).
    KeepKeysOnTheScale(item.control);
    for (QWidget* part : item.control->findChildren<QWidget*>()) KeepKeysOnTheScale(part);
    // Made after the window was shown: Qt shows only the children it had.
    if (isVisible() && item.control->isHidden() && !item.control->testAttribute(Qt::WA_WState_ExplicitShowHide))
        item.control->show();
}

void ToolBar::KeepKeysOnTheScale(QWidget* control)
{
    // The wheel steps the time scale wherever the pointer is, over the
    // controls too, which would otherwise take it for themselves.
    control->installEventFilter(this);
    // Neither a wheel turn nor a click takes the arrow keys from the
    // scale; Tab still reaches every control.
    if (control != scale_ && (control->focusPolicy() & Qt::ClickFocus)) control->setFocusPolicy(Qt::TabFocus);
}

bool ToolBar::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == this && e->type() == QEvent::LayoutRequest) {
        if (onChanged) onChanged();
        return false;
    }
    if (e->type() == QEvent::Wheel) {
        if (const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y(); delta != 0 && onWheel) onWheel(delta);
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

int ToolBar::LayOut(int width)
{
    int x = 0, row = 0;
    for (const Item& item : items_) {
        if (item.control->isHidden() && item.control->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        const int w = item.widthNow ? item.widthNow() : std::max(item.width, item.control->sizeHint().width());
        if (x > 0 && x + item.gap + w > width - 4) {
            x = 0;
            ++row;
        }
        x += x > 0 ? item.gap : 6;
        item.control->setGeometry(x, row * kRow + item.top, w, item.height);
        x += w;
    }
    const int notesTop = (row + 1) * kRow;
    const int height = notesTop + notes_->LayOut(notesTop, width);
    setGeometry(0, 0, width, height);
    return height;
}

} // namespace korvane
