#pragma once
// What a sound backend implements below the wave service. The service
// (wave_service.h) is the one front: it checks every call, keeps the
// headers' flags, order and counts, maps handles, holds the common error
// texts and turns the events below into the component's notifications. A
// backend only lists devices and moves sound, in plain types.
//
// Contract, for every backend:
//  - List() gives the devices by number; entry 0 is the system's default.
//    An entry without a name is a gap: no device has that number (now), so
//    that others keep theirs. A backend whose list changes by itself (a sound
//    server's sources come and go) says so through WatchDevices' callback.
//    Open() gets a format the front has checked (PCM, 1 or 2 channels, 8 or
//    16 bits, a rate above 0) and answers MMSYSERR_NOERROR and a device, or
//    a code: WAVERR_BADFORMAT, MMSYSERR_ALLOCATED, MMSYSERR_NODRIVER, or one
//    of its own from WAVERR_BACKEND_BASE on (with ErrorText for it).
//  - A buffer is the front's: data and capacity stay put from Prepare to
//    Unprepare. While queued, `next` and `mark` are the device's own.
//  - Capture: queued buffers come back through Filled, in the order queued,
//    with `filled` set, once full (or by Reset or a loss). Nothing is read
//    before Start. Reset stops input and returns every queued buffer before
//    it returns; then no event comes until buffers are queued and input is
//    started again. A device that dropped sound reports Overrun and goes on;
//    one that is gone reports Lost, then returns every queued buffer, and
//    refuses Queue and Start from then on with MMSYSERR_NODRIVER.
//  - Playback: written buffers are played in order, starting with the first
//    write, and come back through Played once played. Reset stops at once
//    and returns every written buffer before it returns. A gap in the writes
//    is an underrun the device recovers from by itself.
//  - Destroying a device stops it: no event comes once the destructor has
//    returned, whatever was still queued.
//
// Threads: the front calls every member on the owner's thread (the main
// thread), with one exception: CaptureDevice::Queue also runs inside Filled,
// on the device's own thread, so that a buffer goes back at once. Events run
// on the device's thread (the scripted backend: the thread that drives it),
// never while the device holds a lock of its own that Queue takes.
//
// A new backend is one file with a factory (see docs/architecture.md for a
// skeleton) and one line in MakeWaveService (wave_backends.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer_records.h"

namespace korvane {

using MMRESULT = uint32_t;

namespace backend {

struct Format {
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t rate = 0;
    uint32_t FrameBytes() const { return channels * bits / 8u; }
};

struct DeviceInfo {
    std::string name;          // what the backend opens; empty: a gap
    std::string description;   // for people; may be empty
    bool serverSource = false; // a sound server's source rather than a device of the system
};

struct Buffer {
    uint8_t* data = nullptr;
    uint32_t capacity = 0;    // bytes, a whole number of frames
    uint32_t filled = 0;      // capture: bytes recorded
    Buffer* next = nullptr;   // the device's, while queued
    uint64_t mark = 0;        // the device's, while queued
    void* owner = nullptr;    // the front's
};

// What capture and playback devices have in common.
class Device {
public:
    virtual ~Device() = default;
    virtual MMRESULT Reset() = 0;
    // Hooks for devices that must do something more; most need nothing.
    virtual MMRESULT Prepare(Buffer&) { return 0; }
    virtual MMRESULT Unprepare(Buffer&) { return 0; }
    virtual MMRESULT Close() { return 0; }
};

class CaptureEvents {
public:
    // `capturedAt`: when the buffer's last frame was captured, in
    // nanoseconds of the monotonic clock, or 0 when the device cannot tell.
    virtual void Filled(Buffer& b, int64_t capturedAt) = 0;
    virtual void Overrun() = 0;
    virtual void Lost(MMRESULT code) = 0;

protected:
    ~CaptureEvents() = default;
};

class CaptureDevice : public Device {
public:
    virtual MMRESULT Queue(Buffer& b) = 0;
    virtual MMRESULT Start() = 0;
};

class PlaybackEvents {
public:
    virtual void Played(Buffer& b) = 0;

protected:
    ~PlaybackEvents() = default;
};

class PlaybackDevice : public Device {
public:
    virtual MMRESULT Write(Buffer& b) = 0;
    // What is played, for people; a device with no use for it ignores it.
    virtual MMRESULT SetTitle(const std::string&) { return 0; }
    // Where it plays now, for people (the server's output a stream is on);
    // empty when it cannot tell.
    virtual std::string Place() { return {}; }
};

// A capture or playback backend: its devices, and how to open one.
template <class DeviceType, class Events>
class PcmBackend {
public:
    using OpenDevice = DeviceType;
    using DeviceEvents = Events;
    virtual ~PcmBackend() = default;
    virtual std::vector<DeviceInfo> List() = 0;
    // `changed` runs on a thread of the backend's whenever List() would give
    // something else, until the backend is destroyed; set on the owner's
    // thread. A backend with a fixed list ignores it.
    virtual void WatchDevices(std::function<void()> changed) { (void)changed; }
    virtual MMRESULT Open(const DeviceInfo& device, const Format& format, Events& events,
                          std::unique_ptr<DeviceType>& out) = 0;
    // The text of one of the backend's own codes, or empty.
    virtual std::string ErrorText(MMRESULT) { return {}; }
    // Why the last List() may lack devices it could have (a sound server
    // that does not answer), for people; empty when it lacks nothing.
    virtual std::string Note() { return {}; }
};

using CaptureBackend = PcmBackend<CaptureDevice, CaptureEvents>;
using PlaybackBackend = PcmBackend<PlaybackDevice, PlaybackEvents>;

// Mixers keep the line and control records of mixer_records.h: the front
// checks their sizes, flags and handles; the device fills them.
class MixerEvents {
public:
    virtual void ControlChanged(uint32_t controlID) = 0;

protected:
    ~MixerEvents() = default;
};

class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    virtual MMRESULT LineInfo(MIXERLINEA& line, uint32_t flags) = 0;
    virtual MMRESULT LineControls(MIXERLINECONTROLSA& request) = 0;
    virtual MMRESULT ControlDetails(MIXERCONTROLDETAILS& request) = 0;
};

class MixerBackend {
public:
    virtual ~MixerBackend() = default;
    virtual uint32_t Count() = 0;
    virtual MMRESULT Caps(uint32_t id, MIXERCAPSA& caps) = 0;
    virtual MMRESULT Open(uint32_t id, MixerEvents& events, std::unique_ptr<MixerDevice>& out) = 0;
    virtual std::string ErrorText(MMRESULT) { return {}; }
};

} // namespace backend
} // namespace korvane
