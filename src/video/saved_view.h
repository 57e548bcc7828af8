#pragma once
// The view Korvane's window remembers (its camera, check boxes and time
// scale), read from the window's settings file and never written.
#include <string>

#include "video/scene_timeline.h"

namespace korvane {

// The window's settings file for this user.
std::string WindowSettingsFile();

// Puts what `file` holds over `view`; a value missing or out of range is
// passed over. False, with the reason, when the file is missing or not the
// window's.
bool ReadSavedView(const std::string& file, VideoView& view, std::string& why);

} // namespace korvane
