#pragma once
// A plain widget that stands for something a screen reader should call by
// its role (the window, the tool bar, the picture), which Qt would report
// as a nameless client area. Main thread.
#include <QAccessible>

class QWidget;

namespace korvane {

// Before the widget is first asked about.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

} // namespace korvane
