/*
 * Keeps a smoothed frame rate from millisecond stamps and formats it: Next works out a frame's
 * stamp and rate without touching the state, Tick stores them as the last stamp and shown rate,
 * and Peek only looks.
 */
#include "shell/fps_counter.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace korvane {

void FpsCounter::Next(int64_t now, int64_t& stamp, float& rate) const
{
    stamp = now;
    // Two frames in the same millisecond would divide by zero, so the later one counts as one
    // millisecond on.
    if (stamp == fpsLastStamp) stamp = stamp + 1;
    rate = static_cast<float>(1000.0L / static_cast<long double>(stamp - fpsLastStamp));
    // A rate more than 30 above the shown one climbs by one a frame; otherwise it is a 1/32
    // average: shown 60 and a 20 ms frame (50) give 59.6875.
    if (fpsShown + 30 < rate)
        rate = fpsShown + 1;
    else
        rate = static_cast<float>((static_cast<long double>(fpsShown) * 31 + rate) / 32);
}

std::string FpsCounter::Tick(int64_t now, char decimalSeparator)
{
    Next(now, fpsStamp, fpsRate);
    std::string text = FpsText(fpsRate, decimalSeparator);
    fpsLastStamp = fpsStamp;
    fpsShown = fpsRate;
    return text;
}

std::string FpsCounter::Peek(int64_t now, char decimalSeparator) const
{
    int64_t stamp = 0;
    float rate = 0;
    Next(now, stamp, rate);
    return FpsText(rate, decimalSeparator);
}

std::string FpsText(float rate, char decimalSeparator)
{
    char number[40];
    std::snprintf(number, sizeof number, "%.15Lg", std::nearbyint(static_cast<long double>(rate) * 10) / 10);
    std::string text = number;
    for (char& ch : text)
        if (ch == '.') ch = decimalSeparator;
    return text + " fps";
}

int64_t LocalMilliseconds()
{
    const QDateTime now = QDateTime::currentDateTime();
    const int64_t day = now.date().toJulianDay() - QDate(1, 1, 1).toJulianDay() + 1;
    return day * 86400000 + now.time().msecsSinceStartOfDay();
}

} // namespace korvane
