#include "support/scripted_wave.h"

#include <algorithm>
#include <cstring>

#include "platform/message_window.h"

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
    lost_ = false;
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
    return PrepareHeader(pwh, cbwh);
}

MMRESULT ScriptedWaveService::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("unprepare")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pwh, cbwh);
}

MMRESULT ScriptedWaveService::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("add")) return r;
    if (hwi != &device_ || !open_) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeaderToQueue(pwh, cbwh, format_.nBlockAlign)) return r;
    if (lost_) return MMSYSERR_NODRIVER;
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
    if (lost_) return MMSYSERR_NODRIVER;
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

void ScriptedWaveService::ReportOverrun()
{
    callback_(&device_, MM_WIM_OVERRUN, instance_, 0, 0);
}

void ScriptedWaveService::Lose(MMRESULT code)
{
    std::deque<WAVEHDR*> all;
    {
        std::lock_guard guard(lock_);
        lost_ = true;
        started_ = false;
        all.swap(queue_);
    }
    callback_(&device_, MM_WIM_LOST, instance_, code, 0);
    for (WAVEHDR* h : all) {
        h->dwBytesRecorded = 0;
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        callback_(&device_, MM_WIM_DATA, instance_, reinterpret_cast<uintptr_t>(h), 0);
    }
}

// Output.

uint32_t ScriptedWaveService::waveOutGetNumDevs()
{
    return numOutDevs;
}

MMRESULT ScriptedWaveService::waveOutOpen(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, MessageWindow* target,
                                          uintptr_t, uint32_t flags)
{
    if (const MMRESULT r = Enter("out open", std::to_string(id))) return r;
    if (!phwo || !pwfx || !target || (flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW) return MMSYSERR_INVALPARAM;
    if (id < WAVE_MAPPER || id >= static_cast<int32_t>(numOutDevs)) return MMSYSERR_BADDEVICEID;
    if (outOpen_) return MMSYSERR_ALLOCATED;
    outOpen_ = true;
    outTarget_ = target;
    outFormat_ = *pwfx;
    *phwo = &outDevice_;
    target->post(MM_WOM_OPEN, reinterpret_cast<uintptr_t>(&outDevice_));
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("out prepare")) return r;
    if (hwo != &outDevice_ || !outOpen_) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(pwh, cbwh);
}

MMRESULT ScriptedWaveService::waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("out unprepare")) return r;
    if (hwo != &outDevice_ || !outOpen_) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pwh, cbwh);
}

MMRESULT ScriptedWaveService::waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    if (const MMRESULT r = Enter("out write", std::to_string(pwh ? pwh->dwBufferLength : 0))) return r;
    if (hwo != &outDevice_ || !outOpen_) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeaderToQueue(pwh, cbwh, outFormat_.nBlockAlign)) return r;
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    outQueue_.push_back(pwh);
    return MMSYSERR_NOERROR;
}

bool ScriptedWaveService::PlayNext()
{
    if (!outOpen_ || outQueue_.empty()) return false;
    WAVEHDR* h = outQueue_.front();
    outQueue_.pop_front();
    played_.insert(played_.end(), h->lpData, h->lpData + h->dwBufferLength);
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    outTarget_->post(MM_WOM_DONE, reinterpret_cast<uintptr_t>(&outDevice_), reinterpret_cast<intptr_t>(h));
    return true;
}

MMRESULT ScriptedWaveService::waveOutReset(HWAVEOUT hwo)
{
    if (const MMRESULT r = Enter("out reset")) return r;
    if (hwo != &outDevice_ || !outOpen_) return MMSYSERR_INVALHANDLE;
    for (WAVEHDR* h : outQueue_) {
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        outTarget_->post(MM_WOM_DONE, reinterpret_cast<uintptr_t>(&outDevice_), reinterpret_cast<intptr_t>(h));
    }
    outQueue_.clear();
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveOutClose(HWAVEOUT hwo)
{
    if (const MMRESULT r = Enter("out close")) return r;
    if (hwo != &outDevice_ || !outOpen_) return MMSYSERR_INVALHANDLE;
    if (!outQueue_.empty()) return WAVERR_STILLPLAYING;
    outOpen_ = false;
    outTarget_->post(MM_WOM_CLOSE, reinterpret_cast<uintptr_t>(&outDevice_));
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::waveOutGetErrorTextA(MMRESULT code, char* text, uint32_t cch)
{
    return waveInGetErrorTextA(code, text, cch);
}

// Mixers: destination d's line ID is 0xFFFF0000 | d, its source j's (d << 16) | j.

uint32_t ScriptedWaveService::mixerGetNumDevs()
{
    return static_cast<uint32_t>(mixers.size());
}

MMRESULT ScriptedWaveService::mixerGetDevCapsA(uint32_t id, MIXERCAPSA* caps, uint32_t size)
{
    if (const MMRESULT r = Enter("mixer caps", std::to_string(id))) return r;
    if (!caps || size != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    if (id >= mixers.size()) return MMSYSERR_BADDEVICEID;
    *caps = {};
    std::strncpy(caps->szPname, mixers[id].name.c_str(), sizeof caps->szPname - 1);
    caps->cDestinations = static_cast<uint32_t>(mixers[id].destinations.size());
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::mixerOpen(HMIXER* phmx, uint32_t id, MessageWindow* target, uintptr_t, uint32_t flags)
{
    if (const MMRESULT r = Enter("mixer open", std::to_string(id))) return r;
    if (!phmx || !target || (flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW) return MMSYSERR_INVALPARAM;
    if (id >= mixers.size()) return MMSYSERR_BADDEVICEID;
    if (mixerOpen_ >= 0) return MMSYSERR_ALLOCATED;
    mixerOpen_ = static_cast<int>(id);
    mixerTarget_ = target;
    *phmx = &mixerHandle_;
    return MMSYSERR_NOERROR;
}

const ScriptedWaveService::Line* ScriptedWaveService::FindLine(const MIXERLINEA& line, uint32_t flags) const
{
    const Mixer& m = mixers[static_cast<size_t>(mixerOpen_)];
    if (line.dwDestination >= m.destinations.size()) return nullptr;
    const Line& d = m.destinations[line.dwDestination];
    if (flags == MIXER_GETLINEINFOF_DESTINATION) return &d;
    return line.dwSource < d.sources.size() ? &d.sources[line.dwSource] : nullptr;
}

const ScriptedWaveService::Line* ScriptedWaveService::LineByID(uint32_t lineID) const
{
    MIXERLINEA probe{};
    const bool destination = (lineID >> 16) == 0xFFFF;
    probe.dwDestination = destination ? lineID & 0xFFFF : lineID >> 16;
    probe.dwSource = lineID & 0xFFFF;
    return FindLine(probe, destination ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE);
}

const ScriptedWaveService::Control* ScriptedWaveService::ControlByID(uint32_t id) const
{
    for (const Line& d : mixers[static_cast<size_t>(mixerOpen_)].destinations) {
        for (const Control& c : d.controls)
            if (c.id == id) return &c;
        for (const Line& s : d.sources)
            for (const Control& c : s.controls)
                if (c.id == id) return &c;
    }
    return nullptr;
}

MMRESULT ScriptedWaveService::mixerGetLineInfoA(HMIXER hmx, MIXERLINEA* line, uint32_t flags)
{
    if (const MMRESULT r = Enter("mixer line", line ? std::to_string(line->dwDestination) + "/" + std::to_string(line->dwSource) : "")) return r;
    if (hmx != &mixerHandle_ || mixerOpen_ < 0) return MMSYSERR_INVALHANDLE;
    if (!line || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    const Line* l = FindLine(*line, flags);
    if (!l) return MIXERR_INVALLINE;
    const uint32_t d = line->dwDestination, j = flags == MIXER_GETLINEINFOF_DESTINATION ? 0 : line->dwSource;
    *line = {};
    line->cbStruct = sizeof *line;
    line->dwDestination = d;
    line->dwSource = j;
    line->dwLineID = flags == MIXER_GETLINEINFOF_DESTINATION ? 0xFFFF0000 | d : (d << 16) | j;
    line->dwComponentType = l->componentType;
    line->cChannels = l->channels;
    line->cConnections = static_cast<uint32_t>(l->sources.size());
    line->cControls = static_cast<uint32_t>(l->controls.size());
    std::strncpy(line->szName, l->name.c_str(), sizeof line->szName - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::mixerGetLineControlsA(HMIXER hmx, MIXERLINECONTROLSA* request, uint32_t flags)
{
    if (const MMRESULT r = Enter("mixer controls")) return r;
    if (hmx != &mixerHandle_ || mixerOpen_ < 0) return MMSYSERR_INVALHANDLE;
    if (!request || request->cbStruct != sizeof *request || request->cbmxctrl != sizeof(MIXERCONTROLA) ||
        !request->pamxctrl || flags != MIXER_GETLINECONTROLSF_ALL)
        return MMSYSERR_INVALPARAM;
    const Line* l = LineByID(request->dwLineID);
    if (!l) return MIXERR_INVALLINE;
    if (request->cControls != l->controls.size()) return MMSYSERR_INVALPARAM;
    for (size_t i = 0; i < l->controls.size(); ++i) {
        MIXERCONTROLA& c = request->pamxctrl[i];
        c = {};
        c.cbStruct = sizeof c;
        c.dwControlID = l->controls[i].id;
        c.dwControlType = l->controls[i].type;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::mixerGetControlDetailsA(HMIXER hmx, MIXERCONTROLDETAILS* request, uint32_t flags)
{
    if (const MMRESULT r = Enter("mixer details", request ? std::to_string(request->dwControlID) : "")) return r;
    if (hmx != &mixerHandle_ || mixerOpen_ < 0) return MMSYSERR_INVALHANDLE;
    if (!request || request->cbStruct != sizeof *request || request->cbDetails != 4 || !request->paDetails ||
        request->cChannels == 0 || flags != MIXER_GETCONTROLDETAILSF_VALUE)
        return MMSYSERR_INVALPARAM;
    const Control* c = ControlByID(request->dwControlID);
    if (!c || !c->readable) return MIXERR_INVALCONTROL;
    auto* values = static_cast<uint32_t*>(request->paDetails);
    for (uint32_t i = 0; i < request->cChannels; ++i) values[i] = i < c->values.size() ? c->values[i] : 0;
    return MMSYSERR_NOERROR;
}

MMRESULT ScriptedWaveService::mixerClose(HMIXER hmx)
{
    if (const MMRESULT r = Enter("mixer close")) return r;
    if (hmx != &mixerHandle_ || mixerOpen_ < 0) return MMSYSERR_INVALHANDLE;
    mixerOpen_ = -1;
    return MMSYSERR_NOERROR;
}

void ScriptedWaveService::ChangeControl(uint32_t id)
{
    if (mixerOpen_ >= 0) mixerTarget_->post(MM_MIXM_CONTROL_CHANGE, reinterpret_cast<uintptr_t>(&mixerHandle_), id);
}

} // namespace korvane::test
