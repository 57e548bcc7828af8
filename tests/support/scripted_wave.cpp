/*
 * Implements the scripted capture, playback and mixer backends and their open devices as nested
 * classes that each hold a reference to the one service, which keeps all the state. Every backend
 * call first goes through Enter, which logs it and returns any failure the test scheduled with
 * Fail; a nonzero code returns before the call touches any state. Capture buffers wait in queue_
 * until the test calls ReturnNext or Lose, and playback buffers wait in outQueue_ until PlayNext.
 * While a device is open, the service keeps its event sink; the device's destructor clears it,
 * which lets the next Open succeed.
 */
#include "support/scripted_wave.h"

#include <algorithm>
#include <cstring>

namespace korvane::test {
namespace {

// Devices(n) names devices by this prefix and an index from 0 to n-1. Number takes the text after
// the prefix's length, so "scripted device 3" gives "3", which Open logs as its detail.
constexpr const char* kDevicePrefix = "scripted device ";

std::vector<backend::DeviceInfo> Devices(uint32_t n)
{
    std::vector<backend::DeviceInfo> list;
    for (uint32_t i = 0; i < n; ++i) list.push_back({kDevicePrefix + std::to_string(i), ""});
    return list;
}

std::string Number(const backend::DeviceInfo& d)
{
    return d.name.substr(std::strlen(kDevicePrefix));
}

} // namespace

// The hooks both directions log, each under its own names.
template <class Base>
class ScriptedWaveService::Logged : public Base {
public:
    // The prefix is "" for capture and "out " for playback, so the same hook logs "prepare" or
    // "out prepare". Failures must be scheduled under those same names.
    Logged(ScriptedWaveService& s, const char* prefix) : s_(s), prefix_(prefix) {}
    MMRESULT Prepare(backend::Buffer&) override { return s_.Enter(prefix_ + "prepare"); }
    MMRESULT Unprepare(backend::Buffer&) override { return s_.Enter(prefix_ + "unprepare"); }
    MMRESULT Close() override { return s_.Enter(prefix_ + "close"); }

protected:
    ScriptedWaveService& s_;
    const std::string prefix_;
};

std::string ScriptedWaveService::OwnText(MMRESULT code) const
{
    // A code the test gave no text for yields an empty string.
    const auto it = errorText.find(code);
    return it == errorText.end() ? "" : it->second;
}

// Capture: one device open at a time; the queue lives in the service.

class ScriptedWaveService::CaptureDevice final : public Logged<backend::CaptureDevice> {
public:
    explicit CaptureDevice(ScriptedWaveService& s) : Logged(s, "") {}
    // Clearing the sink lets the next Open succeed instead of returning MMSYSERR_ALLOCATED, and
    // makes ReturnNext return false.
    ~CaptureDevice() override { s_.inEvents_ = nullptr; }

    MMRESULT Queue(backend::Buffer& b) override
    {
        // The scheduled failure is checked before the lost flag, so calls after Lose are still
        // logged and counted.
        if (const MMRESULT r = s_.Enter("add")) return r;
        if (s_.lost_) return MMSYSERR_NODRIVER;
        // The lock is needed because ReturnNext may pop this queue from another thread. added_
        // keeps the WAVEHDR behind each buffer's owner, in queue order.
        std::lock_guard guard(s_.lock_);
        b.filled = 0;
        s_.queue_.push_back(&b);
        s_.added_.push_back(static_cast<WAVEHDR*>(b.owner));
        return MMSYSERR_NOERROR;
    }
    MMRESULT Start() override
    {
        if (const MMRESULT r = s_.Enter("start")) return r;
        if (s_.lost_) return MMSYSERR_NODRIVER;
        s_.started_ = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override
    {
        if (const MMRESULT r = s_.Enter("reset")) return r;
        // The queue is swapped out under the lock, and Filled is called after the lock is
        // released. A handler that calls Queue, which takes the same non-recursive mutex,
        // therefore does not block.
        std::deque<backend::Buffer*> all;
        {
            std::lock_guard guard(s_.lock_);
            all.swap(s_.queue_);
            s_.started_ = false;
        }
        for (backend::Buffer* b : all) s_.inEvents_.load()->Filled(*b, 0);
        return MMSYSERR_NOERROR;
    }
};

class ScriptedWaveService::Capture final : public backend::CaptureBackend {
public:
    explicit Capture(ScriptedWaveService* s) : s_(*s) {}
    std::vector<backend::DeviceInfo> List() override { return Devices(s_.numDevs); }
    MMRESULT Open(const backend::DeviceInfo& d, const backend::Format& f, backend::CaptureEvents& events,
                  std::unique_ptr<backend::CaptureDevice>& out) override
    {
        // Only one capture can be open at a time; a second Open is logged and then refused.
        // Resetting started_ and lost_ lets a device opened after Lose accept Queue and Start
        // again.
        if (const MMRESULT r = s_.Enter("open", Number(d))) return r;
        if (s_.inEvents_) return MMSYSERR_ALLOCATED;
        s_.inEvents_ = &events;
        s_.started_ = false;
        s_.lost_ = false;
        s_.format_ = f;
        out = std::make_unique<CaptureDevice>(s_);
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override { return s_.OwnText(code); }

private:
    ScriptedWaveService& s_;
};

// Playback.

class ScriptedWaveService::PlaybackDevice final : public Logged<backend::PlaybackDevice> {
public:
    explicit PlaybackDevice(ScriptedWaveService& s) : Logged(s, "out ") {}
    ~PlaybackDevice() override { s_.outEvents_ = nullptr; }

    MMRESULT Write(backend::Buffer& b) override
    {
        // The capacity is the log detail, so a 4096-byte buffer logs "out write 4096". There is no
        // lock because playback runs on the main thread only.
        if (const MMRESULT r = s_.Enter("out write", std::to_string(b.capacity))) return r;
        s_.outQueue_.push_back(&b);
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override
    {
        if (const MMRESULT r = s_.Enter("out reset")) return r;
        std::deque<backend::Buffer*> all;
        all.swap(s_.outQueue_);
        // Reset hands back every written buffer without adding its bytes to played_.
        for (backend::Buffer* b : all) s_.outEvents_->Played(*b);
        return MMSYSERR_NOERROR;
    }
};

class ScriptedWaveService::Playback final : public backend::PlaybackBackend {
public:
    explicit Playback(ScriptedWaveService* s) : s_(*s) {}
    std::vector<backend::DeviceInfo> List() override { return Devices(s_.numOutDevs); }
    MMRESULT Open(const backend::DeviceInfo& d, const backend::Format& f, backend::PlaybackEvents& events,
                  std::unique_ptr<backend::PlaybackDevice>& out) override
    {
        if (const MMRESULT r = s_.Enter("out open", Number(d))) return r;
        if (s_.outEvents_) return MMSYSERR_ALLOCATED;
        s_.outEvents_ = &events;
        s_.outFormat_ = f;
        out = std::make_unique<PlaybackDevice>(s_);
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override { return s_.OwnText(code); }

private:
    ScriptedWaveService& s_;
};

// Mixers: destination d's line ID is 0xFFFF0000 | d, its source j's (d << 16) | j.

class ScriptedWaveService::MixerDevice final : public backend::MixerDevice {
public:
    explicit MixerDevice(ScriptedWaveService& s) : s_(s) {}
    ~MixerDevice() override
    {
        // Closing is logged, but any code scheduled for it is ignored; the mixer is always
        // released.
        s_.Enter("mixer close");
        s_.mixerOpen_ = -1;
        s_.mixerEvents_ = nullptr;
    }

    MMRESULT LineInfo(MIXERLINEA& line, uint32_t flags) override
    {
        if (const MMRESULT r = s_.Enter("mixer line", std::to_string(line.dwDestination) + "/" + std::to_string(line.dwSource)))
            return r;
        const Line* l = s_.FindLine(line, flags);
        if (!l) return MIXERR_INVALLINE;
        // A destination query reports source 0. The IDs follow the encoding above: destination 1
        // gets 0xFFFF0001, and its source 2 gets 0x00010002.
        const uint32_t d = line.dwDestination, j = flags == MIXER_GETLINEINFOF_DESTINATION ? 0 : line.dwSource;
        line = {};
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        line.dwSource = j;
        line.dwLineID = flags == MIXER_GETLINEINFOF_DESTINATION ? 0xFFFF0000 | d : (d << 16) | j;
        line.dwComponentType = l->componentType;
        line.cChannels = l->channels;
        line.cConnections = static_cast<uint32_t>(l->sources.size());
        line.cControls = static_cast<uint32_t>(l->controls.size());
        // line was zeroed just before, and at most size-1 bytes are copied, so the name always
        // ends in a terminator.
        std::strncpy(line.szName, l->name.c_str(), sizeof line.szName - 1);
        return MMSYSERR_NOERROR;
    }
    MMRESULT LineControls(MIXERLINECONTROLSA& request) override
    {
        if (const MMRESULT r = s_.Enter("mixer controls")) return r;
        const Line* l = s_.LineByID(request.dwLineID);
        if (!l) return MIXERR_INVALLINE;
        // The caller must ask for exactly the line's control count; only the ID and type of each
        // control are filled in.
        if (request.cControls != l->controls.size()) return MMSYSERR_INVALPARAM;
        for (size_t i = 0; i < l->controls.size(); ++i) {
            MIXERCONTROLA& c = request.pamxctrl[i];
            c = {};
            c.cbStruct = sizeof c;
            c.dwControlID = l->controls[i].id;
            c.dwControlType = l->controls[i].type;
        }
        return MMSYSERR_NOERROR;
    }
    MMRESULT ControlDetails(MIXERCONTROLDETAILS& request) override
    {
        if (const MMRESULT r = s_.Enter("mixer details", std::to_string(request.dwControlID))) return r;
        const Control* c = s_.ControlByID(request.dwControlID);
        // Controls marked unreadable fail here just as unknown IDs do.
        if (!c || !c->readable) return MIXERR_INVALCONTROL;
        auto* values = static_cast<uint32_t*>(request.paDetails);
        // Channels beyond the scripted values read 0; for example, values {5} read with cChannels
        // 2 give 5, 0.
        for (uint32_t i = 0; i < request.cChannels; ++i) values[i] = i < c->values.size() ? c->values[i] : 0;
        return MMSYSERR_NOERROR;
    }

private:
    ScriptedWaveService& s_;
};

class ScriptedWaveService::Mixers final : public backend::MixerBackend {
public:
    explicit Mixers(ScriptedWaveService* s) : s_(*s) {}
    uint32_t Count() override { return static_cast<uint32_t>(s_.mixers.size()); }
    MMRESULT Caps(uint32_t id, MIXERCAPSA& caps) override
    {
        if (const MMRESULT r = s_.Enter("mixer caps", std::to_string(id))) return r;
        std::strncpy(caps.szPname, s_.mixers[id].name.c_str(), sizeof caps.szPname - 1);
        caps.cDestinations = static_cast<uint32_t>(s_.mixers[id].destinations.size());
        return MMSYSERR_NOERROR;
    }
    MMRESULT Open(uint32_t id, backend::MixerEvents& events, std::unique_ptr<backend::MixerDevice>& out) override
    {
        if (const MMRESULT r = s_.Enter("mixer open", std::to_string(id))) return r;
        // Only one mixer can be open at a time. Its index selects the tree that FindLine and
        // ControlByID search.
        if (s_.mixerOpen_ >= 0) return MMSYSERR_ALLOCATED;
        s_.mixerOpen_ = static_cast<int>(id);
        s_.mixerEvents_ = &events;
        out = std::make_unique<MixerDevice>(s_);
        return MMSYSERR_NOERROR;
    }

private:
    ScriptedWaveService& s_;
};

ScriptedWaveService::ScriptedWaveService()
    : WaveService(std::make_unique<Capture>(this), std::make_unique<Playback>(this), std::make_unique<Mixers>(this))
{
}

void ScriptedWaveService::Fail(const std::string& call, MMRESULT code, int nth)
{
    std::lock_guard guard(lock_);
    // The trigger is stored as an absolute call number: after two "add" calls, Fail("add", code,
    // 1) makes the third call fail. Several triggers may be stored for the same call.
    failures_[call].push_back({calls_[call] + nth, code});
}

MMRESULT ScriptedWaveService::Enter(const std::string& call, const std::string& detail)
{
    std::lock_guard guard(lock_);
    log_.push_back(detail.empty() ? call : call + " " + detail);
    // The count is raised before matching, so the first call is number 1. The first trigger equal
    // to that number supplies the code.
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

// The buffer and its script entry are taken under the lock; the copy and the report happen outside
// it.
bool ScriptedWaveService::ReturnNext()
{
    backend::Buffer* b;
    Fill fill;
    {
        std::lock_guard guard(lock_);
        if (!inEvents_ || !started_ || queue_.empty()) return false;
        b = queue_.front();
        queue_.pop_front();
        if (!script.empty()) {
            fill = std::move(script.front());
            script.pop_front();
        }
    }
    // An empty script gives a default Fill with no bytes, so the buffer comes back with filled 0.
    // With 100 scripted bytes and a capacity of 64, 64 bytes are copied. filled is then 64, or the
    // script's count if it is not -1, for example 10.
    const size_t n = std::min<size_t>(fill.bytes.size(), b->capacity);
    if (n > 0) std::memcpy(b->data, fill.bytes.data(), n);
    b->filled = fill.count >= 0 ? static_cast<uint32_t>(fill.count) : static_cast<uint32_t>(n);
    inEvents_.load()->Filled(*b, 0);
    return true;
}

void ScriptedWaveService::ReportOverrun()
{
    // This needs an open input, because the sink is read without a check.
    inEvents_.load()->Overrun();
}

// The loss is reported before any buffer comes back, so the handler sees Lost first and then each
// buffer empty.
void ScriptedWaveService::Lose(MMRESULT code)
{
    std::deque<backend::Buffer*> all;
    {
        std::lock_guard guard(lock_);
        lost_ = true;
        started_ = false;
        all.swap(queue_);
    }
    backend::CaptureEvents* events = inEvents_;
    events->Lost(code);
    for (backend::Buffer* b : all) {
        b->filled = 0;
        events->Filled(*b, 0);
    }
}

bool ScriptedWaveService::PlayNext()
{
    if (!outEvents_ || outQueue_.empty()) return false;
    backend::Buffer* b = outQueue_.front();
    outQueue_.pop_front();
    // The whole capacity is recorded as played, whatever part of the buffer was written.
    played_.insert(played_.end(), b->data, b->data + b->capacity);
    outEvents_->Played(*b);
    return true;
}

void ScriptedWaveService::ChangeControl(uint32_t id)
{
    // Without an open mixer the change is dropped.
    if (mixerEvents_) mixerEvents_->ControlChanged(id);
}

const ScriptedWaveService::Line* ScriptedWaveService::FindLine(const MIXERLINEA& line, uint32_t flags) const
{
    // The search runs in the open mixer only. An out-of-range destination or source gives nullptr.
    const Mixer& m = mixers[static_cast<size_t>(mixerOpen_)];
    if (line.dwDestination >= m.destinations.size()) return nullptr;
    const Line& d = m.destinations[line.dwDestination];
    if (flags == MIXER_GETLINEINFOF_DESTINATION) return &d;
    return line.dwSource < d.sources.size() ? &d.sources[line.dwSource] : nullptr;
}

const ScriptedWaveService::Line* ScriptedWaveService::LineByID(uint32_t lineID) const
{
    MIXERLINEA probe{};
    // This inverts the ID encoding. A high half of 0xFFFF means a destination numbered by the low
    // half; otherwise the high half is the destination and the low half the source, so 0x00010002
    // gives destination 1, source 2.
    const bool destination = (lineID >> 16) == 0xFFFF;
    probe.dwDestination = destination ? lineID & 0xFFFF : lineID >> 16;
    probe.dwSource = lineID & 0xFFFF;
    return FindLine(probe, destination ? MIXER_GETLINEINFOF_DESTINATION : MIXER_GETLINEINFOF_SOURCE);
}

const ScriptedWaveService::Control* ScriptedWaveService::ControlByID(uint32_t id) const
{
    // Each destination's own controls are searched before its sources' controls, and the first ID
    // match wins.
    for (const Line& d : mixers[static_cast<size_t>(mixerOpen_)].destinations) {
        for (const Control& c : d.controls)
            if (c.id == id) return &c;
        for (const Line& s : d.sources)
            for (const Control& c : s.controls)
                if (c.id == id) return &c;
    }
    return nullptr;
}

} // namespace korvane::test
