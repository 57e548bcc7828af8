#pragma once
// Keeps a window within its screen's free area, with room for a window
// manager's border and title bar. Main thread.
class QWidget;

namespace korvane {

// Shrinks `window` (not full screen) to fit the free area of its screen and
// centres it there, or only when it does not lie inside as it is.
void FitOnScreen(QWidget* window, bool centre = false);

} // namespace korvane
