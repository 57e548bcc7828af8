#pragma once
// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) ask a job that makes a file
// to stop between frames, so that it removes what it began and says so.
#include <atomic>
#include <string>

namespace korvane {

void CatchStopSignals();
// Set by any of them.
const std::atomic<bool>& StopAsked();
// The tool's last line after a stop, and its exit status (128 + the signal).
std::string StoppedLine(const std::string& output);
int StoppedStatus();

} // namespace korvane
