#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <thread>

namespace korvane::test {

// Handles what the event loop has pending now.
inline void PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until `done` holds or `ms` pass; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

} // namespace korvane::test
