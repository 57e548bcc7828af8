#pragma once
// A GL context that needs no display: EGL on Mesa's surfaceless platform,
// drawing into a pbuffer of the video's size. The thread that makes it
// current draws with it; it runs the same with DISPLAY and WAYLAND_DISPLAY unset.
#include <cstdint>
#include <string>

namespace korvane {

class OffscreenGL {
public:
    OffscreenGL() = default;
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    // Makes a compatibility-profile context with 8-bit RGBA and a 24-bit
    // depth buffer, width x height, current on the calling thread. False,
    // with the reason, when EGL cannot give one.
    bool Start(int width, int height, std::string& error);
    // Reads the picture drawn: RGBA, rows bottom up. False, with the
    // reason, when GL failed while drawing or reading it.
    bool Read(uint8_t* rgba, std::string& error) const;

private:
    void* display_ = nullptr;
    void* context_ = nullptr;
    void* surface_ = nullptr;
    int width_ = 0, height_ = 0;
};

} // namespace korvane
