#pragma once
// What the one who makes the main window may choose of it: its sound
// service, clocks and context, the figures it reports and where it keeps its
// settings. Tests and benchmarks set most of these.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "shell/frame_stats.h"
#include "shell/gl_context.h"

namespace korvane {

class WaveService;

struct FormOptions {
    // The wave service the audio component gets (default: MakeWaveService).
    std::function<std::unique_ptr<WaveService>()> makeService;
    // The clock behind the frame-rate counter (default: local time in ms).
    std::function<int64_t()> clock;
    // Makes the rendering context (default: CreateGLContext as start-up asks).
    std::function<GLRC(GLDC)> createContext;
    // Runs in every frame after the scene, before the swap: tests and
    // benchmarks give frames a cost with it.
    std::function<void()> frameHook;
    // Called once a second with what the program measured of itself.
    std::function<void(const FrameStats::Period&)> onStats;
    // Where the window remembers its settings; empty: it remembers nothing.
    QString settingsFile;
    // Opens the sound once the first frame is on the screen (or
    // soundAtTheLatestMs on: a window never seen still records), so that
    // none of it holds up the window; otherwise the constructor does, and
    // the sound is there when it returns.
    bool soundAfterFirstFrame = false;
    int soundAtTheLatestMs = 1000;
};

} // namespace korvane
