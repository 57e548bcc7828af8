#pragma once
// What a screen reader says for the main window and its own controls: the
// window, the scale, the input list, the check boxes and the label strip.
// The other parts name their own controls. Main thread.

namespace korvane {

class TForm1;

void NameTheControls(TForm1& form);

} // namespace korvane
