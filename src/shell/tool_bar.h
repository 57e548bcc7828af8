#pragma once
// The row of controls at the top of the window (Panel1): each feature adds
// its controls as items, laid out in order and wrapping onto another row
// where the window is too narrow; under them, the notes' line. The wheel
// anywhere over it steps the scale, and no click or wheel turn takes the
// arrow keys from the scale. Main thread.
#include <QList>
#include <QWidget>

#include <functional>

namespace korvane {

class NotesLine;

class ToolBar : public QWidget {
public:
    struct Item {
        QWidget* control = nullptr;
        int gap = 0;      // from the control before it on its row
        int top = 0;      // within the row
        int width = 0;    // at least; a caption's own width when wider
        int height = 0;
        // The width when it is not fixed (a list as wide as its entries).
        std::function<int()> widthNow;
    };

    explicit ToolBar(QWidget* window);

    // The control that keeps the arrow keys and takes the wheel.
    void SetScale(QWidget* scale);
    // Adds controls after those there; a hidden one takes no room.
    void Add(const Item& item);
    NotesLine* Notes() const { return notes_; }
    // Lays the controls and notes out in `width`; the height they take.
    int LayOut(int width);

    // The wheel turned over the tool bar (by `delta`), and the tool bar
    // needs laying out again (a control or note changed its width).
    std::function<void(int delta)> onWheel;
    std::function<void()> onChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void KeepKeysOnTheScale(QWidget* control);

    QList<Item> items_;
    QWidget* scale_ = nullptr;
    NotesLine* notes_ = nullptr;
};

} // namespace korvane
