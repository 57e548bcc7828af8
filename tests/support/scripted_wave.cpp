#include "support/scripted_wave.h"

#include <algorithm>
#include <cstring>

namespace korvane::test {

void ScriptedWaveService::Fail(const std::string& call, MMRESULT code, int nth)
{
    std::lock_guard guard(lock_);
    failures_[call].push_back({calls_[call] + nth, code});
}

MMRESULT ScriptedWaveService::Enter(const std::string& call, const std::string& detail)
{
    std::lock_guard guard(lock_);
    log_.push_back(detail.empty() ? call : call + " " + detail);
    const int n = ++calls_[call];
    for (const auto& [at, code] : failures_[call])
        if (at == n) return code;
    return MMSYSERR_NOERROR;
}

std::vector<std::string> ScriptedWaveService::Log()
{
    std::lock_guard guard(lock_);
    return log_;
}

int ScriptedWaveService::Count(const std::string& call)
{
    std::lock_guard guard(lock_);
    return calls_[call];
}

std::vector<WAVEHDR*> ScriptedWaveService::Added()
{
    std::lock_guard guard(lock_);
    return added_;
}

size_t ScriptedWaveService::Queued()
{
    std::lock_guard guard(lock_);
    return queue_.size();
}

uint32_t ScriptedWaveService::waveInGetNumDevs()
{
    return numDevs;
}

std::string ScriptedWaveService::waveInDeviceDescription(int32_t id)
{
    return id >= -1 && id < static_cast<int32_t>(numDevs) ? "scripted device " + std::to_string(id) : "";
}

MMRESULT ScriptedWaveService::waveInOpen(HWAVEIN* phwi, int32_t id, const WAVEFORMATEX* pwfx, WaveInCallback cb,
                                         uintptr_t instance, uint32_t flags)
{
    if (const MMRESULT r = Enter("open", std::to_string(id))) return r;
    if (!phwi || !pwfx || !cb || (flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION) return MMSYSERR_INVALPARAM;
    if (id < WAVE_MAPPER || id >= static_cast<int32_t>(numDevs)) return MMSYSERR_BADDEVICEID;
    if (open_) return MMSYSERR_ALLOCATED;
    open_ = true;
    started_ = false;
    callback_ = cb;
    instance_ = instance;
    format_ = *pwfx;
    *phwi = &device_;
    cb(&device_, MM_WIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("prepare")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("unprepare")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("add")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
    if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    std::lock_guard guard(lock_);
    pwh->dwBytesRecorded = 0;
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    queue_.push_back(pwh);
    added_.push_back(pwh);
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInStart(HWAVEIN hwi)
{
    if (const MMRESULT r = Enter("start")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    started_ = true;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInReset(HWAVEIN hwi)
{
    if (const MMRESULT r = Enter("reset")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    std::deque<WAVEHDR*> all;
    {
        std::lock_guard guard(lock_);
        all.swap(queue_);
        started_ = false;
    }
    for (WAVEHDR* h : all) {
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        callback_(&device_, MM_WIM_DATA, instance_, reinterpret_cast<uintptr_t>(h), 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInClose(HWAVEIN hwi)
{
    if (const MMRESULT r = Enter("close")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    if (Queued() > 0) return WAVERR_STILLPLAYING;
    open_ = false;
    callback_(&device_, MM_WIM_CLOSE, instance_, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveInGetErrorTextA(MMRESULT code, char* text, uint32_t cch)
{
    const auto it = errorText.find(code);
    if (it == errorText.end()) return MMSYSERR_BADERRNUM;
    return CopyErrorText(it->second.c_str(), text, cch);
}

bool ScriptedWaveService::ReturnNext()
{
    WAVEHDR* h;
    Fill fill;
    {
        std::lock_guard guard(lock_);
        if (!open_ || !started_ || queue_.empty()) return false;
        h = queue_.front();
        queue_.pop_front();
        if (!script.empty()) {
            fill = std::move(script.front());
            script.pop_front();
        }
    }
    const size_t n = std::min<size_t>(fill.bytes.size(), h->dwBufferLength);
    if (n > 0) std::memcpy(h->lpData, fill.bytes.data(), n);
    h->dwBytesRecorded = fill.count >= 0 ? static_cast<uint32_t>(fill.count) : static_cast<uint32_t>(n);
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    callback_(&device_, MM_WIM_DATA, instance_, reinterpret_cast<uintptr_t>(h), 0);
    return true;
}

} // namespace korvane::test
