/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that only records which signal came and
 * raises a flag, which the job polls through StopAsked(); StoppedLine and StoppedStatus then read
 * the recorded signal.
 */
#include "stop_signals.h"

#include <csignal>

namespace korvane {
namespace {

std::atomic<bool> stopAsked{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void AskStop(int sig)
{
    // The signal is stored before the flag, so a reader that sees the flag set also finds the
    // signal.
    stopSignal = sig;
    stopAsked = true;
}

} // namespace

void CatchStopSignals()
{
    struct sigaction stop{};
    stop.sa_handler = AskStop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
}

const std::atomic<bool>& StopAsked() { return stopAsked; }

std::string StoppedLine(const std::string& output)
{
    const int sig = stopSignal.load();
    const char* by = sig == SIGINT ? "Ctrl+C" : sig == SIGHUP ? "SIGHUP (the terminal closed)" : "SIGTERM";
    return std::string("korvane-analyse: stopped by ") + by + "; nothing was written at " + output + "\n";
}

// For example, SIGINT (2) gives 130.
int StoppedStatus() { return 128 + stopSignal.load(); }

} // namespace korvane
