#include "shell/tool_bar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "shell/accessible_role.h"
#include "shell/notes_line.h"

namespace korvane {
namespace {

constexpr int kRow = 24;   // one row of controls

// An arrow as the scale takes it: Alt+Down still opens the list, Ctrl and
// Meta keep their own meanings.
bool IsArrow(const QKeyEvent& key)
{
    const int k = key.key();
    return (k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down) &&
           !(key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
}

} // namespace

ToolBar::ToolBar(QWidget* window) : QWidget(window)
{
    setObjectName("Panel1");
    SetAccessibleRole(this, QAccessible::ToolBar);
    setAccessibleName("Tool bar");
    installEventFilter(this);
    notes_ = new NotesLine(this);
    notes_->onChanged = [this] {
        if (onChanged) onChanged();
    };
}

void ToolBar::SetScale(QWidget* scale)
{
    scale_ = scale;
    // In the Tab order like every control, and taken by a click on it.
    scale_->setFocusPolicy(Qt::StrongFocus);
}

void ToolBar::paintEvent(QPaintEvent*)
{
    // The scale draws no focus of its own: the keys' place is marked here.
    if (!scale_ || !scale_->hasFocus()) return;
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    p.drawRect(scale_->geometry().adjusted(-2, -2, 1, 1));
}

void ToolBar::Add(QWidget* control, int gap, int top, int width, int height, std::function<int()> widthNow)
{
    // Tab goes through the controls in their order, and on from the last to the first.
    QWidget* before = nullptr;
    for (const Item& i : items_)
        if (i.control->focusPolicy() & Qt::TabFocus) before = i.control;
    items_.append({control, gap, top, width, height, std::move(widthNow)});
    const Item& item = items_.back();
    // The control and whatever it is made of (a list's line edit, say).
    KeepKeysOnTheScale(item.control);
    for (QWidget* part : item.control->findChildren<QWidget*>()) KeepKeysOnTheScale(part);
    // Made after the window was shown: Qt shows only the children it had.
    if (isVisible() && item.control->isHidden() && !item.control->testAttribute(Qt::WA_WState_ExplicitShowHide))
        item.control->show();
    if (before && (control->focusPolicy() & Qt::TabFocus)) QWidget::setTabOrder(before, control);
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
    if (watched == scale_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) update();
    if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        auto* list = qobject_cast<QComboBox*>(watched);
        if (e->type() == QEvent::KeyPress && scale_ && IsArrow(*key) && (list || qobject_cast<QAbstractButton*>(watched))) {
            // The arrows step the scale wherever the focus is: a button would
            // move the focus with them, the closed list change the input.
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
            QCoreApplication::sendEvent(scale_, &copy);
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
            // Space and Enter act on the focused button, before the window's keys.
            if (key->key() != Qt::Key_Space && !enter) return false;
            if (e->type() == QEvent::ShortcutOverride) {
                e->accept();
                return true;
            }
            if (enter) {
                button->click();
                return true;
            }
            return false;
        }
        if (list && e->type() == QEvent::ShortcutOverride && key->key() == Qt::Key_Space) {
            e->accept();   // Space opens the list, as it does anywhere
            return true;
        }
        if (list && e->type() == QEvent::KeyPress) {
            // A key on the closed list opens it: the input changes by a choice
            // made in the list, never by an arrow or a letter in passing.
            static constexpr int kMoving[] = {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End,
                                              Qt::Key_Return, Qt::Key_Enter};
            const bool moves = std::find(std::begin(kMoving), std::end(kMoving), key->key()) != std::end(kMoving);
            const bool types = !key->text().isEmpty() && key->text()[0].isPrint() && key->key() != Qt::Key_Space;
            if ((moves || types) && !(key->modifiers() & Qt::AltModifier)) {
                list->showPopup();
                return true;
            }
        }
    }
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
