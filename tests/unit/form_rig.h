#pragma once
// The main window, shown, recording from the scripted wave service, its
// frame-rate clock in the test's hands.
#include <cstdint>
#include <functional>
#include <memory>

#include "shell/form1.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/gl_context.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane::test {

struct FormRig {
    ScriptedWaveService* wave = nullptr;
    std::unique_ptr<TForm1> form;
    int64_t now = 63900000000000;
    int framesDrawn = 0;

    explicit FormRig(uint32_t devices = 1, std::function<GLRC(GLDC)> createContext = {})
    {
        TForm1::Options options;
        options.createContext = std::move(createContext);
        options.makeService = [this, devices] {
            auto s = std::make_unique<ScriptedWaveService>();
            s->numDevs = devices;
            wave = s.get();
            return s;
        };
        options.clock = [this] { return now; };
        options.frameHook = [this] { ++framesDrawn; };
        form = std::make_unique<TForm1>(options);
        form->show();
        PumpEvents();
    }
};

} // namespace korvane::test
