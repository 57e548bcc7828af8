// The notes' line on a bare widget: each slot's note whole, none over
// another, lines added as they are needed, the readout at the last line's end.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>

#include "shell/notes_line.h"

namespace korvane {
namespace {

constexpr NoteSlot kSlots[] = {NoteSlot::Frozen, NoteSlot::Device, NoteSlot::Recording, NoteSlot::File,
                               NoteSlot::Video, NoteSlot::Settings};

TEST(NotesLine, EachNoteIsShownWholeInItsSlotAndTheLinesGrowWithThem)
{
    QWidget host;
    NotesLine notes(&host);
    int changes = 0;
    notes.onChanged = [&] { ++changes; };
    // With nothing set, the height LayOut returns for a top of 20 and a width of 700 is kept as
    // one line's height.
    const int oneLine = notes.LayOut(20, 700);
    for (NoteSlot slot : kSlots) EXPECT_TRUE(notes.Label(slot)->isHidden()) << "nothing to say yet";

    notes.Set(NoteSlot::Device, "Recording stopped: The sound server's source is gone. (trying again)");
    notes.Set(NoteSlot::Settings, "Settings will not be saved: Permission denied");
    // Two new texts give two onChanged calls; repeating the Settings text below leaves the count
    // at two.
    EXPECT_EQ(changes, 2);
    notes.Set(NoteSlot::Settings, "Settings will not be saved: Permission denied");
    EXPECT_EQ(changes, 2) << "the same words again change nothing";
    EXPECT_EQ(notes.Text(NoteSlot::Device), "Recording stopped: The sound server's source is gone. (trying again)");
    EXPECT_EQ(notes.Text(NoteSlot::Settings), "Settings will not be saved: Permission denied")
        << "one source's note does not take another's place";
    notes.Set(NoteSlot::Frozen, "Frozen (Space goes live)");
    notes.Set(NoteSlot::File, "\u25B6 tones.wav 0:05 / 0:30 on the default output");
    notes.Set(NoteSlot::Video, "Saved /home/someone/Videos/tones.mp4");
    // The readout has its own label, apart from the six slots.
    notes.SetReadout("Right bin 192: 22.05 kHz, -100.0 dB");

    // At each narrower width the same notes must still fit whole, without being cut or
    // overlapping, inside the band LayOut reports.
    for (const int width : {700, 420, 250}) {
        SCOPED_TRACE(width);
        const int height = notes.LayOut(20, width);
        EXPECT_GE(height, oneLine);
        QList<QLabel*> shown{notes.Readout()};
        for (NoteSlot slot : kSlots)
            if (!notes.Label(slot)->isHidden()) shown << notes.Label(slot);
        // Five slots carry text and Recording has none, so with the readout six labels are shown.
        EXPECT_EQ(shown.size(), 6) << "the recording slot alone has nothing to say";
        for (QLabel* note : shown) {
            SCOPED_TRACE(note->objectName().toStdString());
            if (note != notes.Readout()) {
                // A note may be narrower than its size hint only down to the width less 12: at
                // width 250, a note hinted at 400 must still be at least 238 wide.
                EXPECT_GE(note->width(), std::min(note->sizeHint().width(), width - 12)) << "cut";
            }
            // Each label must lie inside columns 0 to width - 1 and rows 20 to 20 + height.
            EXPECT_GE(note->x(), 0);
            EXPECT_LE(note->geometry().right(), width - 1);
            EXPECT_GE(note->y(), 20) << "from the top it was given";
            EXPECT_LE(note->geometry().bottom(), 20 + height);
            for (QLabel* other : shown) {
                if (other != note) {
                    EXPECT_FALSE(note->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
        }
        // The readout keeps the right end of the last line.
        EXPECT_EQ(notes.Readout()->geometry().right(), width - 7);
        // No note sits lower than the readout, so the readout is on the last line.
        for (QLabel* note : shown) EXPECT_LE(note->y(), notes.Readout()->y());
    }
    EXPECT_GT(notes.LayOut(20, 250), notes.LayOut(20, 700)) << "a narrow line wraps";

    notes.Set(NoteSlot::Device, "");
    EXPECT_TRUE(notes.Label(NoteSlot::Device)->isHidden()) << "an empty note takes no room";
}

// What went wrong reads in red, anything else in the window's text colour,
// whichever slot the note is in.
TEST(NotesLine, ErrorsAreRedAndOtherNotesInTheUsualColour)
{
    QWidget host;
    NotesLine notes(&host);
    // Errors use the fixed red (192, 0, 0); other notes take the host palette's WindowText colour.
    const QColor usual = host.palette().color(QPalette::WindowText), red(192, 0, 0);
    struct Case {
        NoteSlot slot;
        const char* text;
        int kind;   // -1: the slot's own, else a NoteKind
        QColor colour;
    };
    const Case cases[] = {
        {NoteSlot::Recording, "Saved /tmp/a.wav", int(NoteKind::Usual), usual},
        {NoteSlot::Recording, "Recording stopped: the device is gone", int(NoteKind::Error), red},
        {NoteSlot::Recording, "Saved /tmp/b.wav", int(NoteKind::Usual), usual},   // after an error, usual again
        {NoteSlot::Video, "Saved /tmp/a.mp4", -1, usual},
        {NoteSlot::Video, "No video was made", int(NoteKind::Error), red},
        {NoteSlot::Settings, "Settings will not be saved: Permission denied", -1, red},
        {NoteSlot::Device, "No sound has come from the device for 2 s", -1, red},
        {NoteSlot::File, "\u25B6 tones.wav 0:05 / 0:30", -1, usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without a kind, the slot's own kind applies: in these cases Settings and Device show
        // red, and Video and File the usual colour.
        if (c.kind < 0)
            notes.Set(c.slot, c.text);
        else
            notes.Set(c.slot, c.text, static_cast<NoteKind>(c.kind));
        // The colour is read from the label's own palette.
        EXPECT_EQ(notes.Label(c.slot)->palette().color(QPalette::WindowText), c.colour);
    }
}

} // namespace
} // namespace korvane
