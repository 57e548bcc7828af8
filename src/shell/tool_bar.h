#pragma once
// The row of controls at the top of the window (Panel1): each feature adds
// its controls as items, laid out in order and wrapping onto another row
// where the window is too narrow; under them, the notes' line. The wheel
// anywhere over it steps the scale, and no click or wheel turn takes the
// arrow keys from the scale. Tab goes round the controls in their order;
// Space and Enter act on a focused button or check box; the arrows step
// the scale wherever the focus is (an open list aside); another key on the
// closed device list opens it. Main thread.
#include <QList>
#include <QWidget>

#include <functional>

namespace korvane {

class NotesLine;

class ToolBar : public QWidget {
public:

    explicit ToolBar(QWidget* window);

    // The control that keeps the arrow keys and takes the wheel.
    void SetScale(QWidget* scale);
    // Adds a control after those there, `gap` from the one before it on its
    // row and `top` down within the row, at least `width` wide (a caption's
    // own width when wider) or as `widthNow` says; a hidden one takes no room.
    void Add(QWidget* control, int gap, int top, int width, int height, std::function<int()> widthNow = {});
    NotesLine* Notes() const { return notes_; }
    // Lays the controls and notes out in `width`; the height they take.
    int LayOut(int width);

    // The wheel turned over the tool bar (by `delta`), and the tool bar
    // needs laying out again (a control or note changed its width).
    std::function<void(int delta)> onWheel;
    std::function<void()> onChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    struct Item {
        QWidget* control;
        int gap, top, width, height;
        std::function<int()> widthNow;
    };
    void KeepKeysOnTheScale(QWidget* control);

    QList<Item> items_;
    QWidget* scale_ = nullptr;
    NotesLine* notes_ = nullptr;
};

} // namespace korvane
