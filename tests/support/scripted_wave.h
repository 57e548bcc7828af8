#pragma once
// A wave service for tests: the real front over scripted backends that are
// deterministic, with no threads and no sleeps. The test returns queued input
// buffers one at a time (ReturnNext, from whichever thread it likes), filled
// from a script, and played output buffers likewise (PlayNext, main thread);
// the mixers are described by the test; any call that reaches a backend can
// be made to fail with any code; every such call is logged.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane::test {

class ScriptedWaveService : public WaveService {
public:
    struct Fill {
        std::vector<uint8_t> bytes;
        int32_t count = -1;   // bytes recorded; -1: all of `bytes`
    };

    struct Control {
        uint32_t type = 0;
        uint32_t id = 0;
        std::vector<uint32_t> values;   // per channel, as read
        bool readable = true;
    };
    struct Line {
        std::string name;
        uint32_t componentType = 0;
        uint32_t channels = 2;
        std::vector<Control> controls;
        std::vector<Line> sources;      // destinations only
    };
    struct Mixer {
        std::string name;
        std::vector<Line> destinations;
    };

    ScriptedWaveService();
    ~ScriptedWaveService() override { CloseEverything(); }

    // Set up by the test before use.
    uint32_t numDevs = 1;
    uint32_t numOutDevs = 1;
    std::vector<Mixer> mixers;
    std::deque<Fill> script;                    // consumed by ReturnNext
    std::map<MMRESULT, std::string> errorText;  // the backend's own texts

    // The nth call (1-based, counting from now) of `call` fails with `code`.
    void Fail(const std::string& call, MMRESULT code, int nth = 1);

    // Returns the oldest queued buffer, filled from the script (or left
    // empty). False when nothing is queued or input is not started.
    bool ReturnNext();
    // As a device does: reports an overrun; reports the loss of the device
    // and returns every queued buffer empty (queue and start fail from then on).
    void ReportOverrun();
    void Lose(MMRESULT code);
    size_t Queued();
    std::vector<std::string> Log();   // "open default", "prepare", "add", "start", "reset", ...
    int Count(const std::string& call);
    std::vector<WAVEHDR*> Added();    // headers in the order they were queued
    const backend::Format& LastFormat() const { return format_; }

    // Output: plays the oldest written buffer (its bytes go to Played()) and
    // hands it back. False when nothing is written.
    bool PlayNext();
    size_t Written() const { return outQueue_.size(); }
    const std::vector<uint8_t>& Played() const { return played_; }
    const backend::Format& OutFormat() const { return outFormat_; }
    bool OutputOpen() const { return outEvents_ != nullptr; }
    // Mixer: reports a change of control `id` of the open mixer.
    void ChangeControl(uint32_t id);
    bool MixerOpen() const { return mixerOpen_ >= 0; }

private:
    template <class Base>
    class Logged;
    class Capture;
    class CaptureDevice;
    class Playback;
    class PlaybackDevice;
    class Mixers;
    class MixerDevice;

    // Logs the call; the failure code due for it, or 0.
    MMRESULT Enter(const std::string& call, const std::string& detail = {});
    // The test's text for a code, or empty.
    std::string OwnText(MMRESULT code) const;

    std::mutex lock_;   // the input queue and the log: ReturnNext may run on another thread
    std::deque<backend::Buffer*> queue_;
    std::vector<WAVEHDR*> added_;
    std::vector<std::string> log_;
    std::map<std::string, std::vector<std::pair<int, MMRESULT>>> failures_;
    std::map<std::string, int> calls_;

    std::atomic<backend::CaptureEvents*> inEvents_{nullptr};   // while an input is open
    std::atomic<bool> started_{false};
    std::atomic<bool> lost_{false};
    backend::Format format_;

    backend::PlaybackEvents* outEvents_ = nullptr;
    backend::Format outFormat_;
    std::deque<backend::Buffer*> outQueue_;
    std::vector<uint8_t> played_;

    backend::MixerEvents* mixerEvents_ = nullptr;
    int mixerOpen_ = -1;
    const Line* FindLine(const MIXERLINEA& line, uint32_t flags) const;
    const Line* LineByID(uint32_t lineID) const;
    const Control* ControlByID(uint32_t id) const;
};

} // namespace korvane::test
