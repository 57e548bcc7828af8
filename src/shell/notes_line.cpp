#include "shell/notes_line.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace korvane {
namespace {

constexpr int kLine = 16;   // a line of notes
constexpr int kMargin = 6;
constexpr int kGap = 12;    // between two notes on a line

const QColor kErrorColour(192, 0, 0);

struct SlotLook {
    const char* name;
    QColor colour;   // invalid: the window's text colour
};
// In slot order; the object names are what tests and settings find them by.
const SlotLook kLooks[] = {
    {"frozenNote", QColor(0, 0, 192)},
    {"audioNote", kErrorColour},
    {"recordingNote", kErrorColour},
    {"watchStatus", QColor()},
    {"videoNote", QColor()},
    {"settingsNote", kErrorColour},
};

} // namespace

NotesLine::NotesLine(QWidget* host) : QObject(host), host_(host)
{
    for (size_t i = 0; i < labels_.size(); ++i) {
        auto* label = new QLabel(host);
        label->setObjectName(kLooks[i].name);
        label->hide();
        labels_[i] = label;
    }
    readout_ = new QLabel(host);
    readout_->setObjectName("readout");
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void NotesLine::Set(NoteSlot slot, const QString& text)
{
    const QColor colour = kLooks[static_cast<int>(slot)].colour;
    Set(slot, text, colour == kErrorColour ? NoteKind::Error : NoteKind::Usual);
}

void NotesLine::Set(NoteSlot slot, const QString& text, NoteKind kind)
{
    QLabel* label = Label(slot);
    QColor colour = kLooks[static_cast<int>(slot)].colour;
    if (kind == NoteKind::Error) colour = kErrorColour;
    if (kind == NoteKind::Usual && colour == kErrorColour) colour = QColor();
    // An unset palette follows the window's.
    QPalette look;
    if (colour.isValid()) {
        look = label->parentWidget()->palette();
        look.setColor(QPalette::WindowText, colour);
    }
    label->setPalette(look);
    if (label->text() == text && !label->isHidden() == !text.isEmpty()) return;
    label->setText(text);
    label->setToolTip(text);
    label->setVisible(!text.isEmpty());
    if (onChanged)
        onChanged();
    else
        LayOut(top_, width_);
}

QString NotesLine::Text(NoteSlot slot) const
{
    return Label(slot)->text();
}

void NotesLine::SetReadout(const QString& text)
{
    // Its place is kept whatever it says: nothing else moves.
    readout_->setText(text);
}

int NotesLine::LayOut(int top, int width)
{
    top_ = top;
    width_ = width;
    const int lineHeight = kLine - 2;
    int x = kMargin, line = 0;
    for (QLabel* note : labels_) {
        if (note->text().isEmpty()) continue;
        const int nw = std::min(note->sizeHint().width(), width - 2 * kMargin);
        if (x > kMargin && x + nw > width - kMargin) {
            x = kMargin;
            ++line;
        }
        note->setGeometry(x, top + line * kLine, nw, lineHeight);
        x += nw + kGap;
    }
    // As wide as its longest reading, so that the lines stay put as the pointer moves.
    const int readoutWidth = std::min(
        readout_->fontMetrics().horizontalAdvance("Right bin 192: 22.05 kHz, -100.0 dB") + 8, width - 2 * kMargin);
    if (x > kMargin && x + readoutWidth > width - kMargin) ++line;
    readout_->setGeometry(width - kMargin - readoutWidth, top + line * kLine, readoutWidth, lineHeight);
    return (line + 1) * kLine + 2;
}

} // namespace korvane
