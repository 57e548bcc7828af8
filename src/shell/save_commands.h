#pragma once
// The save commands' side that is not the picture on the screen: the file
// dialog, the box that says a save failed, and the waterfall history as a
// picture. Main thread.
#include <QString>

#include <string>

class QWidget;

namespace korvane {

struct AnalysisState;

// The path the user chose in a save dialog titled `title`; empty when none.
std::string AskPicturePath(QWidget* parent, const QString& title);
// Says in a box that saving to `path` failed; nothing when `error` is empty.
void ReportSaveError(QWidget* parent, const std::string& path, const std::string& error);
// The sonogram history (a bin a column, a frame a row, the oldest at the
// top) into `path`: empty on success, else why not.
std::string SaveSonogram(const AnalysisState& analysis, const std::string& path);

} // namespace korvane
