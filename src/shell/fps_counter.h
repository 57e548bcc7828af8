#pragma once
// The frame-rate counter: a smoothed rate from millisecond time stamps, and
// its text. Plain arithmetic; the clock is the caller's.
#include <cstdint>
#include <string>

namespace korvane {

struct FpsCounter {
    int64_t fpsStamp = 0;
    int64_t fpsLastStamp = 0;
    float fpsRate = 0;
    float fpsShown = 0;

    // One frame at time `now` (ms): updates the state and returns the text,
    // e.g. "59,9 fps" with ',' as the decimal separator.
    std::string Tick(int64_t now, char decimalSeparator);
    // The text a frame at `now` would show, leaving the state as it is.
    std::string Peek(int64_t now, char decimalSeparator) const;

private:
    // The stamp and smoothed rate of a frame at `now`.
    void Next(int64_t now, int64_t& stamp, float& rate) const;
};

// "60 fps" for 59.96, "59,9 fps" for 59.94 with ',' as separator: the rate
// to one decimal, halves to even, in the shortest general form.
std::string FpsText(float rate, char decimalSeparator);

// Local date and time as whole milliseconds: the day number (1 January of
// the year 1 is day 1) times 86400000 plus the milliseconds since midnight.
int64_t LocalMilliseconds();

} // namespace korvane
