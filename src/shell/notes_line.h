#pragma once
// The line of notes under the tool bar's controls: one slot for each source
// of notes, each shown whole and as wide as its text, on as many lines as
// they need, and the readout at the right end of the last line. Main thread.
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QLabel;
class QWidget;

namespace korvane {

enum class NoteSlot { Frozen, Device, Recording, File, Video, Settings };
// How a note reads: in the window's text colour, or in red for what went wrong.
enum class NoteKind { Usual, Error };

class NotesLine : public QObject {
public:
    // The notes are labels of `host`'s.
    explicit NotesLine(QWidget* host);

    // Empty hides the slot's note; drawn as the slot's notes usually are,
    // or as `kind` says.
    void Set(NoteSlot slot, const QString& text);
    void Set(NoteSlot slot, const QString& text, NoteKind kind);
    QString Text(NoteSlot slot) const;
    QLabel* Label(NoteSlot slot) const { return labels_[static_cast<int>(slot)]; }
    void SetReadout(const QString& text);
    QLabel* Readout() const { return readout_; }
    // Places the notes from `top` of the host down, `width` pixels wide; the height they take.
    int LayOut(int top, int width);
    // A note's width changed: the tool bar lays itself out again.
    std::function<void()> onChanged;

private:
    QWidget* host_;
    int top_ = 0, width_ = 0;   // as last laid out
    std::array<QLabel*, 6> labels_{};
    QLabel* readout_ = nullptr;
};

} // namespace korvane
