#pragma once
// A wave service for tests: deterministic, no threads, no sleeps. The test
// returns queued headers one at a time (ReturnNext, from whichever thread it
// likes), filled from a script; any call can be made to fail with any code;
// every call is logged.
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

    // Set up by the test before use.
    uint32_t numDevs = 1;
    std::deque<Fill> script;                    // consumed by ReturnNext
    std::map<MMRESULT, std::string> errorText;  // codes without a text fail the lookup

    // The nth call (1-based, counting from now) of `call` fails with `code`.
    void Fail(const std::string& call, MMRESULT code, int nth = 1);

    // Returns the oldest queued header through the callback, filled from the
    // script (or left empty). False when nothing is queued or input is not started.
    bool ReturnNext();
    size_t Queued();
    std::vector<std::string> Log();   // "open 2", "prepare", "add", "start", "reset", ...
    int Count(const std::string& call);
    std::vector<WAVEHDR*> Added();    // headers in the order they were queued
    const WAVEFORMATEX& LastFormat() const { return format_; }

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

private:
    // Logs the call; the failure code due for it, or 0.
    MMRESULT Enter(const std::string& call, const std::string& detail = {});

    struct Device : WaveInDevice {};
    Device device_;
    bool open_ = false;
    bool started_ = false;
    WaveInCallback callback_ = nullptr;
    uintptr_t instance_ = 0;
    WAVEFORMATEX format_{};

    std::mutex lock_;   // the queue and the log: ReturnNext may run on another thread
    std::deque<WAVEHDR*> queue_;
    std::vector<WAVEHDR*> added_;
    std::vector<std::string> log_;
    std::map<std::string, std::vector<std::pair<int, MMRESULT>>> failures_;
    std::map<std::string, int> calls_;
};

} // namespace korvane::test
