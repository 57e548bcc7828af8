#pragma once
// The file a recording is written to, as the recorder's capture stream: each
// block goes straight to the file (one write, no buffer to lose), and a block
// that cannot be written whole is taken back out, so the file always ends on
// a whole block and its header can still be finished.
#include <QString>

#include <iostream>
#include <memory>
#include <string>

namespace korvane {

// Creates (or empties) the file; null, with the system's reason in `error`.
std::unique_ptr<std::iostream> OpenCaptureFile(const std::string& path, std::string& error);

// "Korvane 2024-05-01 18-30-05.wav" in the user's music folder, else home.
QString DefaultRecordingPath();

} // namespace korvane
