#include "shell/fps_counter.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace korvane {

std::string FpsCounter::Tick(int64_t now, char decimalSeparator)
{
    fpsStamp = now;
    if (fpsStamp == fpsLastStamp) fpsStamp = fpsStamp + 1;
    fpsRate = static_cast<float>(1000.0L / static_cast<long double>(fpsStamp - fpsLastStamp));
    if (fpsShown + 30 < fpsRate)
        fpsRate = fpsShown + 1;
    else
        fpsRate = static_cast<float>((static_cast<long double>(fpsShown) * 31 + fpsRate) / 32);

    std::string text = FpsText(fpsRate, decimalSeparator);
    fpsLastStamp = fpsStamp;
    fpsShown = fpsRate;
    return text;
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
