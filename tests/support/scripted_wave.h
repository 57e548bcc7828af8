#pragma once
// A wave service for tests: deterministic, no threads, no sleeps. The test
// returns queued input headers one at a time (ReturnNext, from whichever
// thread it likes), filled from a script, and played output headers likewise
// (PlayNext, main thread); the mixers are described by the test; any call can
// be made to fail with any code; every call is logged.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

    // Set up by the test before use.
    uint32_t numDevs = 1;
    uint32_t numOutDevs = 1;
    std::vector<Mixer> mixers;
    std::deque<Fill> script;                    // consumed by ReturnNext
    std::map<MMRESULT, std::string> errorText;  // codes without a text fail the lookup

    // The nth call (1-based, counting from now) of `call` fails with `code`.
    void Fail(const std::string& call, MMRESULT code, int nth = 1);

    // Returns the oldest queued header through the callback, filled from the
    // script (or left empty). False when nothing is queued or input is not started.
    bool ReturnNext();
    // As a device does: reports an overrun; reports the loss of the device
    // and returns every queued header empty (adds and starts fail from then on).
    void ReportOverrun();
    void Lose(MMRESULT code);
    size_t Queued();
    std::vector<std::string> Log();   // "open 2", "prepare", "add", "start", "reset", ...
    int Count(const std::string& call);
    std::vector<WAVEHDR*> Added();    // headers in the order they were queued
    const WAVEFORMATEX& LastFormat() const { return format_; }

    // Output: plays the oldest written header (its bytes go to Played()) and
    // posts MM_WOM_DONE for it. False when nothing is written.
    bool PlayNext();
    size_t Written() const { return outQueue_.size(); }
    const std::vector<uint8_t>& Played() const { return played_; }
    const WAVEFORMATEX& OutFormat() const { return outFormat_; }
    bool OutputOpen() const { return outOpen_; }
    // Mixer: posts a change of control `id` to the open mixer's window.
    void ChangeControl(uint32_t id);
    bool MixerOpen() const { return mixerOpen_ >= 0; }

    uint32_t waveInGetNumDevs() override;
    MMRESULT waveInOpen(HWAVEIN* phwi, int32_t uDeviceID, const WAVEFORMATEX* pwfx, WaveInCallback cb,
                        uintptr_t instance, uint32_t flags) override;
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveInStart(HWAVEIN hwi) override;
    MMRESULT waveInReset(HWAVEIN hwi) override;
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveInClose(HWAVEIN hwi) override;
    MMRESULT waveInGetErrorTextA(MMRESULT code, char* text, uint32_t cch) override;
    std::string waveInDeviceDescription(int32_t id) override;

    uint32_t waveOutGetNumDevs() override;
    MMRESULT waveOutOpen(HWAVEOUT* phwo, int32_t uDeviceID, const WAVEFORMATEX* pwfx, MessageWindow* target,
                         uintptr_t instance, uint32_t flags) override;
    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveOutReset(HWAVEOUT hwo) override;
    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override;
    MMRESULT waveOutClose(HWAVEOUT hwo) override;
    MMRESULT waveOutGetErrorTextA(MMRESULT code, char* text, uint32_t cch) override;

    uint32_t mixerGetNumDevs() override;
    MMRESULT mixerGetDevCapsA(uint32_t id, MIXERCAPSA* caps, uint32_t size) override;
    MMRESULT mixerOpen(HMIXER* phmx, uint32_t id, MessageWindow* target, uintptr_t instance, uint32_t flags) override;
    MMRESULT mixerGetLineInfoA(HMIXER hmx, MIXERLINEA* line, uint32_t flags) override;
    MMRESULT mixerGetLineControlsA(HMIXER hmx, MIXERLINECONTROLSA* request, uint32_t flags) override;
    MMRESULT mixerGetControlDetailsA(HMIXER hmx, MIXERCONTROLDETAILS* request, uint32_t flags) override;
    MMRESULT mixerClose(HMIXER hmx) override;

private:
    // Logs the call; the failure code due for it, or 0.
    MMRESULT Enter(const std::string& call, const std::string& detail = {});

    struct Device : WaveInDevice {};
    Device device_;
    std::atomic<bool> open_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> lost_{false};
    WaveInCallback callback_ = nullptr;
    uintptr_t instance_ = 0;
    WAVEFORMATEX format_{};

    struct OutDevice : WaveOutDevice {};
    OutDevice outDevice_;
    bool outOpen_ = false;
    MessageWindow* outTarget_ = nullptr;
    WAVEFORMATEX outFormat_{};
    std::deque<WAVEHDR*> outQueue_;
    std::vector<uint8_t> played_;

    struct MixerHandle : MixerDevice {};
    MixerHandle mixerHandle_;
    int mixerOpen_ = -1;
    MessageWindow* mixerTarget_ = nullptr;
    const Line* FindLine(const MIXERLINEA& line, uint32_t flags) const;
    const Line* LineByID(uint32_t lineID) const;
    const Control* ControlByID(uint32_t id) const;

    std::mutex lock_;   // the queue and the log: ReturnNext may run on another thread
    std::deque<WAVEHDR*> queue_;
    std::vector<WAVEHDR*> added_;
    std::vector<std::string> log_;
    std::map<std::string, std::vector<std::pair<int, MMRESULT>>> failures_;
    std::map<std::string, int> calls_;
};

} // namespace korvane::test
